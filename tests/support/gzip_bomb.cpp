/*
 * Compresses long runs of zeros with zlib, piece by piece, and returns them as a gzip stream or as
 * the pixel data of a PNG. Both go through deflated_zeros and differ in the wrapper it is asked
 * for; the PNG path first computes the exact number of raw bytes that its rows take.
 */
#include "gzip_bomb.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <span>
#include <zlib.h>

namespace {

// window_bits as deflateInit2 takes them: 15 for a zlib stream, 15 + 16 for a gzip one.
std::string deflated_zeros(std::size_t size, int window_bits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        qFatal("deflateInit2 failed");
    // This one block of 1 MiB is fed again and again, so memory grows with the compressed output
    // alone.
    std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t left = size; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            const std::size_t piece = std::min(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
            stream.avail_in = uInt(piece);
            left -= piece;
        }
        // Taking the last piece brings left to 0, so that same pass already finishes the stream:
        // 2.5 MiB go in as 1, 1 and 0.5 MiB, the third with Z_FINISH.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean that more output is pending; stopping there would
        // lose data or the stream's trailer.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&stream);
    return out;
}

void append_big_endian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers the type and the data.
void append_chunk(std::string& png, const char* type, const std::string& data) {
    append_big_endian(png, std::uint32_t(data.size()));
    const std::string body = type + data;
    png += body;
    append_big_endian(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                               uInt(body.size()))));
}

} // namespace

std::string gzip_of_zeros(std::size_t size) {
    return deflated_zeros(size, 15 + 16);
}

std::string png_of_zeros(int width, int height, bool interlaced) {
    // Every row is a filter byte (0, none) and its pixels, all zero as well; an interlaced
    // picture holds seven such smaller pictures, one per pass.
    struct Pass {
        // The first pixel of the pass, then the steps between its columns and rows.
        int x, y, dx, dy;
    };
    static constexpr Pass whole[] = {{0, 0, 1, 1}};
    static constexpr Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::size_t raw = 0;
    for (const Pass& pass :
         interlaced ? std::span<const Pass>(adam7) : std::span<const Pass>(whole)) {
        // Division rounded up: at width 10, a pass starting at 4 with step 8 has (10 - 4 + 7) / 8
        // = 1 column; at width 1 it has none.
        const std::size_t columns =
            std::size_t(std::max(0, (width - pass.x + pass.dx - 1) / pass.dx));
        const std::size_t rows =
            std::size_t(std::max(0, (height - pass.y + pass.dy - 1) / pass.dy));
        // A pass without columns has no filter bytes either. A plain picture of 10 × 10 takes 10 *
        // (1 + 30) = 310 bytes.
        if (columns > 0)
            raw += rows * (1 + columns * 3);
    }
    std::string header;
    append_big_endian(header, std::uint32_t(width));
    append_big_endian(header, std::uint32_t(height));
    // 8 bits, RGB, deflate, adaptive filters, interlace method.
    header += std::string{8, 2, 0, 0, char(interlaced ? 1 : 0)};
    std::string png = "\x89PNG\r\n\x1a\n";
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", deflated_zeros(raw, 15));
    append_chunk(png, "IEND", {});
    return png;
}
