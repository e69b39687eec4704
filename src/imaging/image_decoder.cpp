#include "image_decoder.h"

#include "base/descriptor.h"
#include "conversion/helper_contract.h"
#include "conversion/job_files.h"
#include "imaging/bmp_decoder.h"
#include "imaging/image_header.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

PixelSize target_size(PixelSize source, int max_size) {
    if (source.width <= max_size && source.height <= max_size)
        return source;
    const bool landscape = source.width >= source.height;
    const std::int64_t longer = landscape ? source.width : source.height;
    const std::int64_t shorter = landscape ? source.height : source.width;
    const auto scaled = static_cast<int>(
        std::max<std::int64_t>(1, (2 * shorter * max_size + longer) / (2 * longer)));
    return landscape ? PixelSize{max_size, scaled} : PixelSize{scaled, max_size};
}

int load_shrink_factor(PixelSize source, PixelSize target, int min_remaining) {
    for (const int factor : {8, 4, 2}) {
        if (source.width % factor == 0 && source.height % factor == 0 &&
            source.width / factor >= std::int64_t{min_remaining} * target.width &&
            source.height / factor >= std::int64_t{min_remaining} * target.height)
            return factor;
    }
    return 1;
}

namespace {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, GObjectUnref>;
using Source = std::unique_ptr<VipsSource, GObjectUnref>;

const std::string READ_FAILURE = helper::UNREADABLE;

[[noreturn]] void fail_read(const std::string& path, int error) {
    throw std::runtime_error(helper::open_failure_message(path, error));
}

// Some libvips loaders (PNG among them) report why a file is unreadable only as warnings and
// leave the error buffer empty. They are kept for the failure message instead of going to
// standard error.
std::mutex warnings_mutex;
std::vector<std::string> warnings;

void record_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    const std::lock_guard lock(warnings_mutex);
    if (message != nullptr && warnings.size() < 16 &&
        std::find(warnings.begin(), warnings.end(), message) == warnings.end())
        warnings.emplace_back(message);
}

void clear_warnings() {
    const std::lock_guard lock(warnings_mutex);
    warnings.clear();
}

std::string joined_warnings() {
    const std::lock_guard lock(warnings_mutex);
    std::string text;
    for (const std::string& line : warnings)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

void init_decoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libvips loads its optional modules (ImageMagick, PDF, HEIF, JPEG XL, OpenSlide) from
        // below its prefix. None of them may decode anything here, and loading them alone costs
        // a tenth of a second per conversion: a prefix without modules keeps them out.
        ::setenv("VIPSHOME", "/nonexistent", 1);
        if (VIPS_INIT("korvelo_convert") != 0)
            throw std::runtime_error("Die Bildbibliothek libvips konnte nicht gestartet werden.");
        // Every conversion opens a new file once: a cache would only hold memory and files.
        vips_cache_set_max(0);
        vips_cache_set_max_files(0);
        // Only the decoders this program chooses itself may ever run. The "untrusted" flag
        // alone would leave e.g. GIF, TIFF and the ImageMagick bridge reachable.
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
        vips_operation_block_set("VipsForeignLoadPng", FALSE);
        vips_operation_block_set("VipsForeignLoadWebp", FALSE);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, record_warning, nullptr);
    });
}

