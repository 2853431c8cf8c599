# libFuzzer targets in fuzz/ (clang only). With KIV_FUZZ every library is compiled with the
# fuzzer's coverage and with AddressSanitizer and UndefinedBehaviorSanitizer, any report of
# which ends the run; the fuzzers alone link libFuzzer's main. `--target fuzzers` builds them
# and only the libraries they use.
option(KIV_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)
if(KIV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KIV_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Fortified libc calls would bypass the sanitizer's checks of the same calls.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer "SHELL:-U _FORTIFY_SOURCE")
  add_link_options(-fsanitize=address,undefined)
endif()
