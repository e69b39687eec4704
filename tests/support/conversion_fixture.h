#pragma once

#include "support/private_temp_dir.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vips/vips.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// Image files for the tests of the conversion: the helper's decoders, the helper as a program and
// the upload side that starts it. Files are made in a folder of their own; every test sees the
// upload folders its conversions make, and only those (begin_test, end_test).
class ConversionFixture {
public:
    ConversionFixture();

    // A fresh private TMPDIR for the next test; end_test puts the old one back.
    void begin_test();
    void end_test();
    // The names of the folders made in the current test's TMPDIR.
    QStringList upload_dirs() const;
    QString temp_root() const;

    // The folder the files are made in, and a file's path there.
    QString source_dir() const;
    QString path(const QString& name) const;
    QString save_qimage(const QImage& image, const QString& name, const char* format,
                        int quality = -1);
    // Through libvips, which keeps what Qt drops (the colours of invisible pixels, metadata).
    QString save_vips(const QImage& image, const QString& name);
    QString save_bytes(const QString& name, const QByteArray& bytes);
    // Dark green and yellow halves along the longer side, in the format the name's suffix says.
    QString make_image(const QString& name, int width, int height);
    // A stand-in for korvelo_convert: a shell script, for what only the process's behaviour
    // decides (its run time, its exit, the order of runs).
    QString script(const QString& name, const QByteArray& body);

private:
    QTemporaryDir sources;
    std::unique_ptr<PrivateTempDir> upload_root;
};

namespace fixture {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using VipsPtr = std::unique_ptr<VipsImage, GObjectUnref>;

// Runs a libvips operation that makes one image; throws with libvips' message when it fails.
template <typename Operation> VipsPtr vips_do(Operation&& operation) {
    VipsImage* out = nullptr;
    if (operation(&out) != 0)
        throw std::runtime_error(vips_error_buffer());
    return VipsPtr(out);
}
// The image's pixels as a libvips image of 3 bands (opaque) or 4 (with alpha).
VipsPtr to_vips(const QImage& image);
void vips_save(VipsImage* image, const QString& path);

// The image as a file of the format the suffix names (".jpg", ".png", ".webp"), made by libvips:
// no Qt image plug-in is loaded for it.
QByteArray encoded(const QImage& image, const char* suffix);

std::string native(const QString& path);
QByteArray read_bytes(const QString& path);
bool write_bytes(const QString& path, const QByteArray& bytes);
void put_be(QByteArray& bytes, qsizetype at, quint32 value, int width);
void put_le(QByteArray& bytes, qsizetype at, quint32 value, int width);
quint32 crc32(QByteArrayView data);

QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32);
// Left half one colour, right half another: shows rotation, mirroring and bleeding.
QImage halves(int width, int height, QColor left, QColor right,
              QImage::Format format = QImage::Format_RGB32);
// Smooth gradients with some texture, like a photo.
QImage photo(int width, int height);

// Headers that declare what the test wants, with valid checksums and too little image data.
QByteArray png_header(quint32 width, quint32 height, int depth, int colour, bool interlaced);
// A BMP of size bytes in all: 24-bit, uncompressed (0) or RLE8 (1).
QByteArray bmp_header(qint32 width, qint32 height, int compression, int size);
QByteArray webp_header(quint32 width, quint32 height);
// The JPEG's first frame header (SOF0 or SOF2) gets the given size.
QByteArray with_jpeg_size(QByteArray jpeg, quint16 width, quint16 height);
// Qt writes BMP without alpha; this is the 32-bit BITMAPV4HEADER form with an alpha mask.
QByteArray bmp_with_alpha(int width, int height, QColor colour);

// Any BMP, for the tests of the helper's reader: Bmp(width, height, bits) with the fields set
// as the test needs, then bytes(). The info header has 40 bytes unless header() says otherwise
// (12, 64, 108, 124 ...); after it come after_header() (masks after a 40-byte header, the palette),
// gap() bytes and the pixel data, which starts where the file header says and is bmp_rows() of
// the size and depth unless pixels() gives other.
class Bmp {
public:
    Bmp(qint32 width, qint32 height, int bits = 24) : width(width), height(height), bits(bits) {}

    Bmp& header(int size) { return info_size = size, *this; }
    Bmp& compression(quint32 value) { return compression_ = value, *this; }
    Bmp& colours(quint32 used) { return colours_used = used, *this; }
    Bmp& planes(int count) { return planes_ = count, *this; }
    // Red, green, blue and alpha, in headers of 108 bytes and more.
    Bmp& masks(quint32 red, quint32 green, quint32 blue, quint32 alpha) {
        return masks_ = {red, green, blue, alpha}, *this;
    }
    Bmp& after_header(const QByteArray& bytes) { return after = bytes, *this; }
    Bmp& gap(int bytes) { return gap_ = bytes, *this; }
    Bmp& pixels(const QByteArray& bytes) { return pixels_ = bytes, *this; }

    QByteArray bytes() const;

private:
    qint32 width;
    qint32 height;
    int bits;
    int info_size = 40;
    quint32 compression_ = 0;
    quint32 colours_used = 0;
    int planes_ = 1;
    std::array<quint32, 4> masks_{};
    QByteArray after;
    int gap_ = 0;
    std::optional<QByteArray> pixels_;
};
// Rows of that many bits per pixel, padded as BMP pads them, filled with a pattern of all values.
QByteArray bmp_rows(int width, int height, int bits);

inline const QByteArray ONE_PIXEL_GIF =
    QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");

// A WebP file as the tests look at it: its features, its chunks and its pixels.
struct WebpFile {
    int width = 0;
    int height = 0;
    bool alpha = false;
    bool animation = false;
    QList<QByteArray> chunks; // four-character codes in file order
    quint8 vp8x_flags = 0;
    QByteArray rgba;

    QColor pixel(int x, int y) const;
};
WebpFile read_webp(const QString& path);

bool close_to(QColor actual, QColor expected, int tolerance);
QString describe(QColor colour);

} // namespace fixture
