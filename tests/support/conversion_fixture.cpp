/*
 * Builds the images, files and raw headers the conversion tests use as input, and reads WebP
 * results back for comparison. Drawn images go through Qt or libvips to be encoded, while the
 * header builders lay out bytes by hand with put_be and put_le, so they can declare sizes that no
 * encoder would write. ConversionFixture puts such data into one folder that lasts as long as the
 * fixture, and gives each test a separate temporary root between begin_test and end_test. Setup
 * problems mostly end the run through qFatal; failures inside libvips are thrown as exceptions.
 */
#include "conversion_fixture.h"

#include <QDir>
#include <QFile>
#include <QTransform>
#include <QtEndian>

#include <webp/decode.h>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace fixture {

// RGBA8888 fixes the byte order to red, green, blue, alpha on any machine, and at 4 bytes a pixel
// its rows have no padding, which is the tight layout libvips expects. The pixels are copied
// because rgba is gone when the function returns.
VipsPtr to_vips(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    VipsPtr wrapped(
        vips_image_new_from_memory_copy(rgba.constBits(), static_cast<size_t>(rgba.sizeInBytes()),
                                        rgba.width(), rgba.height(), 4, VIPS_FORMAT_UCHAR));
    if (image.hasAlphaChannel())
        return wrapped;
    // Keeps bands 0 to 2 and drops the alpha band, so opaque images are saved without one. The
    // result holds its own reference to its input, so wrapped can be released on return.
    return vips_do(
        [&](VipsImage** out) { return vips_extract_band(wrapped.get(), out, 0, "n", 3, nullptr); });
}

