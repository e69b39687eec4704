# Compiler settings every target of the project links through korvelo_options.
add_library(korvelo_options INTERFACE)
# -pthread everywhere: libraries that ask for it would otherwise make the precompiled headers
# unusable for the sources that link them.
target_compile_options(korvelo_options INTERFACE -Wall -Wextra -Wpedantic -pthread)
target_compile_definitions(korvelo_options INTERFACE
    QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING)

if(KORVELO_SANITIZE AND KORVELO_TSAN)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
endif()
if(KORVELO_SANITIZE)
    target_compile_options(korvelo_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(korvelo_options INTERFACE -fsanitize=address,undefined)
endif()
if(KORVELO_TSAN)
    target_compile_options(korvelo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(korvelo_options INTERFACE -fsanitize=thread)
endif()

# The JSON library and Qt's headers take most of the compile time of every source; they are
# compiled once per library. Test executables reuse the precompiled headers of their support
# library.
function(korvelo_precompile target)
    target_precompile_headers(${target} PRIVATE
        <nlohmann/json.hpp> <QObject> <QString> <QStringList> <QVariant> <string> <vector>
        ${ARGN})
endfunction()
