# The Windows programs of this project, built with MinGW-w64 and run through Wine: the launcher's game
# starter (windows/game-starter) and the demo game (windows/demo-game). The PE headers get no time stamp,
# so the same sources give the same bytes on every build.
find_program(KIVO_MINGW_CC x86_64-w64-mingw32-gcc REQUIRED)

# windows_program(<out> <sources> [flags...]): <out> built from C sources (a list), which may include
# the headers beside the first of them. Libraries among the flags (-lNAME) are linked after the sources.
function(windows_program out sources)
  get_filename_component(dir ${out} DIRECTORY)
  list(GET sources 0 first)
  get_filename_component(source_dir ${first} DIRECTORY)
  file(GLOB headers CONFIGURE_DEPENDS ${source_dir}/*.h)
  set(flags ${ARGN})
  set(libraries ${ARGN})
  list(FILTER flags EXCLUDE REGEX "^-l")
  list(FILTER libraries INCLUDE REGEX "^-l")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${KIVO_MINGW_CC} -std=c11 -Os -s -Wall -Wextra -Werror ${flags} -o ${out} ${sources} ${libraries}
            -Wl,--no-insert-timestamp
    DEPENDS ${sources} ${headers}
    VERBATIM)
endfunction()

# embedded_windows_program(<header> <symbol> <out> <sources> [flags...]): the program, and a header that
# holds its bytes (see embed_file).
function(embedded_windows_program header symbol out sources)
  windows_program(${out} "${sources}" ${ARGN})
  embed_file(${header} ${out} ${symbol})
endfunction()
