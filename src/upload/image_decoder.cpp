#include "image_decoder.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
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

enum class Format { Jpeg, Png, Webp, Bmp, Other };

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, GObjectUnref>;
using Source = std::unique_ptr<VipsSource, GObjectUnref>;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }

private:
    int fd;
};

[[noreturn]] void fail_read(const std::string& path, int error) {
    throw std::runtime_error("Bild konnte nicht gelesen werden: " + path +
                             "\nFehler: " + std::strerror(error));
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

void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("korvelo_gui") != 0)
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

// libvips keeps one error buffer for the whole process, so conversions on several upload
// threads take turns: a message read after a failure is then the one that failure wrote.
// Taking turns also keeps two large photos from being decoded at the same time.
std::mutex& vips_turn() {
    static std::mutex mutex;
    return mutex;
}

[[noreturn]] void fail_with_vips_error() {
    char* text = vips_error_buffer_copy();
    std::string message = text != nullptr ? text : "";
    g_free(text);
    if (message.find_first_not_of(" \t\r\n") == std::string::npos)
        message = joined_warnings();
    const auto end = message.find_last_not_of(" \t\r\n");
    message.erase(end == std::string::npos ? 0 : end + 1);
    if (message.empty())
        message = "Das Bild konnte nicht verarbeitet werden.";
    throw std::runtime_error(message);
}

template <typename Operation> Image apply(Operation&& operation) {
    VipsImage* out = nullptr;
    if (operation(&out) != 0)
        fail_with_vips_error();
    return Image(out);
}

