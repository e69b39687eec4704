# Compiler settings every target of the project links through korvelo_options.
add_library(korvelo_options INTERFACE)
target_compile_options(korvelo_options INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(korvelo_options INTERFACE
    QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING)

if(KORVELO_SANITIZE AND KORVELO_TSAN)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
endif()
if(KORVELO_SANITIZE)
    # Everything is built with AddressSanitizer; the program's own code is also checked for
    # undefined behaviour, the tests' code not: that check made their compile a third slower.
    set(in_tests "$<STREQUAL:$<TARGET_PROPERTY:SOURCE_DIR>,${PROJECT_SOURCE_DIR}/tests>")
    target_compile_options(korvelo_options INTERFACE -fsanitize=address -fno-omit-frame-pointer
        "$<$<NOT:${in_tests}>:-fsanitize=undefined;-fno-sanitize-recover=undefined>")
    target_link_options(korvelo_options INTERFACE -fsanitize=address,undefined)
endif()
if(KORVELO_TSAN)
    target_compile_options(korvelo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(korvelo_options INTERFACE -fsanitize=thread)
endif()
if(KORVELO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "The fuzz targets need clang and its libFuzzer (scripts/fuzz)")
    endif()
    if(KORVELO_SANITIZE OR KORVELO_TSAN)
        message(FATAL_ERROR "The fuzz build brings its own sanitizers")
    endif()
    # libFuzzer follows the coverage of the program's code too, not only of the targets', and
    # every undefined behaviour ends a run like a crash, so that it is kept as a finding.
    target_compile_options(korvelo_options INTERFACE -fno-omit-frame-pointer
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(korvelo_options INTERFACE -fsanitize=address,undefined)
endif()


# The hardening of Debian's own packages (dpkg-buildflags): fortified string and memory calls,
# which need optimisation, and canaries on the stack. The sanitizers check more than both.
if(NOT KORVELO_SANITIZE AND NOT KORVELO_TSAN AND NOT KORVELO_FUZZ)
    target_compile_options(korvelo_options INTERFACE
        -fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
