#include "bmp_decoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void refuse() {
    throw std::runtime_error(BMP_UNREADABLE);
}

std::uint32_t le16(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8;
}

std::uint32_t le32(const std::uint8_t* bytes) {
    return le16(bytes) | le16(bytes + 2) << 16;
}

// Reads the file forward from any offset through a buffer of its own, with pread: the offset of
// the descriptor, which the caller may share, stays where it is. Every read is whole or refuses
// the file.
class FileReader {
public:
    FileReader(int fd, std::int64_t size) : fd(fd), size(size), buffer(std::size_t{1} << 16) {}

    std::int64_t tell() const { return position; }
    void seek(std::int64_t at) { position = at; }

    void read(std::uint8_t* out, std::size_t length) {
        while (length > 0) {
            if (position < buffer_start || position >= buffer_start + buffered)
                fill();
            const auto at = static_cast<std::size_t>(position - buffer_start);
            const std::size_t n = std::min(length, static_cast<std::size_t>(buffered) - at);
            std::memcpy(out, buffer.data() + at, n);
            out += n;
            length -= n;
            position += static_cast<std::int64_t>(n);
        }
    }

    std::uint8_t byte() {
        std::uint8_t value = 0;
        read(&value, 1);
        return value;
    }

    void skip(std::int64_t length) { position += length; }

private:
    void fill() {
        if (position < 0 || position >= size)
            refuse();
        buffer_start = position;
        buffered = 0;
        // Never past size: what follows it, in a file that grew meanwhile, is not this image's.
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size - position));
        while (buffered == 0) {
            const ssize_t n = ::pread(fd, buffer.data(), wanted, static_cast<off_t>(position));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                refuse();
            buffered = n;
        }
    }

    const int fd;
    const std::int64_t size;
    std::vector<std::uint8_t> buffer;
    std::int64_t buffer_start = 0;
    std::int64_t buffered = 0;
    std::int64_t position = 0;
};

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba OPAQUE_BLACK{0, 0, 0, 255};
constexpr Rgba OPAQUE_WHITE{255, 255, 255, 255};

// One colour channel of a pixel of 16 or 32 bits, given by its bit mask, whose bits must be
// contiguous. A field of up to 8 bits is scaled to 0...255 by shifting (five bits become 0, 8 ...
// 248), as the BMP reader of Qt, which the helper used before, scales it: a BMP keeps its WebP to
// the byte. Of a wider field the 8 highest bits are used. A mask of 0 gives 0.
class Channel {
public:
    explicit Channel(std::uint32_t mask) : mask(mask) {
        if (mask == 0)
            return;
        while ((mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        while ((mask & 1) != 0) {
            mask >>= 1;
            ++bits;
        }
        if (mask != 0)
            refuse();
    }

    std::uint8_t operator()(std::uint32_t pixel) const {
        const std::uint32_t value = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>(bits <= 8 ? value << (8 - bits) : value >> (bits - 8));
    }

private:
    std::uint32_t mask;
    int shift = 0;
    int bits = 0;
};

struct Header {
    std::uint32_t data_offset = 0;
    std::uint32_t info_size = 0;
    int width = 0;
    int height = 0; // stored rows; negative: from the top down
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha
};

constexpr std::uint32_t PLAIN = 0;
constexpr std::uint32_t RLE8 = 1;
constexpr std::uint32_t RLE4 = 2;
constexpr std::uint32_t BIT_FIELDS = 3;
constexpr std::int64_t MAX_SIDE_PRODUCT = std::int64_t{16384} * 16384;

Header read_header(FileReader& file) {
    std::array<std::uint8_t, 14 + 124> bytes{};
    file.read(bytes.data(), 18);
    if (bytes[0] != 'B' || bytes[1] != 'M')
        refuse();
    Header header;
    header.data_offset = le32(&bytes[10]);
    header.info_size = le32(&bytes[14]);
    const std::uint32_t size = header.info_size;
    // The core header of OS/2 1.x, the Windows 3 header, the OS/2 2.x one (whose additions are of
    // no use here) and the Windows 4 and 5 ones, which add the channel masks and a colour space.
    if (size != 12 && size != 40 && size != 64 && size != 108 && size != 124)
        refuse();
    file.read(&bytes[18], size - 4);
    int planes = 0;
    if (size == 12) {
        header.width = static_cast<std::int16_t>(le16(&bytes[18]));
        header.height = static_cast<std::int16_t>(le16(&bytes[20]));
        planes = static_cast<int>(le16(&bytes[22]));
        header.bits = static_cast<int>(le16(&bytes[24]));
    } else {
        header.width = static_cast<std::int32_t>(le32(&bytes[18]));
        header.height = static_cast<std::int32_t>(le32(&bytes[22]));
        planes = static_cast<int>(le16(&bytes[26]));
        header.bits = static_cast<int>(le16(&bytes[28]));
        header.compression = le32(&bytes[30]);
        header.colours_used = le32(&bytes[46]);
        if (size >= 108)
            for (std::size_t i = 0; i < 4; ++i)
                header.masks[i] = le32(&bytes[54 + 4 * i]);
    }
    const int bits = header.bits;
    const std::uint32_t compression = header.compression;
    const bool known_coding = compression == PLAIN || (compression == RLE8 && bits == 8) ||
                              (compression == RLE4 && bits == 4) ||
                              (compression == BIT_FIELDS && (bits == 16 || bits == 32));
    const bool known_depth =
        bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!known_depth || planes != 1 || !known_coding || header.height == INT_MIN ||
        header.width <= 0 || header.height == 0 ||
        std::int64_t{header.width} * std::abs(std::int64_t{header.height}) > MAX_SIDE_PRODUCT)
        refuse();
    return header;
}

class Pixels {
public:
    Pixels(int width, int height, bool top_down)
        : width(width)
        , height(height)
        , top_down(top_down)
        , bytes(std::size_t(width) * std::size_t(height) * 4) {}

