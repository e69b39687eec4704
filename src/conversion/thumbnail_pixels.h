#pragma once

#include "conversion/helper_contract.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// The raw picture of the helper's thumbnail mode (helper_contract.h): the helper writes it, the
// window's process checks it before it takes a single pixel from it.

struct ThumbnailPixels {
    int width = 0;
    int height = 0;
    // width × height × 4 bytes of straight RGBA; points into the bytes that were parsed.
    std::string_view rgba;
};

namespace thumbnail_format {

inline constexpr std::size_t MAGIC_BYTES = sizeof helper::THUMBNAIL_MAGIC - 1;
static_assert(helper::THUMBNAIL_HEADER_BYTES == MAGIC_BYTES + 8);

inline void put_u32(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((value >> shift) & 0xffu);
}

inline std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
    return value;
}

} // namespace thumbnail_format

// The raw form of a picture; rgba holds width × height × 4 bytes.
inline std::string encode_thumbnail(int width, int height, std::string_view rgba) {
    std::string bytes(helper::THUMBNAIL_MAGIC, thumbnail_format::MAGIC_BYTES);
    bytes.reserve(helper::THUMBNAIL_HEADER_BYTES + rgba.size());
    thumbnail_format::put_u32(bytes, static_cast<std::uint32_t>(width));
    thumbnail_format::put_u32(bytes, static_cast<std::uint32_t>(height));
    bytes += rgba;
    return bytes;
}

// The picture that bytes hold, when they are exactly one raw picture whose sides are 1 to
// max_side pixels (max_side at most MAX_PICTURE_SIZE); nullopt for anything else.
inline std::optional<ThumbnailPixels> parse_thumbnail(std::string_view bytes, int max_side) {
    using namespace thumbnail_format;
    if (max_side < 1 || max_side > helper::MAX_PICTURE_SIZE ||
        bytes.size() < helper::THUMBNAIL_HEADER_BYTES ||
        std::memcmp(bytes.data(), helper::THUMBNAIL_MAGIC, MAGIC_BYTES) != 0)
        return std::nullopt;
    const std::uint32_t width = get_u32(bytes, MAGIC_BYTES);
    const std::uint32_t height = get_u32(bytes, MAGIC_BYTES + 4);
    const auto limit = static_cast<std::uint32_t>(max_side);
    if (width < 1 || height < 1 || width > limit || height > limit)
        return std::nullopt;
    // Both sides are at most 2048 here: the product cannot overflow.
    const std::size_t pixel_bytes = std::size_t{4} * width * height;
    if (bytes.size() != helper::THUMBNAIL_HEADER_BYTES + pixel_bytes)
        return std::nullopt;
    return ThumbnailPixels{static_cast<int>(width), static_cast<int>(height),
                           bytes.substr(helper::THUMBNAIL_HEADER_BYTES)};
}
