#pragma once

#include "imaging/pixel_size.h"

#include <cstdint>
#include <string>

enum class ImageFormat { Jpeg, Png, Webp, Bmp, Other };

// All images: more is refused before decoding.
inline constexpr std::int64_t MAX_PIXELS = 200'000'000;
// Memory a decoder that holds the whole image may use for it. Pixels held in memory go through
// the scaling as well, at several times their size in parts; a progressive JPEG's coefficients
// are read once and then streamed from, so they may take more.
inline constexpr std::int64_t MAX_WHOLE_IMAGE_BYTES = std::int64_t{192} << 20;
inline constexpr std::int64_t MAX_JPEG_COEFFICIENT_BYTES = std::int64_t{384} << 20;
// Wider or taller BMP files are refused: no program writes them, and their rows alone are large.
inline constexpr int MAX_BMP_SIDE = 16384;

// What an image file's header declares, read without decoding anything: enough to refuse
// images that cannot be decoded within bounded memory, or that cannot be complete.
struct ImageHeader {
    ImageFormat format = ImageFormat::Other;
    // Zero when the header does not tell (or cannot be trusted, as with a damaged PNG header);
    // the decoder then has the last word.
    PixelSize size;
    // The decoder holds the whole image (or its coefficients) in memory: interlaced PNG,
    // progressive JPEG, WebP and BMP. Bytes it needs for that; 0 for streaming decoders.
    std::int64_t whole_image_bytes = 0;
    std::int64_t max_whole_image_bytes = MAX_WHOLE_IMAGE_BYTES;
    // The smallest file that could hold that many pixels; 0 when the format does not tell.
    std::int64_t min_file_bytes = 0;
    // A BMP whose run-length data ends before its end-of-image code.
    bool truncated = false;
    // For the message, in the dative plural: "progressiven JPEG-Dateien", "WebP-Dateien" ...
    const char* whole_image_kind = "";
};

// Reads the header of the open regular file fd of file_size bytes. Never throws for odd content:
// what it cannot make sense of is left to the decoder.
ImageHeader read_image_header(int fd, std::int64_t file_size);

// Throws std::runtime_error with the German message for an image that is too large to decode
// within bounds, or that declares more pixels than its file can hold. path is for the message.
void check_image_header(const ImageHeader& header, std::int64_t file_size, const std::string& path);

// "Das Bild ist zu groß: W × H Pixel. Erlaubt sind höchstens 200 Megapixel."
std::string too_large_message(PixelSize size);