    // The first byte of the stored row, which counts from the bottom unless top_down.
    std::uint8_t* row(int stored) {
        const int y = top_down ? stored : height - 1 - stored;
        return bytes.data() + std::size_t(y) * std::size_t(width) * 4;
    }

    std::vector<std::uint8_t>& all() { return bytes; }

private:
    const int width;
    const int height;
    const bool top_down;
    std::vector<std::uint8_t> bytes;
};

void put(std::uint8_t* at, const Rgba& colour) {
    std::memcpy(at, colour.data(), 4);
}

// Run-length data as palette indices, rows from where storing began; what it skips stays 0.
std::vector<std::uint8_t> run_lengths(FileReader& file, int width, int height, bool four_bit) {
    std::vector<std::uint8_t> indices(std::size_t(width) * std::size_t(height));
    int x = 0;
    int y = 0;
    const auto at = [&](int column) {
        return indices.data() + std::size_t(y) * std::size_t(width) + std::size_t(column);
    };
    std::vector<std::uint8_t> literal(255);
    while (y < height) {
        const int count = file.byte();
        const int code = file.byte();
        if (count > 0) {
            if (count > width - x)
                refuse();
            std::uint8_t* out = at(x);
            for (int i = 0; i < count; ++i)
                out[i] = !four_bit ? code : (i % 2 == 0 ? code >> 4 : code & 0x0F);
            x += count;
        } else if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            x += file.byte();
            y += file.byte();
            if (x > width || y >= height)
                refuse();
        } else {
            if (code > width - x)
                refuse();
            const int length = four_bit ? (code + 1) / 2 : code;
            file.read(literal.data(), std::size_t(length));
            // Literal runs are padded to whole 16-bit words.
            file.skip(length % 2);
            std::uint8_t* out = at(x);
            for (int i = 0; i < code; ++i)
                out[i] = !four_bit ? literal[std::size_t(i)]
                                   : (i % 2 == 0 ? literal[std::size_t(i / 2)] >> 4
                                                 : literal[std::size_t(i / 2)] & 0x0F);
            x += code;
        }
    }
    return indices;
}

} // namespace