Format sniff_format(int fd, const std::string& path) {
    std::array<unsigned char, 12> head{};
    ssize_t got = 0;
    do
        got = ::pread(fd, head.data(), head.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        fail_read(path, errno);

    const auto starts_with = [&](std::size_t offset, std::string_view magic) {
        return static_cast<std::size_t>(got) >= offset + magic.size() &&
               std::equal(
                   magic.begin(), magic.end(), head.begin() + offset,
                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
    };
    if (starts_with(0, "\xFF\xD8\xFF"))
        return Format::Jpeg;
    if (starts_with(0, "\x89PNG\r\n\x1A\n"))
        return Format::Png;
    if (starts_with(0, "RIFF") && starts_with(8, "WEBP"))
        return Format::Webp;
    if (starts_with(0, "BM"))
        return Format::Bmp;
    return Format::Other;
}

void check_pixel_count(PixelSize size) {
    if (std::int64_t{size.width} * size.height > MAX_PIXELS)
        throw std::runtime_error("Das Bild ist zu groß: " + std::to_string(size.width) + " × " +
                                 std::to_string(size.height) + " Pixel. Erlaubt sind höchstens " +
                                 std::to_string(MAX_PIXELS / 1'000'000) + " Megapixel.");
}

[[noreturn]] void fail_unknown_format(const std::string& path) {
    // Every loader but the three allowed ones is blocked, so libvips itself says that it
    // does not know the format, in its usual words.
    if (vips_foreign_find_load(path.c_str()) == nullptr)
        fail_with_vips_error();
    vips_error("VipsForeignLoad", "\"%s\" is not a known file format", path.c_str());
    fail_with_vips_error();
}

// Sequential access: the decoder streams rows into the resize and never holds the whole
// photo; such an image can be read only once.
Image load_with_vips(Format format, int fd, int shrink) {
    const Source source(vips_source_new_from_descriptor(fd));
    if (!source)
        fail_with_vips_error();
    return apply([&](VipsImage** out) {
        switch (format) {
        case Format::Jpeg:
            return vips_jpegload_source(source.get(), out, "access", VIPS_ACCESS_SEQUENTIAL,
                                        "shrink", shrink, nullptr);
        case Format::Png:
            return vips_pngload_source(source.get(), out, "access", VIPS_ACCESS_SEQUENTIAL,
                                       nullptr);
        default:
            return vips_webpload_source(source.get(), out, "access", VIPS_ACCESS_SEQUENTIAL,
                                        "scale", 1.0 / shrink, nullptr);
        }
    });
}

// Debian's libvips reads BMP only through ImageMagick, which stays blocked; Qt's own BMP
// decoder is small and handles every variant in use. The QImage owns the pixels the
// returned image points at and must outlive it.
Image load_bmp(int fd, const std::string& path, QImage& pixels) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        fail_read(path, EIO);
    QImageReader reader(&file, "bmp");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (size.isValid())
        check_pixel_count({size.width(), size.height()});
    // Qt refuses images above 256 MiB by default; the pixel limit above is the real bound.
    reader.setAllocationLimit(static_cast<int>(MAX_PIXELS * 4 / (1024 * 1024) + 1));
    QImage image;
    if (!reader.read(&image))
        throw std::runtime_error(reader.errorString().toStdString());

    const bool alpha = image.hasAlphaChannel();
    pixels =
        std::move(image).convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    const Image wrapped(vips_image_new_from_memory(
        pixels.constBits(), static_cast<std::size_t>(pixels.sizeInBytes()), pixels.width(),
        pixels.height(), 4, VIPS_FORMAT_UCHAR));
    if (!wrapped)
        fail_with_vips_error();
    if (alpha)
        return apply([&](VipsImage** out) {
            return vips_copy(wrapped.get(), out, "interpretation", VIPS_INTERPRETATION_sRGB,
                             nullptr);
        });
    return apply(
        [&](VipsImage** out) { return vips_extract_band(wrapped.get(), out, 0, "n", 3, nullptr); });
}

bool has_icc_profile(VipsImage* image) {
    return vips_image_get_typeof(image, VIPS_META_ICC_NAME) != 0;
}

// Above this reduction factor the 8-bit resampler of libvips drifts on flat areas by more
// than one level (two at 8 times, sixteen at 200 times): its rounded integer weights no longer
// add up to one. Photos that shrink-on-load has brought to 2...4 times stay on the fast path.
constexpr double MAX_INTEGER_FACTOR = 5.0;

// Lanczos-3 with the exact scales that give the target size. Images with alpha are scaled
// premultiplied so the colour of invisible pixels never bleeds into visible ones. Float
// results are rounded before the cast, which would truncate; 16-bit input is brought to
// 0...255 on the way.
Image scale_to_8_bit(Image image, PixelSize target) {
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
        image = apply([&](VipsImage** out) {
            return vips_linear1(image.get(), out, 255.0 / 65535.0, 0.0, nullptr);
        });
    else if (in_float)
        image = apply([&](VipsImage** out) {
            return vips_cast(image.get(), out, VIPS_FORMAT_FLOAT, nullptr);
        });
    if (resize) {
        if (alpha)
            image = apply([&](VipsImage** out) {
                return vips_premultiply(image.get(), out, "max_alpha", 255.0, nullptr);
            });
        // vips_reduce refuses factors above about 333; only there may vips_resize shrink by
        // whole blocks first. Everywhere else: pure Lanczos from the decoded pixels.
        const double gap = factor > 256 ? 2.0 : 0.0;
        image = apply([&](VipsImage** out) {
            return vips_resize(image.get(), out, double(target.width) / size.width, "vscale",
                               double(target.height) / size.height, "kernel", VIPS_KERNEL_LANCZOS3,
                               "gap", gap, nullptr);
        });
        if (alpha)
            image = apply([&](VipsImage** out) {
                return vips_unpremultiply(image.get(), out, "max_alpha", 255.0, nullptr);
            });
    }
    if (!in_float)
        return image;
    image = apply([&](VipsImage** out) {
        return vips_round(image.get(), out, VIPS_OPERATION_ROUND_RINT, nullptr);
    });
    image = apply(
        [&](VipsImage** out) { return vips_cast(image.get(), out, VIPS_FORMAT_UCHAR, nullptr); });
    return apply([&](VipsImage** out) {
        return vips_copy(image.get(), out, "interpretation", interpretation, nullptr);
    });
}

// Grey becomes three equal channels, and an opaque image gets a full alpha channel.
Image expand_to_rgba(Image image) {
    if (vips_image_get_bands(image.get()) < 3)
        image = apply([&](VipsImage** out) {
            return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
    if (!vips_image_hasalpha(image.get()))
        image = apply([&](VipsImage** out) {
            return vips_bandjoin_const1(image.get(), out, 255.0, nullptr);
        });
    return image;
}

RgbaImage write_to_memory(VipsImage* image) {
    std::size_t length = 0;
    const std::unique_ptr<void, decltype(&g_free)> data(vips_image_write_to_memory(image, &length),
                                                        &g_free);
    if (!data)
        fail_with_vips_error();
    RgbaImage result;
    result.size = {vips_image_get_width(image), vips_image_get_height(image)};
    const auto* bytes = static_cast<const std::uint8_t*>(data.get());
    result.pixels.assign(bytes, bytes + length);
    return result;
}

struct ThreadBuffersRelease {
    // libvips keeps scratch buffers per calling thread; the upload thread ends after this.
    ~ThreadBuffersRelease() { vips_thread_shutdown(); }
};

} // namespace

RgbaImage decode_scaled_rgba(const std::string& path, int max_size) {
    init_vips();
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        fail_read(path, errno);
    const Format format = sniff_format(file.get(), path);

    const std::lock_guard lock(vips_turn());
    const ThreadBuffersRelease release;
    vips_error_clear();
    clear_warnings();
    if (format == Format::Other)
        fail_unknown_format(path);

    QImage bmp_pixels;
    Image image;
    PixelSize target;
    if (format == Format::Bmp) {
        image = load_bmp(file.get(), path, bmp_pixels);
        target = target_size({bmp_pixels.width(), bmp_pixels.height()}, max_size);
    } else {
        image = load_with_vips(format, file.get(), 1);
        const PixelSize source{vips_image_get_width(image.get()),
                               vips_image_get_height(image.get())};
        check_pixel_count(source);
        target = target_size(source, max_size);
        // JPEG's DCT scaling is close enough to Lanczos when Lanczos still halves the rest;
        // libwebp's scaler needs a third.
        const int shrink = format == Format::Jpeg   ? load_shrink_factor(source, target, 2)
                           : format == Format::Webp ? load_shrink_factor(source, target, 3)
                                                    : 1;
        if (shrink > 1) {
            image.reset();
            image = load_with_vips(format, file.get(), shrink);
        }
    }

    bool profile = has_icc_profile(image.get());
    if (vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_CMYK) {
        // Print data: its own profile, or a generic press profile when it has none.
        image = apply([&](VipsImage** out) {
            return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, "input_profile",
                                      "cmyk", nullptr);
        });
        profile = false;
    }
    image = scale_to_8_bit(std::move(image), target);
    if (profile) {
        // Converting the small result gives the same colours as converting the photo first.
        image = apply([&](VipsImage** out) {
            return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, nullptr);
        });
    }
    image = expand_to_rgba(std::move(image));
    return write_to_memory(image.get());
}
