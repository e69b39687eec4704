#pragma once

#include "imaging/rgba_image.h"

#include <cstdint>

// A BMP as the conversion takes it: straight RGBA, top row first, and whether the file gave
// the pixels an alpha channel (without one, every alpha is 255).
struct BmpImage {
    RgbaImage rgba;
    bool alpha = false;
};

// The words the BMP reader gives for every file it refuses.
inline constexpr char BMP_UNREADABLE[] = "Unable to read image data";

// Decodes the BMP in the open regular file fd of file_size bytes, reading it with pread only.
// Takes the headers of 12, 40, 64, 108 and 124 bytes; 1, 4 and 8 bits with a palette, the last
// two also run-length coded; 16 and 32 bits with bit fields; 16, 24 and 32 bits plain; rows
// stored from the bottom up or, with a negative height, from the top down. Pixels that run-length
// data skips take the palette's first colour, indices beyond the palette are black. A file that
// breaks its own structure (a header, palette, row or run that ends early or reaches outside the
// image, a bit field that is not one run of bits) is refused with
// std::runtime_error(BMP_UNREADABLE); the caller has checked the declared size against its limits
// before.
BmpImage decode_bmp(int fd, std::int64_t file_size);
