#pragma once

#include "conversion/thumbnail_pixels.h"

#include <QImage>

#include <cstring>
#include <new>

// Why an image without a web link has no picture.
inline constexpr char NO_PICTURE_LINK[] = "Das Bild hat keinen Link mit http:// oder https://.";
// What the window says of bytes from the helper that are no valid picture.
inline constexpr char INVALID_PICTURE[] = "Die Bildumwandlung lieferte keine gültige Vorschau.";

// The checked raw picture as an image of its own, straight RGBA. Throws std::bad_alloc when there
// is no memory for it.
inline QImage image_of(const ThumbnailPixels& pixels) {
    QImage image(pixels.width, pixels.height, QImage::Format_RGBA8888);
    if (image.isNull())
        throw std::bad_alloc();
    const auto row_bytes = std::size_t(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(image.scanLine(y), pixels.rgba.data() + std::size_t(y) * row_bytes, row_bytes);
    return image;
}
