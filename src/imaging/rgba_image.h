#pragma once

#include "imaging/pixel_size.h"

#include <cstdint>
#include <vector>

// Straight (not premultiplied) 8-bit RGBA, rows packed without padding.
struct RgbaImage {
    PixelSize size;
    std::vector<std::uint8_t> pixels;
};
