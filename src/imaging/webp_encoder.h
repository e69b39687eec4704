#pragma once

#include "imaging/rgba_image.h"

#include <string>

// Lossy WebP of the image at the given quality (0...100) with the encoder's slowest and most
// thorough method. Only the image data is written: no EXIF, XMP or ICC chunk.
std::string encode_webp(const RgbaImage& image, int quality);
