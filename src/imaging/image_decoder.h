#pragma once

#include "imaging/pixel_size.h"
#include "imaging/rgba_image.h"

#include <string>

// The size an image of the given size gets when its longer side may be at most max_size:
// unchanged when it fits, otherwise the longer side is exactly max_size and the shorter one
// is scaled by the same factor, rounded half up, never below 1.
PixelSize target_size(PixelSize source, int max_size);

// The largest of 8, 4 and 2 by which a decoder may shrink while loading so that the rest is
// still a clean Lanczos reduction: both sides divide by it (no partial last row or column)
// and at least min_remaining times the target size is left. 1 when none qualifies.
int load_shrink_factor(PixelSize source, PixelSize target, int min_remaining);

// Starts libvips with only the decoders this program allows. Loads all its modules, so it must
// run before the process is confined; calling it again does nothing.
void init_decoders();

// Decodes the first frame of a JPEG, PNG, WebP or BMP file (recognised by its content) into
// sRGB, turns it upright as its EXIF orientation says, and scales it to
// target_size(..., max_size) with Lanczos-3 on premultiplied alpha. Images that are too large to
// decode within bounded memory, or that are damaged or incomplete, are refused. Throws
// std::runtime_error with a German first line, followed by the decoder's own words where it
// gave any.
RgbaImage decode_scaled_rgba(int fd, const std::string& path, int max_size);
RgbaImage decode_scaled_rgba(const std::string& path, int max_size);
