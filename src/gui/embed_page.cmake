# Build-time step: compiles every file under PAGE_DIR into a GResource bundle (zlib-compressed entries,
# keyed by their path under /com/kivo/client/page) as C source at OUTPUT. The output is replaced only when
# it changes, so an unchanged page rebuilds nothing.
if(NOT IS_DIRECTORY "${PAGE_DIR}")
  message(FATAL_ERROR "page folder ${PAGE_DIR} does not exist")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/kivo/client/page\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(APPEND xml "    <file compressed=\"true\">${escaped}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUTPUT}.xml" "${xml}")
execute_process(
  COMMAND "${COMPILER}" "--sourcedir=${PAGE_DIR}" "--target=${OUTPUT}.tmp" --generate-source --manual-register
          --c-name kivo_page "${OUTPUT}.xml"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${PAGE_DIR}")
endif()
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
