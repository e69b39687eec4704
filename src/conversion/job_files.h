#pragma once

#include "base/file_io.h"
#include "conversion/helper_contract.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// How the files of a conversion are opened, by the helper for a job on its command line and by
// the window's process for a job it hands to a helper that waits: either way alike, so that a
// file gives the same message whoever opens it.

// Opens an image file for reading without ever blocking: a FIFO, device, socket or directory is
// refused with a German message (as is a missing file, with "Bild nicht gefunden: " and the
// path). Returns the descriptor, which the caller closes.
inline int open_image_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all.
        if (error == ENXIO)
            throw std::runtime_error(helper::not_a_regular_file_message(path));
        throw std::runtime_error(helper::open_failure_message(path, error));
    }
    struct stat info {};
    const int error = ::fstat(fd, &info) != 0 ? errno : 0;
    if (error != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error(error != 0 ? helper::open_failure_message(path, error)
                                            : helper::not_a_regular_file_message(path));
    }
    return fd;
}

// Makes a conversion's target anew and opens it for writing: an existing path (the source
// itself, a link, a FIFO, a device, a file of the user) is never opened, let alone emptied.
// Returns the descriptor, which the caller closes.
inline int create_target(const std::string& path) {
    const int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0 && errno == EEXIST)
        throw std::runtime_error("Die Zieldatei gibt es schon; sie wird nicht überschrieben: " +
                                 path);
    if (target < 0)
        throw std::runtime_error(write_failure_message(path, errno));
    return target;
}
