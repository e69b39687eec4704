/*
 * Reads just enough of an image file's header to learn its format and size and to estimate what
 * decoding it will cost, before a decoder touches it. read_image_header picks a format by its
 * leading bytes and hands the same ImageHeader to that format's reader, which fills in the size,
 * the memory a whole-image decode needs and the smallest plausible file length. A reader that
 * meets something it does not understand returns early and leaves the rest unset, so the decoder
 * can report the fault. check_image_header then turns the filled-in numbers into refusals. Reads
 * go through pread, so the descriptor's offset stays where the decoder expects it.
 */
#include "image_header.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Up to length bytes from offset; fewer at the end of the file or on a read error.
Bytes read_at(int fd, std::int64_t offset, std::size_t length) {
    // pread may deliver less than asked, so the loop continues until the request is filled, the
    // file ends or an error occurs. Callers get no error code: they must compare the returned size
    // with what they need before indexing.
    Bytes bytes(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, bytes.data() + got, length - got,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        // A signal that interrupts the read is no failure; without the retry a complete file could
        // look cut short.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The size test comes first so that a short read yields false instead of reading past the buffer.
// The comparison casts to unsigned because plain char may be signed: 0xFF would be -1 there and
// never equal the byte 255.
bool starts_with(const Bytes& bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<long>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// None of these readers checks bounds; the caller must have made sure that the last byte lies
// within b. Bytes 01 2C give 300 here and 11265 through le16.
std::uint32_t be16(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}
std::uint32_t le16(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at + 1]} << 8 | b[at];
}
std::uint32_t le24(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at + 2]} << 16 | le16(b, at);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return le16(b, at + 2) << 16 | le16(b, at);
}

// Saturate instead of overflowing: headers may declare sizes near 2^31 on both sides.
std::int64_t times(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    return __builtin_mul_overflow(a, b, &result) ? std::numeric_limits<std::int64_t>::max()
                                                 : result;
}
std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    return __builtin_add_overflow(a, b, &result) ? std::numeric_limits<std::int64_t>::max()
                                                 : result;
}

// Bitwise CRC-32 as PNG uses it, over the bytes from from up to but not including to. 0u - (crc &
// 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is applied without
// a branch.
std::uint32_t crc32(const Bytes& bytes, std::size_t from, std::size_t to) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Zero and negative values fail as well, so a size that passes can be cast to int unchanged and
// used as a divisor.
bool fits_int(std::int64_t value) {
    return value > 0 && value <= std::numeric_limits<int>::max();
}

// Deflate codes a run of 258 bytes in two bits at best: no PNG holds more than 1032 bytes of
// row data per byte of file.
constexpr std::int64_t MAX_DEFLATE_RATIO = 1032;

void read_png(int fd, ImageHeader& header) {
    // 33 bytes are the 8-byte signature and the complete IHDR chunk: length, type, 13 bytes of
    // data and the CRC. The CRC covers type and data, hence bytes 12 to 28.
    const Bytes b = read_at(fd, 0, 33);
    // A damaged header is the decoder's to describe, in its own words.
    if (b.size() < 33 || !starts_with(b, 12, "IHDR") || crc32(b, 12, 29) != be32(b, 29))
        return;
    const std::int64_t width = be32(b, 16);
    const std::int64_t height = be32(b, 20);
    const int depth = b[24];
    const int colour = b[25];
    const bool interlaced = b[28] == 1;
    if (!fits_int(width) || !fits_int(height))
        return;
    // Samples per pixel as stored, and as libvips decodes them: palettes become RGB(A), and a
    // tRNS chunk may add alpha to any type.
    int stored = 0;
    int decoded = 0;
    switch (colour) {
    case 0:
        stored = 1;
        decoded = 2;
        break;
    case 2:
        stored = 3;
        decoded = 4;
        break;
    case 3:
        stored = 1;
        decoded = 4;
        break;
    case 4:
        stored = 2;
        decoded = 2;
        break;
    case 6:
        stored = 4;
        decoded = 4;
        break;
    default:
        return;
    }
    if (depth < 1 || depth > 16)
        return;
    header.size = {static_cast<int>(width), static_cast<int>(height)};
    // Rows are packed to whole bytes: 5 pixels of one 1-bit sample take (5 + 7) / 8 = 1 byte. The
    // filter byte before each row is not counted, which only lowers the minimum file size derived
    // from this.
    const std::int64_t row_bytes = (times(width, stored * depth) + 7) / 8;
    header.min_file_bytes = times(row_bytes, height) / MAX_DEFLATE_RATIO;
    // Interlaced rows are complete only after the last pass, so the whole picture must be held,
    // unlike a plain PNG that is streamed. 1000 × 1000 pixels of 16-bit RGB count as 1,000,000 × 4
    // × 2 = 8,000,000 bytes, with room for alpha.
    if (interlaced) {
        header.whole_image_bytes = times(times(width, height), decoded * (depth == 16 ? 2 : 1));
        header.whole_image_kind = "PNG-Dateien mit Zeilensprung (Interlacing)";
    }
}