void vips_save(VipsImage* image, const QString& path) {
    if (vips_image_write_to_file(image, native(path).c_str(), nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
}

QByteArray encoded(const QImage& image, const char* suffix) {
    // Started here as well because this function can be used without a ConversionFixture; starting
    // libvips again does no harm.
    if (VIPS_INIT("korvelo_tests") != 0)
        throw std::runtime_error("libvips did not start");
    const VipsPtr vips = to_vips(image);
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_image_write_to_buffer(vips.get(), suffix, &buffer, &length, nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    // The constructor copies the bytes, so the buffer, which GLib allocated and g_free has to
    // release, can go right after.
    const QByteArray bytes(static_cast<const char*>(buffer), qsizetype(length));
    g_free(buffer);
    return bytes;
}

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes the lowest width bytes of value, highest first: 13 in 4 bytes is 00 00 00 0D. The array
// must already reach to at + width, and width may be at most 4, since value has 32 bits.
void put_be(QByteArray& bytes, qsizetype at, quint32 value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

// The same with the lowest byte first: 54 in 4 bytes is 36 00 00 00. Negative numbers cast to
// quint32 come out in two's complement, so -2 is FE FF FF FF.
void put_le(QByteArray& bytes, qsizetype at, quint32 value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

quint32 crc32(QByteArrayView data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= static_cast<quint8>(byte);
        // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied exactly for set bits without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QImage filled(int width, int height, QColor colour, QImage::Format format) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// The right half starts at width / 2 rounded down: of 5 columns, 2 are left and 3 right. A width
// of 1 shows the right colour alone.
QImage halves(int width, int height, QColor left, QColor right, QImage::Format format) {
    QImage image = filled(width, height, left, format);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x)
            image.setPixelColor(x, y, right);
    return image;
}

QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * y) % 256));
    return image;
}

// ihdr starts with the 4-byte chunk type, so each field sits 4 bytes later than in the chunk's
// data: width at 4, height at 8, depth at 12. The checksum covers type and data, while the length
// of 13 counts the data alone.
QByteArray png_header(quint32 width, quint32 height, int depth, int colour, bool interlaced) {
    QByteArray ihdr("IHDR");
    ihdr.append(13, '\0');
    put_be(ihdr, 4, width, 4);
    put_be(ihdr, 8, height, 4);
    ihdr[12] = static_cast<char>(depth);
    ihdr[13] = static_cast<char>(colour);
    ihdr[16] = interlaced ? 1 : 0;
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    QByteArray length(4, '\0');
    put_be(length, 0, 13, 4);
    QByteArray crc(4, '\0');
    put_be(crc, 0, crc32(ihdr), 4);
    png += length + ihdr + crc;
    // qCompress puts a 4-byte length before the zlib stream; PNG wants the bare stream, so mid(4)
    // cuts it off.
    const QByteArray idat = QByteArray("IDAT") + qCompress(QByteArray(64, '\0')).mid(4);
    put_be(length, 0, static_cast<quint32>(idat.size() - 4), 4);
    put_be(crc, 0, crc32(idat), 4);
    return png + length + idat + crc;
}

// The pixel offset of 54 is the file header's 14 bytes plus the info header's 40, so size should
// be at least 54 to hold both. A negative height is stored as such and means rows from top to
// bottom.
QByteArray bmp_header(qint32 width, qint32 height, int compression, int size) {
    QByteArray bmp(size, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    put_le(bmp, 2, static_cast<quint32>(size), 4);
    put_le(bmp, 10, 54, 4);
    put_le(bmp, 14, 40, 4);
    put_le(bmp, 18, static_cast<quint32>(width), 4);
    put_le(bmp, 22, static_cast<quint32>(height), 4);
    put_le(bmp, 26, 1, 2);
    put_le(bmp, 28, compression == 1 ? 8 : 24, 2);
    put_le(bmp, 30, static_cast<quint32>(compression), 4);
    return bmp;
}

QByteArray webp_header(quint32 width, quint32 height) {
    // The length is given because the literal contains zero bytes. The 10 bytes appended next are
    // the VP8X payload: flags and reserved bytes at 20, then width and height, each stored less
    // one in 3 bytes. A width of 1 is thus stored as 0, and the RIFF size is 30 - 8 = 22.
    QByteArray webp("RIFF\0\0\0\0WEBPVP8X\x0A\0\0\0", 20);
    webp.append(10, '\0');
    put_le(webp, 4, static_cast<quint32>(webp.size() - 8), 4);
    put_le(webp, 24, width - 1, 3);
    put_le(webp, 27, height - 1, 3);
    return webp;
}

QByteArray with_jpeg_size(QByteArray jpeg, quint16 width, quint16 height) {
    qsizetype sof = jpeg.indexOf("\xFF\xC0");
    if (sof < 0)
        sof = jpeg.indexOf("\xFF\xC2");
    if (sof < 0)
        qFatal("no frame header");
    // After the 2-byte marker come a 2-byte length and 1 byte of precision, so the height is at 5
    // and the width, which follows it, at 7.
    put_be(jpeg, sof + 5, height, 2);
    put_be(jpeg, sof + 7, width, 2);
    return jpeg;
}

QByteArray bmp_with_alpha(int width, int height, QColor colour) {
    QByteArray bytes(14 + 108, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    const quint32 pixel_bytes = 4u * width * height;
    put_le(bytes, 2, 14 + 108 + pixel_bytes, 4);
    put_le(bytes, 10, 14 + 108, 4);
    put_le(bytes, 14, 108, 4);
    put_le(bytes, 18, width, 4);
    put_le(bytes, 22, height, 4);
    bytes[26] = 1;  // planes
    bytes[28] = 32; // bits per pixel
    bytes[30] = 3;  // BI_BITFIELDS
    put_le(bytes, 34, pixel_bytes, 4);
    // The masks for red, green, blue and alpha. Stored with the lowest byte first, they put blue
    // at byte 0 of a pixel and alpha at byte 3, which is the order bgra is filled in below.
    put_le(bytes, 54, 0x00FF0000, 4);
    put_le(bytes, 58, 0x0000FF00, 4);
    put_le(bytes, 62, 0x000000FF, 4);
    put_le(bytes, 66, 0xFF000000, 4);
    put_le(bytes, 70, 0x73524742, 4); // 'sRGB'
    const char bgra[4] = {static_cast<char>(colour.blue()), static_cast<char>(colour.green()),
                          static_cast<char>(colour.red()), static_cast<char>(colour.alpha())};
    for (int i = 0; i < width * height; ++i)
        bytes.append(bgra, 4);
    return bytes;
}

// The sizes and offsets written come from the real lengths of the parts, so a test that passes
// short pixels() gets a file whose declared dimensions ask for more than it holds. Apart from the
// 12-byte form, the info header needs at least 36 bytes, because the colour count ends at offset
// 50.
QByteArray Bmp::bytes() const {
    const QByteArray data = pixels_.value_or(bmp_rows(width, height < 0 ? -height : height, bits));
    QByteArray header(14 + info_size, '\0');
    header[0] = 'B';
    header[1] = 'M';
    // With a 40-byte header, a 1024-byte palette and a gap of 2 this is 54 + 1024 + 2 = 1080.
    const qsizetype data_offset = header.size() + after.size() + gap_;
    put_le(header, 2, static_cast<quint32>(data_offset + data.size()), 4);
    put_le(header, 10, static_cast<quint32>(data_offset), 4);
    put_le(header, 14, static_cast<quint32>(info_size), 4);
    // The 12-byte header has 16-bit width and height, which moves the later fields forward, and it
    // has no compression or colour count.
    if (info_size == 12) {
        put_le(header, 18, static_cast<quint32>(width), 2);
        put_le(header, 20, static_cast<quint32>(height), 2);
        put_le(header, 22, static_cast<quint32>(planes_), 2);
        put_le(header, 24, static_cast<quint32>(bits), 2);
    } else {
        put_le(header, 18, static_cast<quint32>(width), 4);
        put_le(header, 22, static_cast<quint32>(height), 4);
        put_le(header, 26, static_cast<quint32>(planes_), 2);
        put_le(header, 28, static_cast<quint32>(bits), 2);
        put_le(header, 30, compression_, 4);
        put_le(header, 34, static_cast<quint32>(data.size()), 4);
        put_le(header, 46, colours_used, 4);
        for (int i = 0; i < 4 && info_size >= 108; ++i)
            put_le(header, 54 + 4 * i, masks_[std::size_t(i)], 4);
    }
    // The gap is filled with a non-zero byte, so pixels read from right after the palette instead
    // of the declared offset come out wrong.
    return header + after + QByteArray(gap_, '\x5A') + data;
}

QByteArray bmp_rows(int width, int height, int bits) {
    // Rounds the row up to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // units, 12 bytes.
    const qsizetype stride = (qsizetype(width) * bits + 31) / 32 * 4;
    QByteArray rows(stride * height, '\0');
    // 151 is odd, so 256 neighbouring bytes of a row take 256 different values; the row term keeps
    // rows apart even where the stride is a multiple of 256. Padding bytes get the pattern too.
    // With a width of 0 there are no bytes, so the division by stride is not reached.
    for (qsizetype i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<char>((i * 151 + i / stride * 29 + 7) % 256);
    return rows;
}

// x and y must lie inside the image and rgba must be filled, which it is not when decoding failed.
QColor WebpFile::pixel(int x, int y) const {
    const auto* p = reinterpret_cast<const quint8*>(rgba.constData()) + 4 * (y * width + x);
    return QColor(p[0], p[1], p[2], p[3]);
}

// A file that is unreadable or not WebP gives a default WebpFile with width 0. If just the
// decoding of the pixels fails, the features and chunks are still filled in and rgba stays empty.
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
        // Chunks are padded to an even length, and the padding is not part of size: a chunk of 11
        // bytes takes 8 + 11 + 1 = 20.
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

// The tolerance is inclusive and applies to each channel on its own, alpha among them.
bool close_to(QColor actual, QColor expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

QString describe(QColor colour) {
    return u"(%1, %2, %3, %4)"_s.arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace fixture

using namespace fixture;

ConversionFixture::ConversionFixture() {
    if (!sources.isValid() || VIPS_INIT("korvelo_tests") != 0)
        qFatal("cannot set up the conversion fixture");
}

// Call end_test before calling this again: the assignment makes the new directory before it
// destroys the old one. upload_dirs and temp_root dereference upload_root, so they are valid only
// between the two calls.
void ConversionFixture::begin_test() {
    upload_root = std::make_unique<PrivateTempDir>();
    if (!upload_root->is_valid())
        qFatal("cannot make a temporary directory");
}

void ConversionFixture::end_test() {
    upload_root.reset();
}

QStringList ConversionFixture::upload_dirs() const {
    return upload_root->dirs();
}

QString ConversionFixture::temp_root() const {
    return upload_root->path();
}

QString ConversionFixture::source_dir() const {
    return sources.path();
}

QString ConversionFixture::path(const QString& name) const {
    return sources.filePath(name);
}

// A name used twice replaces the earlier file, as all files share one folder.
QString ConversionFixture::save_qimage(const QImage& image, const QString& name, const char* format,
                                       int quality) {
    const QString file = path(name);
    if (!image.save(file, format, quality))
        qFatal("cannot write fixture %s", qPrintable(name));
    return file;
}

QString ConversionFixture::save_vips(const QImage& image, const QString& name) {
    const QString file = path(name);
    vips_save(to_vips(image).get(), file);
    return file;
}

QString ConversionFixture::save_bytes(const QString& name, const QByteArray& bytes) {
    if (!write_bytes(path(name), bytes))
        qFatal("cannot write fixture %s", qPrintable(name));
    return path(name);
}

QString ConversionFixture::make_image(const QString& name, int width, int height) {
    // Tall images are drawn lying down and then transposed, since the transform maps (x, y) to (y,
    // x). For 40 x 100 the halves are drawn at 100 x 40, and the result has green above yellow,
    // split at row 50.
    const QImage image = width >= height ? halves(width, height, Qt::darkGreen, Qt::yellow)
                                         : halves(height, width, Qt::darkGreen, Qt::yellow)
                                               .transformed(QTransform(0, 1, 1, 0, 0, 0));
    if (name.endsWith(u".bmp"_s))
        return save_qimage(image, name, "BMP");
    return save_vips(image, name);
}

QString ConversionFixture::script(const QString& name, const QByteArray& body) {
    // save_bytes has closed the file by the time it returns, which matters because Linux refuses
    // to run a program that is still open for writing. A new file is not executable, so the
    // permission is set afterwards.
    const QString file = save_bytes(name, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return file;
}
