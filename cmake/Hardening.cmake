# The hardening Debian gives programs that parse untrusted input (dpkg-buildflags with
# hardening=+all): fortified libc calls, stack protector, position-independent executables and
# read-only relocations bound at start. Applies to every target: the installer, the tool
# stand-ins, tests and benchmarks.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Fortification needs optimisation; a Debug build has none and glibc would warn.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
