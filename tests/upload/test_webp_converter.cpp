#include "support/private_temp_dir.h"
#include "upload/image_decoder.h"
#include "upload/webp_converter.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>
#include <QtEndian>

#include <vips/vips.h>
#include <webp/decode.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray ONE_PIXEL_GIF =
    QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using VipsPtr = std::unique_ptr<VipsImage, GObjectUnref>;

template <typename Operation> VipsPtr vips_do(Operation&& operation) {
    VipsImage* out = nullptr;
    if (operation(&out) != 0)
        throw std::runtime_error(vips_error_buffer());
    return VipsPtr(out);
}

// The QImage's pixels as a libvips image of 3 bands (opaque) or 4 (with alpha).
VipsPtr to_vips(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    VipsPtr wrapped(
        vips_image_new_from_memory_copy(rgba.constBits(), static_cast<size_t>(rgba.sizeInBytes()),
                                        rgba.width(), rgba.height(), 4, VIPS_FORMAT_UCHAR));
    if (image.hasAlphaChannel())
        return wrapped;
    return vips_do(
        [&](VipsImage** out) { return vips_extract_band(wrapped.get(), out, 0, "n", 3, nullptr); });
}

void vips_save(VipsImage* image, const QString& path) {
    if (vips_image_write_to_file(image, native(path).c_str(), nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
}

QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// Left half one colour, right half another: shows rotation, mirroring and bleeding.
QImage halves(int width, int height, QColor left, QColor right,
              QImage::Format format = QImage::Format_RGB32) {
    QImage image = filled(width, height, left, format);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x)
            image.setPixelColor(x, y, right);
    return image;
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 crc32(QByteArrayView data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be(QByteArray& bytes, qsizetype at, quint32 value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

void put_le32(QByteArray& bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Qt writes BMP without alpha; this is the 32-bit BITMAPV4HEADER form with an alpha mask.
QByteArray bmp_with_alpha(int width, int height, QColor colour) {
    QByteArray bytes(14 + 108, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    const quint32 pixel_bytes = 4u * width * height;
    put_le32(bytes, 2, 14 + 108 + pixel_bytes);
    put_le32(bytes, 10, 14 + 108);
    put_le32(bytes, 14, 108);
    put_le32(bytes, 18, width);
    put_le32(bytes, 22, height);
    bytes[26] = 1;  // planes
    bytes[28] = 32; // bits per pixel
    bytes[30] = 3;  // BI_BITFIELDS
    put_le32(bytes, 34, pixel_bytes);
    put_le32(bytes, 54, 0x00FF0000);
    put_le32(bytes, 58, 0x0000FF00);
    put_le32(bytes, 62, 0x000000FF);
    put_le32(bytes, 66, 0xFF000000);
    put_le32(bytes, 70, 0x73524742); // 'sRGB'
    const char bgra[4] = {static_cast<char>(colour.blue()), static_cast<char>(colour.green()),
                          static_cast<char>(colour.red()), static_cast<char>(colour.alpha())};
    for (int i = 0; i < width * height; ++i)
        bytes.append(bgra, 4);
    return bytes;
}

struct WebpFile {
    int width = 0;
    int height = 0;
    bool alpha = false;
    bool animation = false;
    QList<QByteArray> chunks; // four-character codes in file order
    quint8 vp8x_flags = 0;
    QByteArray rgba;

    QColor pixel(int x, int y) const {
        const auto* p = reinterpret_cast<const quint8*>(rgba.constData()) + 4 * (y * width + x);
        return QColor(p[0], p[1], p[2], p[3]);
    }
};

WebpFile read_webp(const QString& path) {
    const QByteArray bytes = read_bytes(path);
    WebpFile file;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, static_cast<size_t>(bytes.size()), &features) != VP8_STATUS_OK)
        return file;
    file.alpha = features.has_alpha != 0;
    file.animation = features.has_animation != 0;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray fourcc = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        file.chunks.append(fourcc);
        if (fourcc == "VP8X" && at + 8 < bytes.size())
            file.vp8x_flags = static_cast<quint8>(bytes[at + 8]);
        at += 8 + size + (size & 1);
    }
    uint8_t* pixels =
        WebPDecodeRGBA(data, static_cast<size_t>(bytes.size()), &file.width, &file.height);
    if (pixels != nullptr) {
        file.rgba = QByteArray(reinterpret_cast<const char*>(pixels), 4 * file.width * file.height);
        WebPFree(pixels);
    }
    return file;
}

bool close_to(QColor actual, QColor expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

QColor rgba_pixel(const RgbaImage& image, int x, int y) {
    const std::uint8_t* p = image.pixels.data() + 4 * (y * image.size.width + x);
    return QColor(p[0], p[1], p[2], p[3]);
}

QString describe(QColor colour) {
    return u"(%1, %2, %3, %4)"_s.arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace

class TestWebpConverter : public QObject {
    Q_OBJECT

private:
    QTemporaryDir sources;
    std::unique_ptr<PrivateTempDir> upload_root;

    QString source(const QString& name) const { return sources.filePath(name); }

    QStringList upload_dirs() const { return upload_root->dirs(); }

    QString save_qimage(const QImage& image, const QString& name, const char* format) {
        const QString path = source(name);
        if (!image.save(path, format))
            qFatal("cannot write fixture %s", qPrintable(name));
        return path;
    }

    QString save_vips(const QImage& image, const QString& name) {
        const QString path = source(name);
        vips_save(to_vips(image).get(), path);
        return path;
    }

    // Dark green and yellow halves along the longer side, in the format the name's suffix says.
    QString make_image(const QString& name, int width, int height) {
        const QImage image = width >= height ? halves(width, height, Qt::darkGreen, Qt::yellow)
                                             : halves(height, width, Qt::darkGreen, Qt::yellow)
                                                   .transformed(QTransform(0, 1, 1, 0, 0, 0));
        if (name.endsWith(u".bmp"_s))
            return save_qimage(image, name, "BMP");
        return save_vips(image, name);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(sources.isValid());
        QVERIFY(VIPS_INIT("test_webp_converter") == 0);
    }

    // Each test sees the upload directories it made, and only those.
    void init() {
        upload_root = std::make_unique<PrivateTempDir>();
        QVERIFY(upload_root->is_valid());
    }

    void cleanup() { upload_root.reset(); }

    void targetSize_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("max_size");
        QTest::addColumn<int>("expected_width");
        QTest::addColumn<int>("expected_height");
        QTest::newRow("landscape") << 4000 << 3000 << 800 << 800 << 600;
        QTest::newRow("portrait") << 3000 << 4000 << 800 << 600 << 800;
        QTest::newRow("exactly the limit is kept") << 800 << 800 << 800 << 800 << 800;
        QTest::newRow("smaller is never enlarged") << 640 << 20 << 800 << 640 << 20;
        QTest::newRow("one pixel too large") << 801 << 801 << 800 << 800 << 800;
        QTest::newRow("only the short side fits") << 1000 << 100 << 800 << 800 << 80;
        QTest::newRow("strip keeps one pixel") << 10000 << 5 << 800 << 800 << 1;
        QTest::newRow("tall strip") << 5 << 10000 << 800 << 1 << 800;
        QTest::newRow("rounds down below half") << 1999 << 1000 << 800 << 800 << 400;
        QTest::newRow("rounds half up") << 1600 << 1001 << 800 << 800 << 501;
        QTest::newRow("rounds up above half") << 1000 << 999 << 800 << 800 << 799;
        QTest::newRow("never zero") << 100000 << 1 << 800 << 800 << 1;
        QTest::newRow("no overflow") << 2000000000 << 1999999999 << 16383 << 16383 << 16383;
        QTest::newRow("max size 1") << 3 << 2 << 1 << 1 << 1;
    }

    void targetSize() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, max_size);
        QFETCH(int, expected_width);
        QFETCH(int, expected_height);
        const PixelSize size = target_size({width, height}, max_size);
        QCOMPARE(size.width, expected_width);
        QCOMPARE(size.height, expected_height);
    }

    void loadShrinkFactor_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("max_size");
        QTest::addColumn<int>("min_remaining");
        QTest::addColumn<int>("expected");
        QTest::newRow("16 MP photo halves") << 5120 << 3200 << 800 << 2 << 2;
        QTest::newRow("65 MP photo quarters") << 10240 << 6400 << 800 << 2 << 4;
        QTest::newRow("eighth when both sides divide") << 1600 << 1200 << 100 << 2 << 8;
        QTest::newRow("odd width: no partial column") << 4001 << 3000 << 800 << 2 << 1;
        QTest::newRow("odd height: falls back to 2") << 4000 << 3004 << 800 << 2 << 2;
        QTest::newRow("less than twice left") << 3000 << 2000 << 800 << 2 << 1;
        QTest::newRow("webp needs three times") << 2400 << 1800 << 400 << 3 << 2;
        QTest::newRow("webp with less than three") << 2000 << 1500 << 400 << 3 << 1;
        QTest::newRow("strip") << 10000 << 5 << 800 << 2 << 1;
        QTest::newRow("fits already") << 800 << 600 << 800 << 2 << 1;
    }

    void loadShrinkFactor() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, max_size);
        QFETCH(int, min_remaining);
        QFETCH(int, expected);
        const PixelSize source{width, height};
        QCOMPARE(load_shrink_factor(source, target_size(source, max_size), min_remaining),
                 expected);
    }

    void webpFileName_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("last suffix only") << u"Urlaub.2024.jpg"_s << u"Urlaub.2024.webp"_s;
        QTest::newRow("upper case suffix") << u"Foto.PNG"_s << u"Foto.webp"_s;
        QTest::newRow("webp keeps its name") << u"bild.webp"_s << u"bild.webp"_s;
        QTest::newRow("no suffix") << u"scan"_s << u"scan.webp"_s;
        QTest::newRow("leading dot is no suffix") << u".bild"_s << u".bild.webp"_s;
        QTest::newRow("leading dots and suffix") << u"..bild.bmp"_s << u"..bild.webp"_s;
        QTest::newRow("umlauts and spaces") << u"Grüße vom Meer.jpeg"_s << u"Grüße vom Meer.webp"_s;
    }

    void webpFileName() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(webp_file_name(source.toStdString())), expected);
    }

    void convertsToTargetSize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("max_size");
        QTest::addColumn<int>("expected_width");
        QTest::addColumn<int>("expected_height");
        QTest::newRow("4000x3000 jpeg") << u"Bild.jpg"_s << 4000 << 3000 << 800 << 800 << 600;
        QTest::newRow("3000x4000 png") << u"Bild.png"_s << 3000 << 4000 << 800 << 600 << 800;
        QTest::newRow("800x800 kept") << u"Bild.jpg"_s << 800 << 800 << 800 << 800 << 800;
        QTest::newRow("smaller kept") << u"Bild.png"_s << 300 << 200 << 800 << 300 << 200;
        QTest::newRow("10000x5 strip") << u"Bild.jpg"_s << 10000 << 5 << 800 << 800 << 1;
        QTest::newRow("5x10000 strip") << u"Bild.png"_s << 5 << 10000 << 800 << 1 << 800;
        QTest::newRow("webp rounded") << u"Bild.webp"_s << 801 << 601 << 800 << 800 << 600;
        QTest::newRow("bmp") << u"Bild.bmp"_s << 1000 << 500 << 800 << 800 << 400;
        QTest::newRow("jpeg shrunk while loading")
            << u"Bild.jpg"_s << 1600 << 1200 << 100 << 100 << 75;
        QTest::newRow("webp scaled while loading")
            << u"Bild.webp"_s << 1200 << 900 << 100 << 100 << 75;
        QTest::newRow("factor beyond a plain reduction")
            << u"Bild.png"_s << 3000 << 10 << 5 << 5 << 1;
    }

    void convertsToTargetSize() {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, max_size);
        QFETCH(int, expected_width);
        QFETCH(int, expected_height);
        const QString path = make_image(name, width, height);

        const QString webp = QFile::decodeName(convert_to_webp(native(path), max_size).c_str());

        const QFileInfo info(webp);
        QCOMPARE(info.fileName(), u"Bild.webp"_s);
        QCOMPARE(info.absolutePath(), QDir(upload_root->path()).filePath(upload_dirs().value(0)));
        QVERIFY(upload_dirs().value(0).startsWith(u"korvelo_gui_upload_"_s));
        const WebpFile file = read_webp(webp);
        QCOMPARE(file.width, expected_width);
        QCOMPARE(file.height, expected_height);
        QVERIFY(!file.animation);
        QVERIFY2(file.chunks.contains("VP8 "), "lossy");
        // The two halves stay where they were (a few pixels are all ringing and chroma).
        if (std::max(file.width, file.height) >= 16) {
            QVERIFY(close_to(file.pixel(0, 0), QColor(Qt::darkGreen), 12));
            QVERIFY(close_to(file.pixel(file.width - 1, file.height - 1), QColor(Qt::yellow), 12));
        }
    }

    void decodesToStraightRgba_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QColor>("expected");
        QTest::addColumn<int>("tolerance");

        QImage palette(8, 8, QImage::Format_Indexed8);
        palette.setColorTable({qRgba(200, 40, 10, 255), qRgba(0, 0, 255, 128)});
        palette.fill(1);
        QTest::newRow("palette with translucent entry")
            << save_qimage(palette, u"palette.png"_s, "PNG") << QColor(0, 0, 255, 128) << 0;

        QTest::newRow("grey") << save_qimage(
                                     filled(8, 8, QColor(100, 100, 100), QImage::Format_Grayscale8),
                                     u"grey.png"_s, "PNG")
                              << QColor(100, 100, 100, 255) << 0;

        QImage grey16(8, 8, QImage::Format_Grayscale16);
        grey16.fill(QColor::fromRgba64(0xFF00, 0xFF00, 0xFF00));
        QTest::newRow("16-bit grey is rounded, not truncated")
            << save_qimage(grey16, u"grey16.png"_s, "PNG") << QColor(254, 254, 254, 255) << 0;

        // 25900 / 257 = 100.78 and 0x4000 / 257 = 63.75: truncation would give 100 and 63.
        QImage rgb16(8, 8, QImage::Format_RGBA64);
        rgb16.fill(QColor::fromRgba64(0xFF00, 25900, 0x0000, 0x4000));
        QTest::newRow("16-bit with alpha")
            << save_qimage(rgb16, u"rgba16.png"_s, "PNG") << QColor(254, 101, 0, 64) << 0;

        const VipsPtr grey = to_vips(filled(8, 8, QColor(60, 60, 60, 200), QImage::Format_ARGB32));
        const VipsPtr grey_alpha = vips_do([&](VipsImage** out) {
            VipsImage* bands[2] = {nullptr, nullptr};
            vips_extract_band(grey.get(), &bands[0], 0, nullptr);
            vips_extract_band(grey.get(), &bands[1], 3, nullptr);
            const int result = vips_bandjoin(bands, out, 2, nullptr);
            g_object_unref(bands[0]);
            g_object_unref(bands[1]);
            return result;
        });
        vips_save(grey_alpha.get(), source(u"grey_alpha.png"_s));
        QTest::newRow("grey with alpha")
            << source(u"grey_alpha.png"_s) << QColor(60, 60, 60, 200) << 0;

        QTest::newRow("bmp") << save_qimage(filled(8, 8, QColor(10, 20, 30)), u"rgb.bmp"_s, "BMP")
                             << QColor(10, 20, 30, 255) << 0;
        write_bytes(source(u"argb.bmp"_s), bmp_with_alpha(8, 8, QColor(10, 20, 30, 40)));
        QTest::newRow("bmp with alpha") << source(u"argb.bmp"_s) << QColor(10, 20, 30, 40) << 0;

        // Paper white without any profile: must not come out as transparent black.
        const VipsPtr cmyk = vips_do([&](VipsImage** out) {
            VipsImage* black = nullptr;
            vips_black(&black, 8, 8, "bands", 4, nullptr);
            const int result =
                vips_copy(black, out, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr);
            g_object_unref(black);
            return result;
        });
        vips_save(cmyk.get(), source(u"cmyk.jpg"_s));
        QTest::newRow("cmyk jpeg") << source(u"cmyk.jpg"_s) << QColor(255, 255, 255, 255) << 2;
    }

    void decodesToStraightRgba() {
        QFETCH(QString, path);
        QFETCH(QColor, expected);
        QFETCH(int, tolerance);
        const RgbaImage image = decode_scaled_rgba(native(path), 800);
        QCOMPARE(image.size.width, 8);
        QCOMPARE(image.size.height, 8);
        QCOMPARE(image.pixels.size(), std::size_t{8 * 8 * 4});
        const QColor actual = rgba_pixel(image, 3, 3);
        QVERIFY2(close_to(actual, expected, tolerance), qPrintable(describe(actual)));
    }

    void flatColourStaysFlatAtAnyFactor_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("max_size");
        QTest::newRow("photo-like 3.2 times") << 2560 << 1600 << 800;
        QTest::newRow("8 times") << 1600 << 1000 << 200;
        QTest::newRow("200 times") << 1600 << 1600 << 8;
        QTest::newRow("beyond a plain reduction") << 3000 << 30 << 10;
    }

    void flatColourStaysFlatAtAnyFactor() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, max_size);
        const QColor colour(200, 100, 50);
        const QString path = save_qimage(filled(width, height, colour), u"flat.png"_s, "PNG");
        const RgbaImage image = decode_scaled_rgba(native(path), max_size);
        for (int y = 0; y < image.size.height; ++y)
            for (int x = 0; x < image.size.width; ++x)
                if (!close_to(rgba_pixel(image, x, y), colour, 1))
                    QFAIL(qPrintable(
                        u"(%1, %2) is %3"_s.arg(x).arg(y).arg(describe(rgba_pixel(image, x, y)))));
    }

    void embeddedProfileIsConvertedToSrgb() {
        // Display P3 reaches further into red than sRGB: the same numbers mean a more
        // saturated red, which sRGB can only express with a higher red and lower green/blue.
        QImage p3 = filled(8, 8, QColor(200, 60, 60));
        p3.setColorSpace(QColorSpace::DisplayP3);
        const RgbaImage image =
            decode_scaled_rgba(native(save_qimage(p3, u"p3.png"_s, "PNG")), 800);
        const QColor actual = rgba_pixel(image, 3, 3);
        QVERIFY2(actual.red() >= 210 && actual.green() <= 50 && actual.blue() <= 55,
                 qPrintable(describe(actual)));
    }

    void transparentPixelsDoNotBleedColour() {
        // Opaque blue-grey beside fully transparent red: scaled without premultiplied alpha,
        // the edge turns reddish. Qt would write the invisible pixels black; libvips keeps
        // their red.
        const QColor visible(40, 90, 160, 255);
        const QString path = save_vips(
            halves(64, 32, visible, QColor(255, 0, 0, 0), QImage::Format_ARGB32), u"edge.png"_s);
        const RgbaImage image = decode_scaled_rgba(native(path), 16);
        QCOMPARE(image.size.width, 16);
        bool partial = false;
        for (int y = 0; y < image.size.height; ++y) {
            for (int x = 0; x < image.size.width; ++x) {
                QColor pixel = rgba_pixel(image, x, y);
                if (pixel.alpha() == 0)
                    continue;
                partial = partial || pixel.alpha() < 255;
                pixel.setAlpha(255);
                QVERIFY2(close_to(pixel, visible, 1),
                         qPrintable(u"(%1, %2) is %3"_s.arg(x).arg(y).arg(describe(pixel))));
            }
        }
        QVERIFY2(partial, "the edge is blended");

        const WebpFile file =
            read_webp(QFile::decodeName(convert_to_webp(native(path), 16).c_str()));
        QVERIFY(file.alpha);
        QCOMPARE(file.pixel(0, 4).alpha(), 255);
        QCOMPARE(file.pixel(15, 4).alpha(), 0);
    }

    void animatedWebpGivesStillFirstFrame() {
        const VipsPtr red = to_vips(filled(64, 48, Qt::red));
        const VipsPtr blue = to_vips(filled(64, 48, Qt::blue));
        const VipsPtr strip = vips_do([&](VipsImage** out) {
            VipsImage* frames[2] = {red.get(), blue.get()};
            return vips_arrayjoin(frames, out, 2, "across", 1, nullptr);
        });
        vips_image_set_int(strip.get(), "page-height", 48);
        const int delays[2] = {100, 100};
        vips_image_set_array_int(strip.get(), "delay", delays, 2);
        const QString path = source(u"anim.webp"_s);
        vips_save(strip.get(), path);
        QVERIFY2(read_webp(path).animation, "the fixture is animated");

        const WebpFile file = read_webp(QFile::decodeName(convert_to_webp(native(path)).c_str()));
        QVERIFY(!file.animation);
        QVERIFY(!file.chunks.contains("ANIM") && !file.chunks.contains("ANMF"));
        QCOMPARE(file.width, 64);
        QCOMPARE(file.height, 48);
        QVERIFY2(close_to(file.pixel(32, 24), QColor(Qt::red), 8),
                 qPrintable(describe(file.pixel(32, 24))));
    }

    void outputCarriesNoMetadata() {
        // EXIF orientation 6 asks viewers to turn the picture a quarter clockwise: the WebP,
        // which keeps no metadata, is turned instead.
        const VipsPtr image = to_vips(halves(40, 20, Qt::red, Qt::blue));
        vips_image_set_int(image.get(), "orientation", 6);
        const QByteArray xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>Ort</x:xmpmeta>";
        vips_image_set_blob_copy(image.get(), "xmp-data", xmp.constData(),
                                 static_cast<size_t>(xmp.size()));
        VipsBlob* profile = nullptr;
        QVERIFY(vips_profile_load("srgb", &profile, nullptr) == 0);
        size_t profile_size = 0;
        const void* profile_data = vips_blob_get(profile, &profile_size);
        vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, profile_data, profile_size);
        vips_area_unref(reinterpret_cast<VipsArea*>(profile));
        const QString path = source(u"meta.jpg"_s);
        vips_save(image.get(), path);
        const QByteArray jpeg = read_bytes(path);
        QVERIFY(jpeg.contains("Exif") && jpeg.contains("ICC_PROFILE") && jpeg.contains("xmpmeta"));

        const WebpFile file = read_webp(QFile::decodeName(convert_to_webp(native(path)).c_str()));
        QCOMPARE(file.width, 20);
        QCOMPARE(file.height, 40);
        QVERIFY(close_to(file.pixel(10, 5), QColor(Qt::red), 12));
        QVERIFY(close_to(file.pixel(10, 34), QColor(Qt::blue), 12));
        for (const char* chunk : {"EXIF", "XMP ", "ICCP"})
            QVERIFY2(!file.chunks.contains(chunk), chunk);
        // VP8X flags: ICC 0x20, EXIF 0x08, XMP 0x04.
        QCOMPARE(file.vp8x_flags & 0x2C, 0);
    }

    void photosAreTurnedUprightByTheirOrientation_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("max_size");
        for (int orientation = 1; orientation <= 8; ++orientation)
            QTest::addRow("orientation %d", orientation) << orientation << 800;
        QTest::newRow("orientation 6, scaled") << 6 << 24;
        QTest::newRow("orientation 7, scaled") << 7 << 24;
    }

    void photosAreTurnedUprightByTheirOrientation() {
        QFETCH(int, orientation);
        QFETCH(int, max_size);
        // Four quadrants of their own colour show every turn and every mirror.
        QImage stored = halves(48, 32, Qt::red, Qt::green);
        for (int y = 16; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                stored.setPixelColor(x, y, x < 24 ? QColor(Qt::blue) : QColor(Qt::yellow));
        const VipsPtr image = to_vips(stored);
        vips_image_set_int(image.get(), "orientation", orientation);
        const QString path = source(u"lage%1.jpg"_s.arg(orientation));
        vips_save(image.get(), path);

        // What an image viewer shows: Qt's own reader applies the orientation.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QImage upright = reader.read();
        QCOMPARE(upright.size(), orientation >= 5 ? QSize(32, 48) : QSize(48, 32));
        const PixelSize expected = target_size({upright.width(), upright.height()}, max_size);
        upright = upright.scaled(expected.width, expected.height);

        const WebpFile file =
            read_webp(QFile::decodeName(convert_to_webp(native(path), max_size).c_str()));
        QCOMPARE(QSize(file.width, file.height), upright.size());
        for (const auto& [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
            const int x = file.width * fx / 4;
            const int y = file.height * fy / 4;
            QVERIFY2(close_to(file.pixel(x, y), upright.pixelColor(x, y), 24),
                     qPrintable(u"(%1, %2) is %3, expected %4"_s.arg(x).arg(y).arg(
                         describe(file.pixel(x, y)), describe(upright.pixelColor(x, y)))));
        }
    }

    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");

        const QString text = source(u"notiz.png"_s);
        write_bytes(text, "Das ist kein Bild.\n");
        const QString unknown = u"Das Dateiformat wird nicht unterstützt: %1\n"
                                u"VipsForeignLoad: \"%1\" is not a known file format"_s;
        QTest::newRow("text file named .png") << text << unknown.arg(text);

        const QString gif = source(u"animation.png"_s);
        write_bytes(gif, ONE_PIXEL_GIF);
        QTest::newRow("gif is not on the allow-list") << gif << unknown.arg(gif);

        QByteArray png = read_bytes(save_qimage(filled(8, 8, Qt::red), u"bomb.png"_s, "PNG"));
        put_be(png, 16, 20000, 4);
        put_be(png, 20, 20000, 4);
        put_be(png, 29, crc32(QByteArrayView(png).sliced(12, 17)), 4);
        write_bytes(source(u"bomb.png"_s), png);
        const QString too_large = u"Das Bild ist zu groß: %1 × %2 Pixel. "
                                  "Erlaubt sind höchstens 200 Megapixel."_s;
        QTest::newRow("png claiming 400 megapixels")
            << source(u"bomb.png"_s) << too_large.arg(20000).arg(20000);

        QByteArray jpeg = read_bytes(make_image(u"bomb.jpg"_s, 16, 16));
        const qsizetype sof = jpeg.indexOf("\xFF\xC0");
        QVERIFY(sof > 0);
        put_be(jpeg, sof + 5, 60000, 2);
        put_be(jpeg, sof + 7, 50000, 2);
        write_bytes(source(u"bomb.jpg"_s), jpeg);
        QTest::newRow("jpeg claiming 3 gigapixels")
            << source(u"bomb.jpg"_s) << too_large.arg(50000).arg(60000);

        QByteArray bmp = read_bytes(make_image(u"bomb.bmp"_s, 16, 16));
        put_le32(bmp, 18, 16000);
        put_le32(bmp, 22, 16000);
        write_bytes(source(u"bomb.bmp"_s), bmp);
        QTest::newRow("bmp claiming 256 megapixels")
            << source(u"bomb.bmp"_s) << too_large.arg(16000).arg(16000);

        QByteArray broken = read_bytes(source(u"bomb.png"_s));
        put_be(broken, 29, 0, 4);
        write_bytes(source(u"broken.png"_s), broken);
        QTest::newRow("damaged png reports the decoder's words")
            << source(u"broken.png"_s)
            << u"Das Bild konnte nicht gelesen werden: %1\nIHDR: CRC error"_s.arg(
                   source(u"broken.png"_s));

        QTest::newRow("missing file")
            << source(u"fehlt.jpg"_s) << u"Bild nicht gefunden: "_s + source(u"fehlt.jpg"_s);
    }

    void failures() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        try {
            convert_to_webp(native(path));
            QFAIL("no error");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
        // Nothing of a failed conversion stays behind, not even an empty directory.
        QCOMPARE(upload_dirs(), QStringList());
    }

    void libvipsDecodesNothingButJpegPngAndWebp() {
        const QString tiff = source(u"scan.tif"_s);
        vips_save(to_vips(filled(8, 8, Qt::red)).get(), tiff);
        const QString png = make_image(u"erlaubt.png"_s, 8, 8);
        decode_scaled_rgba(native(png), 800);

        const QString gif = source(u"pixel.gif"_s);
        write_bytes(gif, ONE_PIXEL_GIF);
        for (const QString& path : {tiff, gif}) {
            VipsImage* image = vips_image_new_from_file(native(path).c_str(), nullptr);
            QVERIFY2(image == nullptr, qPrintable(path));
            vips_error_clear();
        }
        VipsImage* allowed = vips_image_new_from_file(native(png).c_str(), nullptr);
        QVERIFY(allowed != nullptr);
        g_object_unref(allowed);
    }

    void concurrentDecodingsKeepTheirOwnMessages() {
        // libvips has one error buffer per process: a decoding on another thread must
        // neither clear nor add to the message of a failing one.
        const QString first = source(u"erste.png"_s);
        const QString second = source(u"zweite.png"_s);
        write_bytes(first, "kein Bild");
        write_bytes(second, ONE_PIXEL_GIF);
        QStringList wrong;
        std::mutex wrong_mutex;
        const auto fail_repeatedly = [&](const QString& path) {
            const QString expected =
                u"Das Dateiformat wird nicht unterstützt: %1\n"
                u"VipsForeignLoad: \"%1\" is not a known file format"_s.arg(path);
            for (int i = 0; i < 100; ++i) {
                try {
                    decode_scaled_rgba(native(path), 800);
                } catch (const std::runtime_error& error) {
                    if (QString::fromUtf8(error.what()) == expected)
                        continue;
                    const std::lock_guard lock(wrong_mutex);
                    wrong.append(QString::fromUtf8(error.what()));
                }
            }
        };
        std::thread one(fail_repeatedly, first);
        std::thread other(fail_repeatedly, second);
        const RgbaImage decoded =
            decode_scaled_rgba(native(make_image(u"parallel.jpg"_s, 64, 48)), 800);
        one.join();
        other.join();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"\n---\n"_s)));
        QCOMPARE(decoded.size.width, 64);
    }

    void eachConversionGetsItsOwnPrivateDirectory() {
        const std::string path = native(make_image(u"Urlaub.2024.jpg"_s, 64, 48));
        const QString first = QFile::decodeName(convert_to_webp(path).c_str());
        const QString second = QFile::decodeName(convert_to_webp(path).c_str());

        QCOMPARE(upload_dirs().size(), 2);
        QVERIFY(QFileInfo(first).absolutePath() != QFileInfo(second).absolutePath());
        for (const QString& webp : {first, second}) {
            QCOMPARE(QFileInfo(webp).fileName(), u"Urlaub.2024.webp"_s);
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(QFileInfo(webp).absolutePath()).constData(), &info),
                     0);
            QCOMPARE(info.st_mode & 07777, mode_t{0700});
            QCOMPARE(QDir(QFileInfo(webp).absolutePath()).entryList(QDir::Files),
                     QStringList{u"Urlaub.2024.webp"_s});
        }
    }

    void removeUploadDirRemovesOnlyUploadDirectories() {
        const std::string webp = convert_to_webp(native(make_image(u"weg.png"_s, 16, 16)));
        QVERIFY(remove_upload_dir(webp));
        QVERIFY(upload_dirs().isEmpty());

        QVERIFY(QDir(upload_root->path()).mkdir(u"fremd"_s));
        const QString foreign = upload_root->file_path(u"fremd/bild.webp"_s);
        write_bytes(foreign, "RIFF");
        QVERIFY(!remove_upload_dir(native(foreign)));
        QVERIFY(QFileInfo::exists(foreign));

        const QString kept =
            QFile::decodeName(convert_to_webp(native(make_image(u"bleibt.png"_s, 16, 16))).c_str());
        const QString other = QFileInfo(kept).absolutePath() + u"/anderes.txt"_s;
        write_bytes(other, "x");
        QVERIFY(!remove_upload_dir(native(kept)));
        QVERIFY(QFileInfo::exists(other));
    }
};

QTEST_GUILESS_MAIN(TestWebpConverter)
#include "test_webp_converter.moc"
