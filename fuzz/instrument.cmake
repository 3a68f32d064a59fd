# Every object of the fuzz build carries libFuzzer's coverage hooks and the sanitizers; only the fuzz
# targets link libFuzzer's main (fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KIVO_FUZZ needs clang (CXX=clang++): libFuzzer is part of clang")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/compat)
endif()
