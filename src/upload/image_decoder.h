#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PixelSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Straight (not premultiplied) 8-bit RGBA, rows packed without padding.
struct RgbaImage {
    PixelSize size;
    std::vector<std::uint8_t> pixels;
};

// Larger images are refused before any pixel is decoded: a few bytes of PNG can claim
// gigapixels, and the BMP and interlaced PNG decoders hold the whole image in memory.
inline constexpr std::int64_t MAX_PIXELS = 200'000'000;

// The size an image of the given size gets when its longer side may be at most max_size:
// unchanged when it fits, otherwise the longer side is exactly max_size and the shorter one
// is scaled by the same factor, rounded half up, never below 1.
PixelSize target_size(PixelSize source, int max_size);

// The largest of 8, 4 and 2 by which a decoder may shrink while loading so that the rest is
// still a clean Lanczos reduction: both sides divide by it (no partial last row or column)
// and at least min_remaining times the target size is left. 1 when none qualifies.
int load_shrink_factor(PixelSize source, PixelSize target, int min_remaining);

// Decodes the first frame of a JPEG, PNG, WebP or BMP file (recognised by its content) into
// sRGB and scales it to target_size(..., max_size) with Lanczos-3 on premultiplied alpha.
// Throws std::runtime_error with the decoder's own message when the file cannot be read.
RgbaImage decode_scaled_rgba(const std::string& path, int max_size);
