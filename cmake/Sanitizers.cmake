# KIV_SANITIZE builds every target (the installer, the tool stand-ins, tests and helpers) with
# the given sanitizers: "address,undefined" or "thread"; empty builds none.
set(KIV_SANITIZE "" CACHE STRING "Sanitizers for every target: empty, address,undefined or thread")
set_property(CACHE KIV_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
if(KIV_SANITIZE)
  if(NOT KIV_SANITIZE MATCHES "^(address|undefined|address,undefined|undefined,address|thread)$")
    message(FATAL_ERROR "KIV_SANITIZE: expected address,undefined or thread, got \"${KIV_SANITIZE}\"")
  endif()
  # Frames for readable reports; undefined behaviour stops the program, so the test fails.
  add_compile_options(-fsanitize=${KIV_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${KIV_SANITIZE})
  # The fortified _chk variants of the C library copy past the sanitizer's interceptors.
  add_compile_options(-U_FORTIFY_SOURCE)
  # GCC's flow analysis misreads AddressSanitizer's instrumentation and flags libstdc++'s own
  # std::regex as maybe uninitialised; the normal build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND KIV_SANITIZE MATCHES "address")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
endif()