// 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic conditioning) lie within the range
// of frame markers but carry no picture size.
bool is_frame_marker(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

void read_jpeg(int fd, std::int64_t file_size, ImageHeader& header) {
    // Starts behind the two-byte start-of-image marker. The limit on segments bounds the number of
    // small reads a file made of tiny segments or fill bytes can cause.
    std::int64_t pos = 2;
    for (int segments = 0; segments < 4096 && pos < file_size; ++segments) {
        const Bytes b = read_at(fd, pos, 4);
        if (b.size() < 2 || b[0] != 0xFF)
            return;
        const int marker = b[1];
        // Any number of 0xFF fill bytes may precede a marker. Moving on by one byte makes the
        // second 0xFF the possible start of the next marker.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // These markers stand alone without a length field; reading one would take unrelated bytes
        // for a distance.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // The frame header must come before the first scan, so at the end of the image or the
        // start of scan data there is nothing left to find.
        if (b.size() < 4 || marker == 0xD9 || marker == 0xDA)
            return;
        const std::int64_t length = be16(b, 2);
        if (length < 2)
            return;
        if (!is_frame_marker(marker)) {
            // The length counts its own two bytes but not the two of the marker: a length of 16
            // moves on by 18.
            pos += 2 + length;
            continue;
        }

        // Offsets in s count from the marker: height at 5, width at 7, the component count at 9,
        // then three bytes per component. The middle one of these, at 11 + 3c, holds the
        // horizontal sampling factor in its upper four bits and the vertical one in its lower
        // four.
        const Bytes s = read_at(fd, pos, static_cast<std::size_t>(2 + length));
        if (s.size() < 10)
            return;
        const int height = static_cast<int>(be16(s, 5));
        const int width = static_cast<int>(be16(s, 7));
        const std::size_t components = s[9];
        // A height of 0 is given later (DNL): the decoder will know.
        if (width == 0 || height == 0 || components == 0 || s.size() < 10 + 3 * components)
            return;
        header.size = {width, height};
        int h_max = 1;
        int v_max = 1;
        for (std::size_t c = 0; c < components; ++c) {
            h_max = std::max(h_max, s[11 + 3 * c] >> 4);
            v_max = std::max(v_max, s[11 + 3 * c] & 15);
        }
        std::int64_t blocks = 0;
        for (std::size_t c = 0; c < components; ++c) {
            // A factor of 0 is invalid but can appear in a damaged file; it counts as 1 so that
            // the component still contributes blocks.
            const int h = std::max(1, s[11 + 3 * c] >> 4);
            const int v = std::max(1, s[11 + 3 * c] & 15);
            // Blocks of 8 × 8 samples, rounded up. With a width of 100 and h_max 2, a component
            // with h 2 needs (200 + 15) / 16 = 13 across, one with h 1 needs (100 + 15) / 16 = 7.
            const std::int64_t across = (std::int64_t{width} * h + 8 * h_max - 1) / (8 * h_max);
            const std::int64_t down = (std::int64_t{height} * v + 8 * v_max - 1) / (8 * v_max);
            // libjpeg pads each component to whole MCUs.
            blocks += times(across + h, down + v);
        }
        const bool progressive =
            marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        // The test suffices because is_frame_marker has already excluded 0xCC; the remaining frame
        // markers from 0xC9 up are the arithmetic ones.
        const bool arithmetic = marker >= 0xC9;
        if (progressive) {
            // 64 coefficients of 2 bytes for every block, until the last scan has been read.
            header.whole_image_bytes = times(blocks, 128);
            header.max_whole_image_bytes = MAX_JPEG_COEFFICIENT_BYTES;
            header.whole_image_kind = "progressiven JPEG-Dateien";
        }
        // Huffman coding spends at least one bit on every block (its DC code); half of that is
        // a safe floor. Arithmetic coding can go lower.
        if (!arithmetic)
            header.min_file_bytes = blocks / 16;
        return;
    }
}

void read_webp(int fd, ImageHeader& header) {
    // 30 bytes reach the end of the size fields in all three layouts below; the extended one ends
    // exactly there.
    const Bytes b = read_at(fd, 0, 30);
    if (b.size() < 30)
        return;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (starts_with(b, 12, "VP8X")) {
        // The extended header stores each side less one in 24 bits, so 0 means 1 pixel.
        width = std::int64_t{le24(b, 24)} + 1;
        height = std::int64_t{le24(b, 27)} + 1;
    } else if (starts_with(b, 12, "VP8 ") && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
        // Only the lower 14 bits are the size; the upper two are a scaling hint that does not
        // change the decoded frame.
        width = le16(b, 26) & 0x3FFF;
        height = le16(b, 28) & 0x3FFF;
    } else if (starts_with(b, 12, "VP8L") && b[20] == 0x2F) {
        // Lossless data packs both sides, each less one, into consecutive 14-bit fields: 800 × 600
        // is stored as 799 in bits 0 to 13 and 599 in bits 14 to 27.
        const std::uint32_t bits = le32(b, 21);
        width = std::int64_t{bits & 0x3FFF} + 1;
        height = std::int64_t{(bits >> 14) & 0x3FFF} + 1;
    }
    // An unrecognised first chunk leaves both sides at 0 and ends here as well.
    if (!fits_int(width) || !fits_int(height))
        return;
    header.size = {static_cast<int>(width), static_cast<int>(height)};
    // libwebp decodes a whole frame (the lossless decoder at full size even when scaling).
    header.whole_image_bytes = times(times(width, height), 4);
    header.whole_image_kind = "WebP-Dateien";
}

// Run-length BMP data must reach its end-of-image code within the file.
bool rle_reaches_end(int fd, std::int64_t offset, std::int64_t file_size, bool four_bit) {
    constexpr std::size_t CHUNK = 1 << 16;
    Bytes buffer;
    std::int64_t buffer_start = offset;
    std::int64_t pos = offset;
    // Serves single bytes from a 64 KiB window that is reloaded at the requested position whenever
    // that lies outside it, so the walk does not cost a system call per byte. False means the file
    // has ended or cannot be read.
    const auto byte_at = [&](std::int64_t at, int& value) {
        if (at < buffer_start || at >= buffer_start + static_cast<std::int64_t>(buffer.size())) {
            buffer_start = at;
            buffer = read_at(fd, at, CHUNK);
            if (buffer.empty())
                return false;
        }
        value = buffer[static_cast<std::size_t>(at - buffer_start)];
        return true;
    };
    while (pos < file_size) {
        int count = 0;
        int code = 0;
        if (!byte_at(pos, count) || !byte_at(pos + 1, code))
            return false;
        pos += 2;
        // A non-zero count is a run whose single value byte has just been passed. A zero count
        // makes the second byte a code: 0 ends a row, 1 ends the image, 2 is a jump followed by
        // two bytes, and larger codes give the number of literal pixels that follow.
        if (count != 0)
            continue;
        if (code == 1)
            return true;
        if (code == 0)
            continue;
        if (code == 2) {
            pos += 2;
            continue;
        }
        // Literal pixels are padded to an even number of bytes. Five of them take 3 bytes plus 1
        // at four bits, and 5 plus 1 at eight bits.
        const std::int64_t bytes = four_bit ? (code + 1) / 2 : code;
        pos += bytes + (bytes & 1);
    }
    return false;
}

void read_bmp(int fd, std::int64_t file_size, ImageHeader& header) {
    const Bytes b = read_at(fd, 0, 34);
    if (b.size() < 26)
        return;
    const std::int64_t offset = le32(b, 10);
    const std::uint32_t info_size = le32(b, 14);
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bits = 0;
    std::uint32_t compression = 0;
    // The old 12-byte header has unsigned 16-bit sides and no compression field, so compression
    // stays 0, and 26 bytes are enough for it.
    if (info_size == 12) {
        width = le16(b, 18);
        height = le16(b, 20);
        bits = le16(b, 24);
    } else if (info_size >= 40 && b.size() >= 34) {
        width = static_cast<std::int32_t>(le32(b, 18));
        height = static_cast<std::int32_t>(le32(b, 22));
        bits = le16(b, 28);
        compression = le32(b, 30);
    } else {
        return;
    }
    // Taken in 64 bits, so the lowest 32-bit value becomes 2^31 without overflow and is then
    // refused by fits_int.
    height = std::abs(height); // negative: stored top down
    if (!fits_int(width) || !fits_int(height))
        return;
    header.size = {static_cast<int>(width), static_cast<int>(height)};
    // The decoded RGBA with as much again beside it: a run-length file's indices, libvips' strips.
    header.whole_image_bytes = times(times(width, height), 8);
    header.whole_image_kind = "BMP-Dateien";
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (uncompressed && bits > 0 && bits <= 64) {
        // Each row is padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 +
        // 31) / 32 * 4 = 16 bytes.
        const std::int64_t stride = (times(width, bits) + 31) / 32 * 4;
        header.min_file_bytes = plus(offset, times(stride, height));
    } else if ((compression == 1 || compression == 2) &&
               header.whole_image_bytes <= MAX_WHOLE_IMAGE_BYTES) {
        // Run-length rows have no fixed size, so only walking the codes shows whether the data is
        // complete. That may read the whole file and is therefore done only for images within the
        // memory limit.
        header.truncated = !rle_reaches_end(fd, offset, file_size, compression == 2);
    }
}

std::string pixels_text(PixelSize size) {
    return std::to_string(size.width) + " × " + std::to_string(size.height) + " Pixel";
}

} // namespace

