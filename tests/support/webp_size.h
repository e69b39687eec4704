#pragma once

#include <QSize>

#include <string>
#include <webp/decode.h>

// The size of a WebP as its header gives it; empty when the bytes are no WebP. For tests that
// link libwebp.
inline QSize webp_size(const std::string& bytes) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height))
        return {};
    return {width, height};
}
