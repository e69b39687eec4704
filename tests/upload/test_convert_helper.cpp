/*
 * Runs the conversion to WebP on forged, damaged and oversized images, on special files and with
 * scripts in place of the helper, and checks the messages of refusals and that no upload folder is
 * left. The functions at the top build image files byte by byte, and failure() turns a thrown
 * error into text to compare. Source files gather in one folder for the whole run, while init()
 * and cleanup() give each test, and each row of a table, a new upload root. Tests that swap the
 * helper through set_converter_path() rely on cleanup() to set the built one again.
 */
#include "support/private_temp_dir.h"
#include "upload/conversion_limits.h"
#include "upload/webp_converter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <vips/vips.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString LIMIT = QString::fromUtf8(LIMIT_MESSAGE);
const QString CANCELLED = u"Die Umwandlung wurde abgebrochen."_s;

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A missing file and an empty one both give an empty array. The loops that wait for a pid file
// build on this and ask again until there is something in it.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Most significant byte first, as PNG and JPEG store numbers: 300 in 2 bytes becomes 01 2C. The
// array must already reach to at + width, as nothing here makes it longer.
void put_be(QByteArray& bytes, qsizetype at, quint32 value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

// Least significant byte first, for BMP and WebP. A width of 3 drops the top byte of the value:
// 13998 (0x36AE) becomes AE 36 00.
void put_le(QByteArray& bytes, qsizetype at, quint32 value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The checksum of PNG chunks, worked out bit by bit. (0u - (crc & 1u)) is all ones when the bit
// about to be shifted out is set and zero otherwise, so the polynomial is applied without a
// branch.
quint32 crc32(QByteArrayView data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose IHDR declares the given size and format, with a valid checksum, and a tiny IDAT.
QByteArray png_header(quint32 width, quint32 height, int depth, int colour, bool interlaced) {
    // The chunk type takes bytes 0 to 3, so the 13 data bytes start at 4: width, height, depth at
    // 12, colour type at 13, interlacing at 16. Bytes 14 and 15, the compression and filter
    // methods, stay zero, the value PNG defines for them.
    QByteArray ihdr("IHDR");
    ihdr.append(13, '\0');
    put_be(ihdr, 4, width, 4);
    put_be(ihdr, 8, height, 4);
    ihdr[12] = static_cast<char>(depth);
    ihdr[13] = static_cast<char>(colour);
    ihdr[16] = interlaced ? 1 : 0;
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    QByteArray length(4, '\0');
    // The length counts the 13 data bytes alone, whereas the checksum covers the type as well. The
    // same holds for IDAT below, hence its size less 4.
    put_be(length, 0, 13, 4);
    QByteArray crc(4, '\0');
    put_be(crc, 0, crc32(ihdr), 4);
    png += length + ihdr + crc;
    // qCompress() puts four bytes with the unpacked length before the zlib stream; mid(4) takes
    // them off, since IDAT holds the bare stream.
    const QByteArray idat = QByteArray("IDAT") + qCompress(QByteArray(64, '\0')).mid(4);
    put_be(length, 0, static_cast<quint32>(idat.size() - 4), 4);
    put_be(crc, 0, crc32(idat), 4);
    return png + length + idat + crc;
}

// A BMP of size bytes in all whose header declares the given size: 24-bit, uncompressed or RLE8.
QByteArray bmp_header(qint32 width, qint32 height, int compression, int size) {
    // The size must be at least 54, for the 14 bytes of file header and 40 of info header filled
    // in below; what follows stays zero. A negative height is stored as its two's complement, so
    // -500 becomes 0xFFFFFE0C.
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

// Gives 30 bytes without image data. The RIFF size counts what follows its own field, 30 - 8 = 22.
// VP8X stores each side less one in 3 bytes, so width and height must be at least 1.
QByteArray webp_header(quint32 width, quint32 height) {
    QByteArray webp("RIFF\0\0\0\0WEBPVP8X\x0A\0\0\0", 20);
    webp.append(10, '\0');
    put_le(webp, 4, static_cast<quint32>(webp.size() - 8), 4);
    put_le(webp, 24, width - 1, 3);
    put_le(webp, 27, height - 1, 3);
    return webp;
}

// The changing blue value keeps the compressed data long enough for the tests to damage a stretch
// inside it; a flat image would shrink to very little. x * 255 / width stays below 255: at width
// 64 the last column gets 63 * 255 / 64 = 251.
QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * y) % 256));
    return image;
}