namespace {

// libvips keeps one error buffer for the whole process, so decodings on several threads take
// turns: a message read after a failure is then the one that failure wrote. Taking turns also
// keeps two large photos from being decoded at the same time.
std::mutex& vips_turn() {
    static std::mutex mutex;
    return mutex;
}

// The decoder's own description of the fault, after a German first line. A decoder that ran out
// of memory has met the helper's limit.
[[noreturn]] void fail_with_vips_error(const std::string& path,
                                       const std::string& first_line = READ_FAILURE) {
    char* text = vips_error_buffer_copy();
    std::string message = text != nullptr ? text : "";
    g_free(text);
    if (message.find_first_not_of(" \t\r\n") == std::string::npos)
        message = joined_warnings();
    const auto end = message.find_last_not_of(" \t\r\n");
    message.erase(end == std::string::npos ? 0 : end + 1);
    if (message.find("out of memory") != std::string::npos)
        throw std::runtime_error(helper::LIMIT_MESSAGE);
    if (message.empty())
        message = "Das Bild konnte nicht verarbeitet werden.";
    throw std::runtime_error(first_line + path + "\n" + message);
}

template <typename Operation> Image apply(const std::string& path, Operation&& operation) {
    VipsImage* out = nullptr;
    if (operation(&out) != 0)
        fail_with_vips_error(path);
    return Image(out);
}

void check_pixel_count(PixelSize size) {
    if (std::int64_t{size.width} * size.height > MAX_PIXELS)
        throw std::runtime_error(too_large_message(size));
}

// In the words libvips uses when no loader takes a file: every loader but the allowed ones is
// blocked, so for libvips, too, the format is unknown. Written directly, not through libvips'
// error buffer, which its own threads may clear at any time.
[[noreturn]] void fail_unknown_format(const std::string& path) {
    throw std::runtime_error("Das Dateiformat wird nicht unterstützt: " + path +
                             "\nVipsForeignLoad: \"" + path + "\" is not a known file format");
}

// Sequential access: the decoder streams rows into the resize and never holds the whole
// photo; such an image can be read only once. A truncated or damaged file fails instead of
// coming out with grey or black rows: libjpeg reports corrupt data only as warnings, libpng
// reports harmless oddities (such as a known bad sRGB profile) as warnings too.
Image load_with_vips(ImageFormat format, int fd, const std::string& path, int shrink) {
    const Source source(vips_source_new_from_descriptor(fd));
    if (!source)
        fail_with_vips_error(path);
    return apply(path, [&](VipsImage** out) {
        switch (format) {
        case ImageFormat::Jpeg:
            return vips_jpegload_source(source.get(), out, "access", VIPS_ACCESS_SEQUENTIAL,
                                        "shrink", shrink, "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
        case ImageFormat::Png:
            return vips_pngload_source(source.get(), out, "access", VIPS_ACCESS_SEQUENTIAL,
                                       "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
        default:
            return vips_webpload_source(source.get(), out, "access", VIPS_ACCESS_SEQUENTIAL,
                                        "scale", 1.0 / shrink, "fail_on", VIPS_FAIL_ON_ERROR,
                                        nullptr);
        }
    });
}

// Debian's libvips reads BMP only through ImageMagick, which stays blocked; the helper's own
// reader takes every variant in use. bmp owns the pixels the returned image points at and must
// outlive it.
Image load_bmp(int fd, std::int64_t file_size, const std::string& path, BmpImage& bmp) {
    try {
        bmp = decode_bmp(fd, file_size);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(READ_FAILURE + path + "\n" + error.what());
    }
    const Image wrapped(vips_image_new_from_memory(bmp.rgba.pixels.data(), bmp.rgba.pixels.size(),
                                                   bmp.rgba.size.width, bmp.rgba.size.height, 4,
                                                   VIPS_FORMAT_UCHAR));
    if (!wrapped)
        fail_with_vips_error(path);
    if (bmp.alpha)
        return apply(path, [&](VipsImage** out) {
            return vips_copy(wrapped.get(), out, "interpretation", VIPS_INTERPRETATION_sRGB,
                             nullptr);
        });
    return apply(path, [&](VipsImage** out) {
        return vips_extract_band(wrapped.get(), out, 0, "n", 3, nullptr);
    });
}

bool has_icc_profile(VipsImage* image) {
    return vips_image_get_typeof(image, VIPS_META_ICC_NAME) != 0;
}

// Above this reduction factor the 8-bit resampler of libvips drifts on flat areas by more
// than one level (two at 8 times, sixteen at 200 times): its rounded integer weights no longer
// add up to one. Photos that shrink-on-load has brought to 2...4 times stay on the fast path.
constexpr double MAX_INTEGER_FACTOR = 5.0;

// The image computed into memory a few rows at a time on this thread. libvips would ask for
// strips of a hundred rows and more, and every step before the horizontal pass would then hold
// that many rows at full width.
Image compute_in_strips(VipsImage* image, const std::string& path) {
    constexpr int STRIP_ROWS = 8;
    const int width = vips_image_get_width(image);
    const int height = vips_image_get_height(image);
    const auto row_bytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(image));
    Image result(vips_image_new_memory());
    if (!result || vips_image_pipelinev(result.get(), VIPS_DEMAND_STYLE_ANY, image, nullptr) != 0 ||
        vips_image_write_prepare(result.get()) != 0)
        fail_with_vips_error(path);
    const std::unique_ptr<VipsRegion, GObjectUnref> region(vips_region_new(image));
    for (int top = 0; top < height; top += STRIP_ROWS) {
        const VipsRect strip{0, top, width, std::min(STRIP_ROWS, height - top)};
        if (vips_region_prepare(region.get(), &strip) != 0)
            fail_with_vips_error(path);
        for (int y = strip.top; y < strip.top + strip.height; ++y)
            std::memcpy(VIPS_IMAGE_ADDR(result.get(), 0, y), VIPS_REGION_ADDR(region.get(), 0, y),
                        row_bytes);
    }
    return result;
}

int image_width(const Image& image) {
    return vips_image_get_width(image.get());
}

// Whether the horizontal pass must come first: libvips scales columns first, keeping a window of
// about six times the vertical factor in rows, at full width, for every output row. That is
// small unless the image is very wide; then the rows are narrowed first, and their result (width
// target.width, full height) is what must be held instead. Whichever is smaller wins.
bool rows_first(PixelSize size, PixelSize target) {
    const double window_rows = 6.0 * size.height / target.height + 1;
    const double columns_first = window_rows * size.width;
    const double rows_first = double(target.width) * size.height;
    return target.width < size.width && rows_first < columns_first;
}

// Lanczos-3 with the exact scales that give the target size. Images with alpha are scaled
// premultiplied so the colour of invisible pixels never bleeds into visible ones. Float
// results are rounded before the cast, which would truncate; 16-bit input is brought to
// 0...255 on the way.
Image scale_to_8_bit(Image image, PixelSize target, const std::string& path) {
    const PixelSize size{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
    const bool resize = size != target;
    const bool wide = vips_image_get_format(image.get()) == VIPS_FORMAT_USHORT;
    const bool alpha = vips_image_hasalpha(image.get()) != 0;
    const double factor =
        std::max(double(size.width) / target.width, double(size.height) / target.height);
    const bool in_float = wide || (resize && (alpha || factor > MAX_INTEGER_FACTOR));
    if (!resize && !wide)
        return image;

    const VipsInterpretation interpretation =
        vips_image_get_bands(image.get()) >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    if (wide)
        image = apply(path, [&](VipsImage** out) {
            return vips_linear1(image.get(), out, 255.0 / 65535.0, 0.0, nullptr);
        });
    else if (in_float)
        image = apply(path, [&](VipsImage** out) {
            return vips_cast(image.get(), out, VIPS_FORMAT_FLOAT, nullptr);
        });
    if (resize) {
        if (alpha)
            image = apply(path, [&](VipsImage** out) {
                return vips_premultiply(image.get(), out, "max_alpha", 255.0, nullptr);
            });
        // vips_reduce refuses factors above about 333; only there may it shrink by whole
        // blocks first. Everywhere else: pure Lanczos from the decoded pixels.
        const double gap = factor > 256 ? 2.0 : 0.0;
        if (rows_first(size, target)) {
            // A vertical pass first would hold its whole window of rows at full width:
            // gigabytes for a very wide PNG. The horizontal pass, computed into memory strip by
            // strip, leaves rows at most target.width wide for it.
            image = apply(path, [&](VipsImage** out) {
                return vips_reduceh(image.get(), out, double(size.width) / target.width, "kernel",
                                    VIPS_KERNEL_LANCZOS3, "gap", gap, nullptr);
            });
            image = compute_in_strips(image.get(), path);
        }
        image = apply(path, [&](VipsImage** out) {
            return vips_resize(image.get(), out, double(target.width) / image_width(image),
                               "vscale", double(target.height) / size.height, "kernel",
                               VIPS_KERNEL_LANCZOS3, "gap", gap, nullptr);
        });
        if (alpha)
            image = apply(path, [&](VipsImage** out) {
                return vips_unpremultiply(image.get(), out, "max_alpha", 255.0, nullptr);
            });
    }
    if (!in_float)
        return image;
    image = apply(path, [&](VipsImage** out) {
        return vips_round(image.get(), out, VIPS_OPERATION_ROUND_RINT, nullptr);
    });
    image = apply(path, [&](VipsImage** out) {
        return vips_cast(image.get(), out, VIPS_FORMAT_UCHAR, nullptr);
    });
    return apply(path, [&](VipsImage** out) {
        return vips_copy(image.get(), out, "interpretation", interpretation, nullptr);
    });
}

// Grey becomes three equal channels, and an opaque image gets a full alpha channel.
Image expand_to_rgba(Image image, const std::string& path) {
    if (vips_image_get_bands(image.get()) < 3)
        image = apply(path, [&](VipsImage** out) {
            return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
    if (!vips_image_hasalpha(image.get()))
        image = apply(path, [&](VipsImage** out) {
            return vips_bandjoin_const1(image.get(), out, 255.0, nullptr);
        });
    return image;
}

RgbaImage write_to_memory(VipsImage* image, const std::string& path) {
    std::size_t length = 0;
    const std::unique_ptr<void, decltype(&g_free)> data(vips_image_write_to_memory(image, &length),
                                                        &g_free);
    // A worker that fails to allocate can leave its part of the image black and still report
    // success: whatever libvips noted as an error fails the conversion.
    if (!data || vips_error_buffer()[0] != '\0')
        fail_with_vips_error(path);
    RgbaImage result;
    result.size = {vips_image_get_width(image), vips_image_get_height(image)};
    const auto* bytes = static_cast<const std::uint8_t*>(data.get());
    result.pixels.assign(bytes, bytes + length);
    return result;
}

struct ThreadBuffersRelease {
    // libvips keeps scratch buffers per calling thread, which may end after this.
    ~ThreadBuffersRelease() { vips_thread_shutdown(); }
};

// EXIF orientations 5 to 8 turn the picture by a quarter: its upright width is its height.
bool turns_sideways(VipsImage* image) {
    int orientation = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0 &&
        vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) != 0)
        orientation = 1;
    return orientation >= 5 && orientation <= 8;
}

PixelSize transposed(PixelSize size) {
    return {size.height, size.width};
}

} // namespace

RgbaImage decode_scaled_rgba(const std::string& path, int max_size) {
    init_decoders();
    const Descriptor file(open_image_file(path));
    return decode_scaled_rgba(file.get(), path, max_size);
}

RgbaImage decode_scaled_rgba(int fd, const std::string& path, int max_size) {
    init_decoders();
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail_read(path, errno);
    const ImageHeader header = read_image_header(fd, info.st_size);
    const ImageFormat format = header.format;

    const std::lock_guard lock(vips_turn());
    const ThreadBuffersRelease release;
    vips_error_clear();
    clear_warnings();
    if (format == ImageFormat::Other)
        fail_unknown_format(path);
    check_image_header(header, info.st_size, path);

    BmpImage bmp;
    Image image;
    PixelSize source;
    if (format == ImageFormat::Bmp) {
        image = load_bmp(fd, info.st_size, path, bmp);
        source = bmp.rgba.size;
    } else {
        image = load_with_vips(format, fd, path, 1);
        source = {vips_image_get_width(image.get()), vips_image_get_height(image.get())};
        check_pixel_count(source);
    }
    // The size is chosen for the upright picture; the pixels are scaled as stored and turned
    // afterwards, which keeps the decoders streaming. Lanczos scaling and quarter turns commute.
    const bool sideways = turns_sideways(image.get());
    const PixelSize target = sideways ? transposed(target_size(transposed(source), max_size))
                                      : target_size(source, max_size);
    if (format == ImageFormat::Jpeg || format == ImageFormat::Webp) {
        // JPEG decodes at the smallest of its DCT scales that still holds the target: most of the
        // decoding's and all of the resize's work goes, and Lanczos from there gives a WebP within
        // a few tenths of a decibel of one made from the full photo. libwebp's scaler is coarser
        // and needs a third left for Lanczos.
        const int shrink = load_shrink_factor(source, target, format == ImageFormat::Jpeg ? 1 : 3);
        if (shrink > 1) {
            image.reset();
            image = load_with_vips(format, fd, path, shrink);
        }
    }

    bool profile = has_icc_profile(image.get());
    if (vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_CMYK) {
        // Print data: its own profile, or a generic press profile when it has none.
        image = apply(path, [&](VipsImage** out) {
            return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, "input_profile",
                                      "cmyk", nullptr);
        });
        profile = false;
    }
    image = scale_to_8_bit(std::move(image), target, path);
    if (sideways || vips_image_get_typeof(image.get(), VIPS_META_ORIENTATION) != 0) {
        // Turning needs random access: the small result is taken into memory first.
        Image small(vips_image_copy_memory(image.get()));
        if (!small)
            fail_with_vips_error(path);
        image =
            apply(path, [&](VipsImage** out) { return vips_autorot(small.get(), out, nullptr); });
    }
    if (profile) {
        // Converting the small result gives the same colours as converting the photo first.
        image = apply(path, [&](VipsImage** out) {
            return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, nullptr);
        });
    }
    image = expand_to_rgba(std::move(image), path);
    return write_to_memory(image.get(), path);
}
