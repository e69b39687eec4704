// The helper's look at an image file's header, before any decoder sees the file: JPEG segments,
// the PNG header, WebP's chunks and BMP's header with its run-length data, from a file of exactly
// the input's bytes. The check refuses with a German message (std::runtime_error) or lets the file
// through; what the header declares is never negative.
#include "base/file_io.h"
#include "fuzz_check.h"
#include "imaging/image_header.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One file in memory for the whole run, rewritten for each input.
    static const int fd = ::memfd_create("image", MFD_CLOEXEC);
    require(fd >= 0 && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 &&
                write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size)),
            "the input is written to the file");

    const auto file_size = static_cast<std::int64_t>(size);
    const ImageHeader header = read_image_header(fd, file_size);
    require(header.size.width >= 0 && header.size.height >= 0 && header.whole_image_bytes >= 0 &&
                header.min_file_bytes >= 0,
            "nothing negative in the header");
    require(header.format != ImageFormat::Other || header.size == PixelSize{},
            "no size for a file of no known format");
    try {
        check_image_header(header, file_size, "/tmp/Bild");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
