// The helper's BMP reader, given what passes the helper's look at the header, as the conversion
// gives it: the palettes, the run-length data of 4 and 8 bits, the bit fields and the plain rows
// of every header size. The reader refuses with BMP_UNREADABLE or decodes into exactly the
// declared size, and what follows the file's end never changes what it makes of the file.
#include "base/file_io.h"
#include "fuzz_check.h"
#include "imaging/bmp_decoder.h"
#include "imaging/image_header.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::int64_t MAX_FUZZED_PIXELS = std::int64_t{1} << 20;

// The file, with after its end bytes that are not its own; ends the run when it cannot be made.
void write_file(int fd, std::string_view bytes, std::string_view after) {
    require(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, bytes) &&
                write_all(fd, after),
            "the input is written to the file");
}

// The decoded image, or none where the reader refused the file.
std::optional<BmpImage> decoded(int fd, std::int64_t size) {
    try {
        return decode_bmp(fd, size);
    } catch (const std::runtime_error& refusal) {
        require(std::strcmp(refusal.what(), BMP_UNREADABLE) == 0, "one message for a refusal");
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One file in memory for the whole run, rewritten for each input.
    static const int fd = ::memfd_create("bmp", MFD_CLOEXEC);
    require(fd >= 0, "the file is made");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    write_file(fd, bytes, {});

    // What the helper does before the reader sees the file: the declared size within its limits,
    // which bound what the reader takes.
    const auto file_size = static_cast<std::int64_t>(size);
    const ImageHeader header = read_image_header(fd, file_size);
    if (header.format != ImageFormat::Bmp)
        return 0;
    try {
        check_image_header(header, file_size, "/tmp/Bild.bmp");
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Run-length data declares far more pixels than a file of 64 KiB holds: up to a megapixel they
    // show every way through the reader, and larger ones only take the run's time. The check
    // above bounds what the helper takes, and the helper's limits what it may hold.
    if (std::int64_t{header.size.width} * header.size.height > MAX_FUZZED_PIXELS)
        return 0;

    const std::optional<BmpImage> image = decoded(fd, file_size);
    if (image) {
        const PixelSize declared = header.size;
        require(image->rgba.size == declared, "the image has the size that the header declares");
        require(image->rgba.pixels.size() ==
                    std::size_t(declared.width) * std::size_t(declared.height) * 4,
                "four bytes for every pixel, no more");
        if (!image->alpha)
            for (std::size_t i = 3; i < image->rgba.pixels.size(); i += 4)
                require(image->rgba.pixels[i] == 255,
                        "without an alpha channel every pixel is opaque");
    }

    // Bytes after the end are another file's: whatever they are, the same outcome.
    write_file(fd, bytes, std::string(4096, '\xA5'));
    const std::optional<BmpImage> again = decoded(fd, file_size);
    require(again.has_value() == image.has_value(), "refused alike with bytes after the end");
    if (image)
        require(again->rgba.pixels == image->rgba.pixels && again->alpha == image->alpha,
                "the same pixels with bytes after the end");
    return 0;
}