BmpImage decode_bmp(int fd, std::int64_t file_size) {
    FileReader file(fd, file_size);
    const Header header = read_header(file);
    const int width = header.width;
    const int height = std::abs(header.height);
    const int bits = header.bits;
    const bool bit_fields = header.compression == BIT_FIELDS;

    std::array<std::uint32_t, 4> masks = header.masks;
    file.seek(14 + std::int64_t{header.info_size});
    if (bit_fields && header.info_size < 108) {
        std::array<std::uint8_t, 12> bytes{};
        file.read(bytes.data(), bytes.size());
        for (std::size_t i = 0; i < 3; ++i)
            masks[i] = le32(&bytes[4 * i]);
    }
    // Plain pixels have fixed channels; only 32 bits may keep an alpha channel of the header.
    const bool alpha =
        masks[3] != 0 &&
        (bit_fields || (header.compression == PLAIN && bits == 32 && masks[3] == 0xFF000000u));
    if (header.compression == PLAIN && bits >= 24)
        std::copy_n(std::array<std::uint32_t, 3>{0x00FF0000u, 0x0000FF00u, 0x000000FFu}.begin(), 3,
                    masks.begin());
    else if (header.compression == PLAIN && bits == 16)
        std::copy_n(std::array<std::uint32_t, 3>{0x7C00u, 0x03E0u, 0x001Fu}.begin(), 3,
                    masks.begin());

    std::array<Rgba, 256> palette;
    palette.fill(OPAQUE_BLACK);
    if (bits <= 8) {
        const std::uint32_t colours = header.colours_used != 0 ? header.colours_used : 1u << bits;
        if (colours > 256)
            refuse();
        // The core header stores three bytes per colour, the others four.
        const std::size_t entry = header.info_size == 12 ? 3 : 4;
        std::vector<std::uint8_t> table(colours * entry);
        file.read(table.data(), table.size());
        for (std::size_t i = 0; i < colours; ++i)
            palette[i] = {table[i * entry + 2], table[i * entry + 1], table[i * entry], 255};
        // A two-colour image whose palette names one colour shows white for the other.
        if (bits == 1 && colours == 1)
            palette[1] = OPAQUE_WHITE;
    }
    // Pixel data never starts inside the headers or the palette.
    if (header.data_offset > file.tell())
        file.seek(header.data_offset);

    Pixels pixels(width, height, header.height < 0);
    if (header.compression == RLE8 || header.compression == RLE4) {
        const std::vector<std::uint8_t> indices =
            run_lengths(file, width, height, header.compression == RLE4);
        for (int stored = 0; stored < height; ++stored) {
            std::uint8_t* out = pixels.row(stored);
            const std::uint8_t* in = indices.data() + std::size_t(stored) * std::size_t(width);
            for (int x = 0; x < width; ++x)
                put(out + 4 * x, palette[in[x]]);
        }
        return {{{width, height}, std::move(pixels.all())}, false};
    }

    const auto stride = static_cast<std::size_t>((std::int64_t{width} * bits + 31) / 32 * 4);
    std::vector<std::uint8_t> row(stride);
    const Channel red(masks[0]);
    const Channel green(masks[1]);
    const Channel blue(masks[2]);
    const Channel alpha_channel(masks[3]);
    const std::size_t pixel_bytes = std::size_t(bits) / 8;
    for (int stored = 0; stored < height; ++stored) {
        file.read(row.data(), stride);
        std::uint8_t* out = pixels.row(stored);
        for (int x = 0; x < width; ++x, out += 4) {
            if (bits <= 8) {
                const std::size_t bit = std::size_t(x) * std::size_t(bits);
                const int index = (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1);
                put(out, palette[std::size_t(index)]);
                continue;
            }
            const std::uint8_t* in = row.data() + std::size_t(x) * pixel_bytes;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < pixel_bytes; ++i)
                value |= std::uint32_t{in[i]} << (8 * i);
            put(out, {red(value), green(value), blue(value),
                      alpha ? alpha_channel(value) : std::uint8_t{255}});
        }
    }
    return {{{width, height}, std::move(pixels.all())}, alpha};
}
