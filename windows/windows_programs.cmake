# The Windows programs of this project, built with MinGW-w64 and run through Wine: the launcher's game
# starter (windows/game-starter) and the demo game (windows/demo-game). The PE headers get no time stamp,
# so the same sources give the same bytes on every build.
find_program(KIVO_MINGW_CC x86_64-w64-mingw32-gcc REQUIRED)

# windows_program(<out> <source> [flags...]): <out> built from one C source.
function(windows_program out source)
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${KIVO_MINGW_CC} -std=c11 -Os -s -Wall -Wextra -Werror ${ARGN} -o ${out} ${source}
            -Wl,--no-insert-timestamp
    DEPENDS ${source}
    VERBATIM)
endfunction()

# embedded_windows_program(<header> <symbol> <out> <source> [flags...]): the program, and a header that
# holds its bytes (see embed_file).
function(embedded_windows_program header symbol out source)
  windows_program(${out} ${source} ${ARGN})
  embed_file(${header} ${out} ${symbol})
endfunction()
