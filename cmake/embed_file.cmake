# embed_file(<out.hpp> <input> <symbol>): a header with the file's bytes (text or binary) as a constexpr
# string_view, regenerated whenever the input changes.
function(embed_file out input symbol)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file_run.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_file_run.cmake
    VERBATIM)
endfunction()