ImageHeader read_image_header(int fd, std::int64_t file_size) {
    ImageHeader header;
    // 12 bytes cover the longest signature, RIFF with WEBP at offset 8. The format is set before
    // its reader runs, so it is known even when the reader gives up.
    const Bytes head = read_at(fd, 0, 12);
    if (starts_with(head, 0, "\xFF\xD8\xFF")) {
        header.format = ImageFormat::Jpeg;
        read_jpeg(fd, file_size, header);
    } else if (starts_with(head, 0, "\x89PNG\r\n\x1A\n")) {
        header.format = ImageFormat::Png;
        read_png(fd, header);
    } else if (starts_with(head, 0, "RIFF") && starts_with(head, 8, "WEBP")) {
        header.format = ImageFormat::Webp;
        read_webp(fd, header);
    } else if (starts_with(head, 0, "BM")) {
        header.format = ImageFormat::Bmp;
        read_bmp(fd, file_size, header);
    }
    return header;
}

// The decoder uses this too, when it checks the pixel count again with the size libvips reports,
// so both refusals read alike.
std::string too_large_message(PixelSize size) {
    return "Das Bild ist zu groß: " + pixels_text(size) + ". Erlaubt sind höchstens " +
           std::to_string(MAX_PIXELS / 1'000'000) + " Megapixel.";
}

