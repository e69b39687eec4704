/*
 * Downloads a link into a fresh private folder during construction and removes that folder on
 * destruction.
 */
#include "fetched_image.h"

#include "base/file_io.h"
#include "helper/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

FetchedImage::FetchedImage(const LinkFetcher& fetcher, std::string url, std::stop_token stop)
    : url_(std::move(url))
    , dir(make_private_temp_dir(PICTURE_DIR_PREFIX)) {
    // O_EXCL makes the call fail if the name already exists, so no existing file is overwritten.
    const int fd =
        ::open(source().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    try {
        if (fd < 0)
            throw std::runtime_error(write_failure_message(source(), errno));
        fetcher.fetch(url_, fd, std::move(stop));
        struct stat info {};
        if (::fstat(fd, &info) == 0)
            size_ = std::size_t(info.st_size);
        if (::close(fd) != 0)
            throw std::runtime_error(write_failure_message(source(), errno));
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        // The destructor does not run for an object whose constructor threw, so the folder is
        // removed here.
        remove();
        throw;
    }
}

FetchedImage::~FetchedImage() {
    remove();
}

// Either file may be missing, such as the picture before the helper has run; a failed unlink is
// ignored.
void FetchedImage::remove() const {
    ::unlink(source().c_str());
    ::unlink(target().c_str());
    remove_private_temp_dir(dir);
}
