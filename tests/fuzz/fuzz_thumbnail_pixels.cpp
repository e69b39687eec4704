// The raw picture of the helper's thumbnail mode as the window's process reads it, from the helper
// or from the picture cache, for each size a screen may ask for, the preview's included. A picture
// that is accepted is exactly what the helper would have written for it, and every pixel lies
// inside the bytes read.
#include "conversion/thumbnail_pixels.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const int max_side :
         {0, 1, 64, 128, helper::MAX_THUMBNAIL_SIZE, helper::MAX_THUMBNAIL_SIZE + 1,
          helper::MAX_PICTURE_SIZE, helper::MAX_PICTURE_SIZE + 1}) {
        const auto pixels = parse_thumbnail(bytes, max_side);
        if (!pixels)
            continue;
        require(pixels->width >= 1 && pixels->height >= 1 && pixels->width <= max_side &&
                    pixels->height <= max_side && max_side <= helper::MAX_PICTURE_SIZE,
                "sides within what was asked for");
        require(pixels->rgba.size() ==
                    std::size_t{4} * std::size_t(pixels->width) * std::size_t(pixels->height),
                "four bytes a pixel");
        // Copies every pixel, as the window does into its image.
        require(encode_thumbnail(pixels->width, pixels->height, pixels->rgba) == bytes,
                "the picture the helper writes for it");
    }
    return 0;
}