void check_image_header(const ImageHeader& header, std::int64_t file_size,
                        const std::string& path) {
    const PixelSize size = header.size;
    // The readers store only positive sides, so this means none was found; the file passes on to
    // the decoder, which describes the fault.
    if (size.width <= 0 || size.height <= 0)
        return;
    const std::int64_t pixels = times(size.width, size.height);
    if (pixels > MAX_PIXELS)
        throw std::runtime_error(too_large_message(size));
    if (header.format == ImageFormat::Bmp &&
        (size.width > MAX_BMP_SIDE || size.height > MAX_BMP_SIDE))
        throw std::runtime_error("Das Bild ist zu groß: " + pixels_text(size) +
                                 ". BMP-Dateien dürfen höchstens " + std::to_string(MAX_BMP_SIDE) +
                                 " Pixel breit und hoch sein.");
    if (header.whole_image_bytes > header.max_whole_image_bytes) {
        // Turns the byte limit into megapixels for this very image, because the cost per pixel
        // varies: a progressive JPEG with halved colour planes needs about 6 blocks of 128 bytes
        // per 256 pixels, or 3 bytes per pixel. The result is rounded down so the message never
        // promises too much.
        const double bytes_per_pixel = double(header.whole_image_bytes) / double(pixels);
        const auto megapixels = static_cast<long>(
            std::floor(double(header.max_whole_image_bytes) / bytes_per_pixel / 1e6));
        throw std::runtime_error("Das Bild ist zu groß: " + pixels_text(size) + ". Bei " +
                                 header.whole_image_kind + " sind höchstens " +
                                 std::to_string(megapixels) + " Megapixel erlaubt.");
    }
    // Comes last, so an image that is both too large and cut short is reported as too large. A
    // file of exactly the minimum length passes.
    if (header.truncated || header.min_file_bytes > file_size)
        throw std::runtime_error("Das Bild ist unvollständig oder beschädigt: " + path +
                                 "\nDie Datei ist zu kurz für " + pixels_text(size) + ".");
}
