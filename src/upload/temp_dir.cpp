/*
 * Finds the temporary directory and creates private, uniquely named directories in it; removing
 * them is left to the caller.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

std::string temp_dir() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    // Callers append "/" themselves. The size test keeps a root of "/" from becoming empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string make_private_temp_dir(std::string_view prefix) {
    // mkdtemp creates the directory atomically with mode 0700.
    std::string dir = temp_dir() + "/" + std::string(prefix) + "XXXXXX";
    // mkdtemp replaces the six X in place, so dir holds the real name afterwards.
    if (::mkdtemp(dir.data()) == nullptr)
        throw std::runtime_error("Temporärer Ordner konnte nicht angelegt werden: " + temp_dir() +
                                 "\nFehler: " + std::strerror(errno));
    return dir;
}
