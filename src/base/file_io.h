#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

// Writes all of bytes to fd, going on after short writes and interruptions. On failure returns
// false with errno telling why (EIO when the file took no more bytes without saying why).
inline bool write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// What the user reads when a file cannot be written, error being an errno value.
inline std::string write_failure_message(std::string_view path, int error) {
    return "Datei konnte nicht geschrieben werden: " + std::string(path) +
           "\nFehler: " + std::strerror(error);
}
