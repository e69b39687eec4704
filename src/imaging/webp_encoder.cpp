/*
 * Compresses packed RGBA pixels into a lossy WebP held in memory and returns its bytes as a
 * string. The settings are completed and validated first, then the pixels are imported into a
 * libwebp picture, and the encoder appends its output to a memory writer. A libwebp step that
 * reports failure ends in an exception with its error code.
 */
#include "webp_encoder.h"

#include <webp/encode.h>

#include <memory>
#include <stdexcept>

namespace {

[[noreturn]] void fail_encode(int code) {
    throw std::runtime_error("Die WebP-Datei konnte nicht erstellt werden (libwebp-Fehler " +
                             std::to_string(code) + ").");
}

struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

struct WriterClear {
    void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};

} // namespace

std::string encode_webp(const RgbaImage& image, int quality) {
    WebPConfig config;
    // The preset fills the whole configuration, so the fields set below must come after it.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality)))
        fail_encode(VP8_ENC_ERROR_INVALID_CONFIGURATION);
    config.lossless = 0;
    config.method = 6;
    // Encodes the alpha plane beside the colour planes; the bytes do not change.
    config.thread_level = 1;
    if (!WebPValidateConfig(&config))
        fail_encode(VP8_ENC_ERROR_INVALID_CONFIGURATION);

    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        fail_encode(VP8_ENC_ERROR_INVALID_CONFIGURATION);
    // Frees the buffers the picture owns, not the struct itself, on the error paths too.
    const std::unique_ptr<WebPPicture, PictureFree> picture_owner(&picture);
    picture.width = image.size.width;
    picture.height = image.size.height;
    // The stride is in bytes: 100 pixels take 400, as the rows have no padding.
    if (!WebPPictureImportRGBA(&picture, image.pixels.data(), image.size.width * 4))
        fail_encode(picture.error_code);

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    const std::unique_ptr<WebPMemoryWriter, WriterClear> writer_owner(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture))
        fail_encode(picture.error_code);
    // The string copies the bytes before writer_owner releases them.
    return {reinterpret_cast<const char*>(writer.mem), writer.size};
}