// The JPEG's first frame header (SOF0 or SOF2) gets the given size.
QByteArray with_jpeg_size(QByteArray jpeg, quint16 width, quint16 height) {
    qsizetype sof = jpeg.indexOf("\xFF\xC0");
    if (sof < 0)
        sof = jpeg.indexOf("\xFF\xC2");
    if (sof < 0)
        qFatal("no frame header");
    // The marker takes two bytes, the segment length two and the precision one, so the height
    // stands at 5 and the width behind it at 7.
    put_be(jpeg, sof + 5, height, 2);
    put_be(jpeg, sof + 7, width, 2);
    return jpeg;
}

// An empty result means that the conversion went through, so comparing it with a message fails.
// Only std::runtime_error is caught; anything else thrown inside a std::thread would end the test
// program.
QString failure(const std::string& path, const ConversionLimits& limits = {},
                std::stop_token stop = {}) {
    try {
        convert_to_webp(path, 800, 82, stop, limits);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

class TestConvertHelper : public QObject {
    Q_OBJECT

private:
    // Shared by all tests, so names must differ between them: a pid file left by an earlier test
    // would end the next one's wait at once, and mkfifo() fails on a name already in use.
    QTemporaryDir sources;
    std::unique_ptr<PrivateTempDir> upload_root;

    QString source(const QString& name) const { return sources.filePath(name); }

    QStringList upload_dirs() const { return upload_root->dirs(); }

    // Ends the program on failure through qFatal(), because QVERIFY returns without a value and
    // cannot stand in a function that has to return one.
    QString save(const QImage& image, const QString& name, const char* format, int quality = 90) {
        const QString path = source(name);
        if (!image.save(path, format, quality))
            qFatal("cannot write %s", qPrintable(name));
        return path;
    }

    QString save_bytes(const QString& name, const QByteArray& bytes) {
        if (!write_bytes(source(name), bytes))
            qFatal("cannot write %s", qPrintable(name));
        return source(name);
    }

    // A stand-in for korvelo_convert: a shell script, for what only the process's behaviour
    // decides (its run time, its CPU use, the order of runs).
    QString script(const QString& name, const QByteArray& body) {
        const QString path = save_bytes(name, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Single quotes keep the shell from splitting or expanding the path, which must not contain a
    // single quote itself.
    QByteArray quoted(const QString& path) const { return "'" + QFile::encodeName(path) + "'"; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(sources.isValid());
        QVERIFY(VIPS_INIT("test_convert_helper") == 0);
    }

    void init() {
        upload_root = std::make_unique<PrivateTempDir>();
        QVERIFY(upload_root->is_valid());
    }

    void cleanup() {
        set_converter_path(KORVELO_CONVERT);
        upload_root.reset();
    }

    // The whole output is compared, so a probe line that is added, lost or moved fails the test
    // too. The two checks at the end look at the files themselves and do not rest on what the
    // probe reports.
    void confinedProcessCannotOpenFilesOrSockets() {
        const QString existing = save_bytes(u"geheim.txt"_s, "Schlüssel");
        const QString created = source(u"neu.txt"_s);
        QProcess probe;
        probe.start(QStringLiteral(CONFINEMENT_PROBE), {existing, created});
        QVERIFY(probe.waitForFinished(20000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{
                            u"read_open_file: ok"_s,
                            u"thread: ok"_s,
                            u"open: EPERM"_s,
                            u"openat: EPERM"_s,
                            u"creat: EPERM"_s,
                            u"unlink: EPERM"_s,
                            u"socket_inet: EPERM"_s,
                            u"socket_unix: EPERM"_s,
                            u"kill_parent: EPERM"_s,
                            u"fork: EPERM"_s,
                            u"execve: EPERM"_s,
                        }));
        QVERIFY(!QFileInfo::exists(created));
        QVERIFY(QFileInfo::exists(existing));
    }

    // An x86-64 kernel may accept a second set of call numbers, those of the x32 ABI, which a
    // filter for the usual numbers alone would miss. The exit status is left open: the probe may
    // get an error or be ended, as long as the open does not succeed.
    void confinedProcessCannotSwitchToOtherSystemCallNumbers() {
        const QString existing = save_bytes(u"geheim2.txt"_s, "Schlüssel");
        QProcess probe;
        probe.start(QStringLiteral(CONFINEMENT_PROBE), {u"--x32"_s, existing});
        QVERIFY(probe.waitForFinished(20000));
        QVERIFY2(!probe.readAllStandardOutput().contains("x32_openat: ok"), "x32 open worked");
    }

    void hostileInputsAreRefusedQuicklyAndLeaveNothing_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message"); // %1 is the path

        // Rows fill both numbers of too_large themselves. The other three texts keep their %1 for
        // the path, which the test puts in only where a %1 is left.
        const QString too_large = u"Das Bild ist zu groß: %1 × %2 Pixel. "_s;
        const QString incomplete =
            u"Das Bild ist unvollständig oder beschädigt: %1\nDie Datei ist zu kurz für "_s;
        const QString unreadable = u"Das Bild konnte nicht gelesen werden: %1\n"_s;
        const QString irregular = u"Das ist keine gewöhnliche Datei: %1"_s;

        QTest::newRow("bmp of 1 KiB declaring 14000 x 14000")
            << save_bytes(u"gross.bmp"_s, bmp_header(14000, 14000, 0, 1024))
            << too_large.arg(14000).arg(14000) +
                   u"Bei BMP-Dateien sind höchstens 25 Megapixel erlaubt."_s;
        // 100000 × 20 is 2 megapixels, far below the bound of 25, so it takes the limit on a
        // single side to refuse this one.
        QTest::newRow("bmp wider than 16384 pixels")
            << save_bytes(u"breit.bmp"_s, bmp_header(100000, 20, 0, 1024))
            << too_large.arg(100000).arg(20) +
                   u"BMP-Dateien dürfen höchstens 16384 Pixel breit und hoch sein."_s;
        // 6 megapixels are within the bounds, but at 24 bits a pixel they need 18,000,000 bytes
        // and the file has 1024.
        QTest::newRow("bmp cut short") << save_bytes(u"kurz.bmp"_s, bmp_header(3000, 2000, 0, 1024))
                                       << incomplete + u"3000 × 2000 Pixel."_s;
        QByteArray rle = bmp_header(64, 64, 1, 54 + 1024 + 8);
        for (int i = 0; i < 4; ++i) // runs of 255 pixels, never an end-of-image code
            rle.append("\xFF\x01", 2);
        QTest::newRow("run-length bmp without its end")
            << save_bytes(u"rle.bmp"_s, rle) << incomplete + u"64 × 64 Pixel."_s;
        QTest::newRow("bmp bottom-up by a negative height, cut short")
            << save_bytes(u"oben.bmp"_s, bmp_header(500, -500, 0, 4096))
            << incomplete + u"500 × 500 Pixel."_s;

        const QByteArray jpeg = read_bytes(save(photo(64, 48), u"foto.jpg"_s, "JPEG"));
        const qsizetype scan = jpeg.indexOf("\xFF\xDA");
        // With three components the scan header takes 14 bytes including its marker, so the cut
        // leaves no image data. 13999 × 13999 is just under 196 megapixels, below the general
        // bound of 200, so the refusal comes from the file's length.
        QTest::newRow("jpeg header of 13999 x 13999 without image data")
            << save_bytes(u"kopf.jpg"_s, with_jpeg_size(jpeg.left(scan + 14), 13999, 13999))
            << incomplete + u"13999 × 13999 Pixel."_s;
        for (const int percent : {10, 50, 99})
            QTest::addRow("jpeg cut at %d %%", percent)
                << save_bytes(u"schnitt%1.jpg"_s.arg(percent),
                              jpeg.left(jpeg.size() * percent / 100))
                << unreadable;
        // XOR with a value other than zero changes every byte it touches. The stretch starts 40
        // bytes after the marker, past the 14-byte scan header, so the headers stay intact and the
        // damage shows only in decoding.
        QByteArray damaged = jpeg;
        for (qsizetype i = scan + 40; i < scan + 80; ++i)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        QTest::newRow("jpeg with damaged image data")
            << save_bytes(u"kaputt.jpg"_s, damaged) << unreadable;

        // libvips writes the JPEG as progressive when "interlace" is set. The file is read whole
        // before the patched bytes replace it under the same name. 12000 × 12000 is 144
        // megapixels, below 200, so the bound for progressive files has to refuse it; the test
        // compares beginnings, so the row gives only the first words.
        VipsImage* progressive_image = nullptr;
        QVERIFY(vips_black(&progressive_image, 64, 48, "bands", 3, nullptr) == 0);
        const QString progressive_path = source(u"progressiv.jpg"_s);
        QVERIFY(vips_jpegsave(progressive_image, native(progressive_path).c_str(), "interlace",
                              TRUE, nullptr) == 0);
        g_object_unref(progressive_image);
        QTest::newRow("progressive jpeg of 12000 x 12000")
            << save_bytes(u"progressiv.jpg"_s,
                          with_jpeg_size(read_bytes(progressive_path), 12000, 12000))
            << too_large.arg(12000).arg(12000) + u"Bei progressiven JPEG-Dateien"_s;

        const QByteArray png = read_bytes(save(photo(300, 200), u"bild.png"_s, "PNG"));
        const qsizetype idat = png.indexOf("IDAT");
        QTest::newRow("png cut inside its image data")
            << save_bytes(u"schnitt.png"_s, png.left(idat + (png.size() - idat) / 2)) << unreadable;
        QByteArray flipped = png;
        for (qsizetype i = idat + 100; i < idat + 140; ++i)
            flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        QTest::newRow("png with damaged image data")
            << save_bytes(u"kaputt.png"_s, flipped) << unreadable;
        QTest::newRow("png bomb header of 100000 x 100000")
            << save_bytes(u"bombe.png"_s, png_header(100000, 100000, 8, 6, false))
            << too_large.arg(100000).arg(100000) + u"Erlaubt sind höchstens 200 Megapixel."_s;
        // 180 megapixels at 4 bytes each are 720,000,000 bytes. Deflate shrinks data by a factor
        // of about 1000 at best, so a file of less than 1 KiB cannot hold them.
        QTest::newRow("png declaring more than its file can hold")
            << save_bytes(u"leer.png"_s, png_header(20000, 9000, 8, 6, false))
            << incomplete + u"20000 × 9000 Pixel."_s;
        QTest::newRow("interlaced 16-bit png of 14000 x 14000")
            << save_bytes(u"adam7.png"_s, png_header(14000, 14000, 16, 6, true))
            << too_large.arg(14000).arg(14000) +
                   u"Bei PNG-Dateien mit Zeilensprung (Interlacing) sind höchstens 25 Megapixel "
                   u"erlaubt."_s;

        QTest::newRow("webp of 30 bytes declaring 13999 x 13999")
            << save_bytes(u"klein.webp"_s, webp_header(13999, 13999))
            << too_large.arg(13999).arg(13999) +
                   u"Bei WebP-Dateien sind höchstens 50 Megapixel erlaubt."_s;

        // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no
        // end. Both must be told by their kind, not by reading them.
        const QString fifo = source(u"y.png"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QTest::newRow("fifo") << fifo << irregular;
        const QString zero = source(u"z.jpg"_s);
        QVERIFY(QFile::link(u"/dev/zero"_s, zero));
        QTest::newRow("symbolic link to /dev/zero") << zero << irregular;
        QVERIFY(QDir(sources.path()).mkdir(u"ordner.png"_s));
        QTest::newRow("directory") << source(u"ordner.png"_s) << irregular;
    }

    void hostileInputsAreRefusedQuicklyAndLeaveNothing() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QElapsedTimer timer;
        timer.start();
        const QString actual = failure(native(path));
        QVERIFY2(timer.elapsed() < 10000, "took too long");
        const QString expected = message.contains(u"%1"_s) ? message.arg(path) : message;
        QVERIFY2(actual.startsWith(expected), qPrintable(actual));
        if (expected.endsWith(u'\n'))
            QVERIFY2(actual.size() > expected.size(), "the decoder's own words follow");
        QCOMPARE(upload_dirs(), QStringList());
    }

    // Starts the helper directly, so that its own check is tested and not one made before it is
    // started. A helper that blocked on the FIFO would run into the ten seconds allowed for
    // finishing.
    void helperRefusesNonRegularFilesWithoutBlocking() {
        const QString fifo = source(u"warten.png"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socket_fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socket_path = QFile::encodeName(source(u"sockel.png"_s));
        // Strictly less leaves room for the closing zero byte, which the zeroed address supplies.
        QVERIFY(socket_path.size() < qsizetype(sizeof address.sun_path));
        std::memcpy(address.sun_path, socket_path.constData(), socket_path.size());
        QCOMPARE(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        for (const QString& path : {fifo, source(u"sockel.png"_s), u"/dev/zero"_s}) {
            QProcess helper;
            helper.start(QStringLiteral(KORVELO_CONVERT), {path, source(u"aus.webp"_s)});
            QVERIFY(helper.waitForFinished(10000));
            QCOMPARE(helper.exitCode(), 1);
            QCOMPARE(QString::fromUtf8(helper.readAllStandardError()).trimmed(),
                     u"Das ist keine gewöhnliche Datei: "_s + path);
        }
        ::close(socket_fd);
    }

    void helperReportsItsUsage() {
        QProcess helper;
        helper.start(QStringLiteral(KORVELO_CONVERT), {u"--max-size"_s, u"0"_s, u"a"_s, u"b"_s});
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitCode(), 2);
        QVERIFY(helper.readAllStandardError().startsWith("Aufruf: korvelo_convert"));
    }

    void memoryLimitEndsTheHelperWithTheLimitMessage() {
        if (!MEMORY_LIMIT_ENFORCED)
            QSKIP("sanitizer builds run the helper without a memory limit");
        // 16 megapixels pass the bound of 25 for interlaced PNG files, so the memory limit has to
        // act. The interlaced picture is held whole, 4000 × 4000 × 4 = 64,000,000 bytes, which
        // together with the program's own memory exceeds the 67,108,864 allowed below.
        VipsImage* black = nullptr;
        QVERIFY(vips_black(&black, 4000, 4000, "bands", 4, nullptr) == 0);
        const QString path = source(u"zeilensprung.png"_s);
        QVERIFY(vips_pngsave(black, native(path).c_str(), "interlace", TRUE, "compression", 1,
                             nullptr) == 0);
        g_object_unref(black);
        ConversionLimits tight;
        tight.memory_bytes = std::uint64_t{64} << 20;
        QCOMPARE(failure(native(path), tight), LIMIT);
        QCOMPARE(upload_dirs(), QStringList());

        // The same limit leaves room for a photo of ordinary size.
        const std::string small = native(save(photo(640, 480), u"klein.jpg"_s, "JPEG"));
        const std::string webp = convert_to_webp(small, 800, 82, {}, tight);
        // A conversion that succeeds leaves its folder to the caller, so it has to be removed
        // here.
        QVERIFY(remove_upload_dir(webp));
    }

    void timeLimitsEndTheHelperWithTheLimitMessage_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("cpu_seconds");
        QTest::addColumn<int>("wall_seconds");
        // Each row makes one limit tight and the other too long to matter. sleep uses next to no
        // CPU time, so the wall clock ends it; the endless loop runs inside the shell itself and
        // uses up its CPU second long before 30 seconds pass. Either way the test's 8 seconds rule
        // out a normal end of sleep.
        QTest::newRow("wall time") << QByteArray("exec sleep 30") << 30 << 1;
        QTest::newRow("cpu time") << QByteArray("while :; do :; done") << 1 << 30;
    }

    void timeLimitsEndTheHelperWithTheLimitMessage() {
        QFETCH(QByteArray, body);
        QFETCH(int, cpu_seconds);
        QFETCH(int, wall_seconds);
        set_converter_path(native(script(u"langsam.sh"_s, body)));
        ConversionLimits limits;
        limits.cpu_seconds = cpu_seconds;
        limits.wall_seconds = wall_seconds;
        const std::string image = native(save(photo(16, 16), u"zeit.png"_s, "PNG"));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(failure(image, limits), LIMIT);
        QVERIFY2(timer.elapsed() < 8000, "the limit did not end the helper");
        QCOMPARE(upload_dirs(), QStringList());
    }

    void stopRequestEndsTheHelperAtOnce() {
        const QString pid_file = source(u"pid"_s);
        // exec replaces the shell and keeps its process number, so the number written is that of
        // the sleeping process. The test waits for it before asking for the stop, which could
        // otherwise come before the helper runs.
        set_converter_path(
            native(script(u"haengt.sh"_s, "echo $$ > " + quoted(pid_file) + "\nexec sleep 30")));
        const std::string image = native(save(photo(16, 16), u"stopp.png"_s, "PNG"));
        std::stop_source stop;
        QString message;
        std::thread conversion([&] { message = failure(image, {}, stop.get_token()); });
        QTRY_VERIFY_WITH_TIMEOUT(!read_bytes(pid_file).trimmed().isEmpty(), 10000);
        const pid_t pid = read_bytes(pid_file).trimmed().toInt();
        QElapsedTimer timer;
        timer.start();
        stop.request_stop();
        conversion.join();
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE(message, CANCELLED);
        // Signal 0 only asks whether the process exists. One that was killed but not yet waited
        // for would still answer 0.
        QCOMPARE(::kill(pid, 0), -1); // killed and reaped
        QCOMPARE(upload_dirs(), QStringList());
    }

    void oneHelperRunsAtATime() {
        const QString log = source(u"ablauf.txt"_s);
        // The pause between the two log lines would let an overlapping run write its start before
        // the other's end, so strict alternation shows that runs take turns. The script's error
        // output becomes the message, and its failure spares it from having to write a WebP file.
        set_converter_path(native(
            script(u"reihe.sh"_s, "echo start >> " + quoted(log) + "\nsleep 0.2\necho ende >> " +
                                      quoted(log) + "\necho 'Abgelehnt.' >&2\nexit 1")));
        const std::string image = native(save(photo(16, 16), u"reihe.png"_s, "PNG"));
        // Sized before the threads start, so that each writes to an element of its own and the
        // list does not grow under them.
        QStringList messages(3);
        std::vector<std::thread> conversions;
        for (int i = 0; i < 3; ++i)
            conversions.emplace_back([&, i] { messages[i] = failure(image); });
        for (std::thread& conversion : conversions)
            conversion.join();
        QCOMPARE(messages, QStringList(3, u"Abgelehnt."_s));
        QCOMPARE(
            QString::fromUtf8(read_bytes(log)).split(u'\n', Qt::SkipEmptyParts),
            (QStringList{u"start"_s, u"ende"_s, u"start"_s, u"ende"_s, u"start"_s, u"ende"_s}));
        QCOMPARE(upload_dirs(), QStringList());
    }

    void stopRequestReleasesAConversionWaitingItsTurn() {
        const QString pid_file = source(u"pid2"_s);
        set_converter_path(
            native(script(u"belegt.sh"_s, "echo $$ > " + quoted(pid_file) + "\nexec sleep 30")));
        const std::string image = native(save(photo(16, 16), u"warte.png"_s, "PNG"));
        std::stop_source first_stop;
        std::stop_source second_stop;
        QString first_message;
        QString second_message;
        std::thread first([&] { first_message = failure(image, {}, first_stop.get_token()); });
        QTRY_VERIFY_WITH_TIMEOUT(!read_bytes(pid_file).trimmed().isEmpty(), 10000);
        std::thread second([&] { second_message = failure(image, {}, second_stop.get_token()); });
        // The second conversion may be waiting already or only about to; both must end in the
        // cancel message. Its stop must not reach the first helper, which the signal 0 below finds
        // still running.
        second_stop.request_stop();
        second.join();
        QCOMPARE(second_message, CANCELLED);
        QCOMPARE(::kill(read_bytes(pid_file).trimmed().toInt(), 0), 0); // the first still runs
        first_stop.request_stop();
        first.join();
        QCOMPARE(first_message, CANCELLED);
        QCOMPARE(upload_dirs(), QStringList());
    }

    void helperIsLookedForBesideTheRealExecutable() {
        // An empty path brings back the default lookup. canonicalPath() resolves symbolic links,
        // so a link to the program elsewhere does not change where the helper is expected.
        set_converter_path({});
        QCOMPARE(QString::fromStdString(converter_path()),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath() +
                     u"/korvelo_convert"_s);
    }

    void missingHelperIsReported() {
        set_converter_path(native(source(u"fehlt/korvelo_convert"_s)));
        const std::string image = native(save(photo(16, 16), u"ohne.png"_s, "PNG"));
        // Compares the beginning only, which has to name the path that was tried; further text may
        // follow it.
        QVERIFY(failure(image).startsWith(u"Die Bildumwandlung konnte nicht gestartet werden: "_s +
                                          source(u"fehlt/korvelo_convert"_s)));
        QCOMPARE(upload_dirs(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestConvertHelper)
#include "test_convert_helper.moc"
