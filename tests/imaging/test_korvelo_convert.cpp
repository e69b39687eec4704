#include "conversion/helper_contract.h"
#include "conversion/job_files.h"
#include "conversion/thumbnail_pixels.h"
#include "helper/child_process.h"
#include "support/conversion_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTest>
#include <QTransform>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace fixture;

namespace {

// The size an image gets when its longer side may be at most max_size.
QSize fitted(QSize size, int max_size) {
    if (size.width() <= max_size && size.height() <= max_size)
        return size;
    return size.scaled(max_size, max_size, Qt::KeepAspectRatio);
}

struct HelperRun {
    int status = -1; // the exit status; -1 when the helper did not exit by itself
    QString message; // standard error, trimmed
    QString target;
};

} // namespace

// korvelo_convert as a program: the WebP it writes, the files it refuses and how it says so.
class TestKorveloConvert : public QObject {
    Q_OBJECT

private:
    ConversionFixture fx;
    int runs = 0;

    HelperRun run_helper(const QString& source, int max_size = helper::DEFAULT_MAX_SIZE) {
        return run_with({QString::fromUtf8(helper::OPTION_MAX_SIZE), QString::number(max_size)},
                        source, u"ergebnis%1.webp"_s);
    }

    // A run of the thumbnail mode on one pair; its message without the pair's number.
    HelperRun run_thumbnail(const QString& source, int size) {
        HelperRun run =
            run_with({QString::fromUtf8(helper::OPTION_THUMBNAIL), QString::number(size)}, source,
                     u"vorschau%1"_s);
        if (run.message.isEmpty())
            return run;
        QStringList lines = run.message.split(u'\n');
        for (QString& line : lines) {
            if (!line.startsWith(u"1\t"_s))
                qWarning("a line without the pair's number: %s", qPrintable(line));
            line.remove(0, 2);
        }
        run.message = lines.join(u'\n');
        return run;
    }

    // target_name's %1 is the number of the run.
    HelperRun run_with(const QStringList& options, const QString& source,
                       const QString& target_name) {
        HelperRun run;
        run.target = fx.path(target_name.arg(++runs));
        QProcess process;
        process.start(
            QStringLiteral(KORVELO_CONVERT),
            options + QStringList{QString::fromUtf8(helper::END_OF_OPTIONS), source, run.target});
        if (!process.waitForFinished(70000))
            qFatal("the helper did not end");
        if (process.exitStatus() == QProcess::NormalExit)
            run.status = process.exitCode();
        run.message = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return run;
    }

    // The WebP the helper made of source.
    QString converted(const QString& source, int max_size = helper::DEFAULT_MAX_SIZE) {
        const HelperRun run = run_helper(source, max_size);
        if (run.status != helper::CONVERTED)
            qWarning("conversion failed: %s", qPrintable(run.message));
        return run.target;
    }

private Q_SLOTS:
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
        const QString path = fx.make_image(name, width, height);

        const QString webp = converted(path, max_size);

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

    void transparentEdgeStaysTransparent() {
        // Opaque blue-grey beside fully transparent red.
        const QColor visible(40, 90, 160, 255);
        const QString path = fx.save_vips(
            halves(64, 32, visible, QColor(255, 0, 0, 0), QImage::Format_ARGB32), u"edge.png"_s);
        const WebpFile file = read_webp(converted(path, 16));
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
        const QString path = fx.path(u"anim.webp"_s);
        vips_save(strip.get(), path);
        QVERIFY2(read_webp(path).animation, "the fixture is animated");

        const WebpFile file = read_webp(converted(path));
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
        const QString path = fx.path(u"meta.jpg"_s);
        vips_save(image.get(), path);
        const QByteArray jpeg = read_bytes(path);
        QVERIFY(jpeg.contains("Exif") && jpeg.contains("ICC_PROFILE") && jpeg.contains("xmpmeta"));

        const WebpFile file = read_webp(converted(path));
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
        const QString path = fx.path(u"lage%1.jpg"_s.arg(orientation));
        vips_save(image.get(), path);

        // What an image viewer shows: Qt's own reader applies the orientation.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QImage upright = reader.read();
        QCOMPARE(upright.size(), orientation >= 5 ? QSize(32, 48) : QSize(48, 32));
        upright = upright.scaled(fitted(upright.size(), max_size));

        const WebpFile file = read_webp(converted(path, max_size));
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

        const QString text = fx.path(u"notiz.png"_s);
        QVERIFY(write_bytes(text, "Das ist kein Bild.\n"));
        const QString unknown = u"Das Dateiformat wird nicht unterstützt: %1\n"
                                u"VipsForeignLoad: \"%1\" is not a known file format"_s;
        QTest::newRow("text file named .png") << text << unknown.arg(text);

        const QString gif = fx.path(u"animation.png"_s);
        QVERIFY(write_bytes(gif, ONE_PIXEL_GIF));
        QTest::newRow("gif is not on the allow-list") << gif << unknown.arg(gif);

        QByteArray png = read_bytes(fx.save_qimage(filled(8, 8, Qt::red), u"bomb.png"_s, "PNG"));
        put_be(png, 16, 20000, 4);
        put_be(png, 20, 20000, 4);
        put_be(png, 29, crc32(QByteArrayView(png).sliced(12, 17)), 4);
        QVERIFY(write_bytes(fx.path(u"bomb.png"_s), png));
        const QString too_large = u"Das Bild ist zu groß: %1 × %2 Pixel. "
                                  "Erlaubt sind höchstens 200 Megapixel."_s;
        QTest::newRow("png claiming 400 megapixels")
            << fx.path(u"bomb.png"_s) << too_large.arg(20000).arg(20000);

        QByteArray jpeg = read_bytes(fx.make_image(u"bomb.jpg"_s, 16, 16));
        const qsizetype sof = jpeg.indexOf("\xFF\xC0");
        QVERIFY(sof > 0);
        put_be(jpeg, sof + 5, 60000, 2);
        put_be(jpeg, sof + 7, 50000, 2);
        QVERIFY(write_bytes(fx.path(u"bomb.jpg"_s), jpeg));
        QTest::newRow("jpeg claiming 3 gigapixels")
            << fx.path(u"bomb.jpg"_s) << too_large.arg(50000).arg(60000);

        QByteArray bmp = read_bytes(fx.make_image(u"bomb.bmp"_s, 16, 16));
        put_le(bmp, 18, 16000, 4);
        put_le(bmp, 22, 16000, 4);
        QVERIFY(write_bytes(fx.path(u"bomb.bmp"_s), bmp));
        QTest::newRow("bmp claiming 256 megapixels")
            << fx.path(u"bomb.bmp"_s) << too_large.arg(16000).arg(16000);

        QByteArray broken = read_bytes(fx.path(u"bomb.png"_s));
        put_be(broken, 29, 0, 4);
        QVERIFY(write_bytes(fx.path(u"broken.png"_s), broken));
        QTest::newRow("damaged png reports the decoder's words")
            << fx.path(u"broken.png"_s)
            << u"Das Bild konnte nicht gelesen werden: %1\nIHDR: CRC error"_s.arg(
                   fx.path(u"broken.png"_s));

        QTest::newRow("missing file")
            << fx.path(u"fehlt.jpg"_s) << u"Bild nicht gefunden: "_s + fx.path(u"fehlt.jpg"_s);
    }

    void failures() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        // The thumbnail mode refuses the same files in the same words.
        for (const HelperRun& run : {run_helper(path), run_thumbnail(path, 128)}) {
            QCOMPARE(run.status, int(helper::FAILED));
            QCOMPARE(run.message, message);
            QCOMPARE(QFileInfo(run.target).size(), 0);
        }
    }

    void hostileInputsAreRefusedQuickly_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message"); // %1 is the path

        const QString too_large = u"Das Bild ist zu groß: %1 × %2 Pixel. "_s;
        const QString incomplete =
            u"Das Bild ist unvollständig oder beschädigt: %1\nDie Datei ist zu kurz für "_s;
        const QString unreadable = u"Das Bild konnte nicht gelesen werden: %1\n"_s;
        const QString irregular = u"Das ist keine gewöhnliche Datei: %1"_s;

        QTest::newRow("bmp of 1 KiB declaring 14000 x 14000")
            << fx.save_bytes(u"gross.bmp"_s, bmp_header(14000, 14000, 0, 1024))
            << too_large.arg(14000).arg(14000) +
                   u"Bei BMP-Dateien sind höchstens 25 Megapixel erlaubt."_s;
        QTest::newRow("bmp wider than 16384 pixels")
            << fx.save_bytes(u"breit.bmp"_s, bmp_header(100000, 20, 0, 1024))
            << too_large.arg(100000).arg(20) +
                   u"BMP-Dateien dürfen höchstens 16384 Pixel breit und hoch sein."_s;
        // Its rows alone would be more bytes than a 64-bit size can count.
        QTest::newRow("bmp declaring 2147483647 x 2147483647")
            << fx.save_bytes(u"riesig.bmp"_s, bmp_header(INT32_MAX, INT32_MAX, 0, 1024))
            << too_large.arg(INT32_MAX).arg(INT32_MAX) + u"Erlaubt sind höchstens 200 Megapixel."_s;
        QTest::newRow("bmp cut short")
            << fx.save_bytes(u"kurz.bmp"_s, bmp_header(3000, 2000, 0, 1024))
            << incomplete + u"3000 × 2000 Pixel."_s;
        QByteArray rle = bmp_header(64, 64, 1, 54 + 1024 + 8);
        for (int i = 0; i < 4; ++i) // runs of 255 pixels, never an end-of-image code
            rle.append("\xFF\x01", 2);
        QTest::newRow("run-length bmp without its end")
            << fx.save_bytes(u"rle.bmp"_s, rle) << incomplete + u"64 × 64 Pixel."_s;
        QTest::newRow("bmp bottom-up by a negative height, cut short")
            << fx.save_bytes(u"oben.bmp"_s, bmp_header(500, -500, 0, 4096))
            << incomplete + u"500 × 500 Pixel."_s;
        // The helper's BMP reader refuses what breaks the format's structure.
        const QByteArray grey(256 * 4, '\x40');
        const auto coded = [&](const char* hex) {
            return Bmp(4, 4, 8).compression(1).after_header(grey).pixels(QByteArray::fromHex(hex));
        };
        for (const auto& [name, bmp] : std::initializer_list<std::pair<const char*, Bmp>>{
                 {"bmp header of 56 bytes", Bmp(4, 4).header(56)},
                 {"bmp of 2 bits per pixel", Bmp(4, 4, 2).pixels(bmp_rows(4, 4, 24))},
                 {"bmp of two planes", Bmp(4, 4).planes(2)},
                 {"bmp holding a JPEG", Bmp(4, 4).compression(4)},
                 {"bmp of 24 bits in bit fields", Bmp(4, 4).compression(3)},
                 {"bmp bit field of two runs",
                  Bmp(4, 4, 16).compression(3).after_header(
                      QByteArray::fromHex("0ff00000e00700001f000000"))},
                 {"bmp palette of 300 colours",
                  Bmp(4, 4, 8).colours(300).after_header(grey + grey)},
                 {"bmp run past the end of its row", coded("0601"
                                                           "0001")},
                 {"bmp literal past the end of its row", coded("0005"
                                                               "0102030405"
                                                               "00"
                                                               "0001")},
                 {"bmp jump out of the image", coded("0002"
                                                     "0009"
                                                     "0001")}})
            QTest::newRow(name) << fx.save_bytes(u"%1.bmp"_s.arg(QString::fromLatin1(name)),
                                                 bmp.bytes())
                                << unreadable;

        const QByteArray jpeg =
            read_bytes(fx.save_qimage(photo(64, 48), u"foto.jpg"_s, "JPEG", 90));
        const qsizetype scan = jpeg.indexOf("\xFF\xDA");
        QTest::newRow("jpeg header of 13999 x 13999 without image data")
            << fx.save_bytes(u"kopf.jpg"_s, with_jpeg_size(jpeg.left(scan + 14), 13999, 13999))
            << incomplete + u"13999 × 13999 Pixel."_s;
        for (const int percent : {10, 50, 99})
            QTest::addRow("jpeg cut at %d %%", percent)
                << fx.save_bytes(u"schnitt%1.jpg"_s.arg(percent),
                                 jpeg.left(jpeg.size() * percent / 100))
                << unreadable;
        QByteArray damaged = jpeg;
        for (qsizetype i = scan + 40; i < scan + 80; ++i)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        QTest::newRow("jpeg with damaged image data")
            << fx.save_bytes(u"kaputt.jpg"_s, damaged) << unreadable;

        VipsImage* progressive_image = nullptr;
        QVERIFY(vips_black(&progressive_image, 64, 48, "bands", 3, nullptr) == 0);
        const QString progressive_path = fx.path(u"progressiv.jpg"_s);
        QVERIFY(vips_jpegsave(progressive_image, native(progressive_path).c_str(), "interlace",
                              TRUE, nullptr) == 0);
        g_object_unref(progressive_image);
        QTest::newRow("progressive jpeg of 12000 x 12000")
            << fx.save_bytes(u"progressiv.jpg"_s,
                             with_jpeg_size(read_bytes(progressive_path), 12000, 12000))
            << too_large.arg(12000).arg(12000) + u"Bei progressiven JPEG-Dateien"_s;

        const QByteArray png = read_bytes(fx.save_qimage(photo(300, 200), u"bild.png"_s, "PNG"));
        const qsizetype idat = png.indexOf("IDAT");
        QTest::newRow("png cut inside its image data")
            << fx.save_bytes(u"schnitt.png"_s, png.left(idat + (png.size() - idat) / 2))
            << unreadable;
        QByteArray flipped = png;
        for (qsizetype i = idat + 100; i < idat + 140; ++i)
            flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        QTest::newRow("png with damaged image data")
            << fx.save_bytes(u"kaputt.png"_s, flipped) << unreadable;
        QTest::newRow("png bomb header of 100000 x 100000")
            << fx.save_bytes(u"bombe.png"_s, png_header(100000, 100000, 8, 6, false))
            << too_large.arg(100000).arg(100000) + u"Erlaubt sind höchstens 200 Megapixel."_s;
        QTest::newRow("png declaring more than its file can hold")
            << fx.save_bytes(u"leer.png"_s, png_header(20000, 9000, 8, 6, false))
            << incomplete + u"20000 × 9000 Pixel."_s;
        QTest::newRow("interlaced 16-bit png of 14000 x 14000")
            << fx.save_bytes(u"adam7.png"_s, png_header(14000, 14000, 16, 6, true))
            << too_large.arg(14000).arg(14000) +
                   u"Bei PNG-Dateien mit Zeilensprung (Interlacing) sind höchstens 25 Megapixel "
                   u"erlaubt."_s;

        QTest::newRow("webp of 30 bytes declaring 13999 x 13999")
            << fx.save_bytes(u"klein.webp"_s, webp_header(13999, 13999))
            << too_large.arg(13999).arg(13999) +
                   u"Bei WebP-Dateien sind höchstens 50 Megapixel erlaubt."_s;

        const QString fifo = fx.path(u"y.png"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QTest::newRow("fifo") << fifo << irregular;
        const QString zero = fx.path(u"z.jpg"_s);
        QVERIFY(QFile::link(u"/dev/zero"_s, zero));
        QTest::newRow("symbolic link to /dev/zero") << zero << irregular;
        QVERIFY(QDir(fx.source_dir()).mkdir(u"ordner.png"_s));
        QTest::newRow("directory") << fx.path(u"ordner.png"_s) << irregular;
    }

    void hostileInputsAreRefusedQuickly() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QElapsedTimer timer;
        for (const bool thumbnail : {false, true}) {
            timer.start();
            const HelperRun run = thumbnail ? run_thumbnail(path, 128) : run_helper(path);
            QVERIFY2(timer.elapsed() < 10000, "took too long");
            QCOMPARE(run.status, int(helper::FAILED));
            const QString expected = message.contains(u"%1"_s) ? message.arg(path) : message;
            QVERIFY2(run.message.startsWith(expected), qPrintable(run.message));
            if (expected.endsWith(u'\n'))
                QVERIFY2(run.message.size() > expected.size(), "the decoder's own words follow");
            QCOMPARE(QFileInfo(run.target).size(), 0);
        }
    }

    void helperRefusesNonRegularFilesWithoutBlocking() {
        const QString fifo = fx.path(u"warten.png"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socket_fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socket_path = QFile::encodeName(fx.path(u"sockel.png"_s));
        QVERIFY(socket_path.size() < qsizetype(sizeof address.sun_path));
        std::memcpy(address.sun_path, socket_path.constData(), socket_path.size());
        QCOMPARE(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        for (const QString& path : {fifo, fx.path(u"sockel.png"_s), u"/dev/zero"_s}) {
            QProcess process;
            process.start(QStringLiteral(KORVELO_CONVERT), {path, fx.path(u"aus.webp"_s)});
            QVERIFY(process.waitForFinished(10000));
            QCOMPARE(process.exitCode(), int(helper::FAILED));
            QCOMPARE(QString::fromUtf8(process.readAllStandardError()).trimmed(),
                     u"Das ist keine gewöhnliche Datei: "_s + path);
        }
        ::close(socket_fd);
    }

    void targetIsMadeAnewAndNothingElseIsTouched_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("the source itself") << u"source"_s;
        QTest::newRow("a file of the user") << u"file"_s;
        QTest::newRow("a link to a file of the user") << u"link"_s;
        QTest::newRow("a FIFO") << u"fifo"_s;
        QTest::newRow("a device") << u"device"_s;
    }

    void targetIsMadeAnewAndNothingElseIsTouched() {
        QFETCH(QString, kind);
        const QString source = fx.make_image(u"quelle_%1.png"_s.arg(kind), 40, 30);
        const QByteArray original = read_bytes(source);
        const QString other = fx.save_bytes(u"andere_%1.txt"_s.arg(kind), "unverändert");
        QString target = fx.path(u"ziel_%1.webp"_s.arg(kind));
        if (kind == u"source"_s)
            target = source;
        else if (kind == u"file"_s)
            target = other;
        else if (kind == u"link"_s)
            QVERIFY(QFile::link(other, target));
        else if (kind == u"fifo"_s)
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else
            target = u"/dev/null"_s;

        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(KORVELO_CONVERT), {source, target});
        QVERIFY(process.waitForFinished(10000));
        QVERIFY2(timer.elapsed() < 5000, "the helper waited on its target");
        QCOMPARE(process.exitCode(), int(helper::FAILED));
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()).trimmed(),
                 u"Die Zieldatei gibt es schon; sie wird nicht überschrieben: "_s + target);
        QCOMPARE(read_bytes(source), original);
        QCOMPARE(read_bytes(other), QByteArray("unverändert"));
    }

    void thumbnailModeWritesTheRawPicture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("longest");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("jpeg") << u"Bild.jpg"_s << QSize(300, 200) << 128 << QSize(128, 85);
        QTest::newRow("png, upright") << u"Bild.png"_s << QSize(100, 300) << 128 << QSize(43, 128);
        QTest::newRow("webp smaller than asked")
            << u"Bild.webp"_s << QSize(50, 40) << 128 << QSize(50, 40);
        QTest::newRow("bmp") << u"Bild.bmp"_s << QSize(1000, 500) << 128 << QSize(128, 64);
        QTest::newRow("large jpeg, smallest size")
            << u"Bild.jpg"_s << QSize(4000, 3000) << 1 << QSize(1, 1);
        QTest::newRow("largest size of the list")
            << u"Bild.png"_s << QSize(1000, 900) << helper::MAX_THUMBNAIL_SIZE << QSize(256, 230);
        QTest::newRow("largest size of the preview")
            << u"Bild.jpg"_s << QSize(5000, 2500) << helper::MAX_PICTURE_SIZE << QSize(2048, 1024);
    }

    void thumbnailModeWritesTheRawPicture() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(int, longest);
        QFETCH(QSize, expected);
        const QString path = fx.make_image(name, size.width(), size.height());

        const HelperRun run = run_thumbnail(path, longest);

        QCOMPARE(run.status, int(helper::CONVERTED));
        QCOMPARE(run.message, QString());
        const QByteArray bytes = read_bytes(run.target);
        const auto pixels = parse_thumbnail(
            std::string_view(bytes.constData(), std::size_t(bytes.size())), longest);
        QVERIFY(pixels);
        QCOMPARE(QSize(pixels->width, pixels->height), expected);
        const QImage picture(reinterpret_cast<const uchar*>(pixels->rgba.data()), pixels->width,
                             pixels->height, QImage::Format_RGBA8888);
        if (std::max(pixels->width, pixels->height) >= 16) {
            QVERIFY(close_to(picture.pixelColor(0, 0), QColor(Qt::darkGreen), 12));
            QVERIFY(close_to(picture.pixelColor(pixels->width - 1, pixels->height - 1),
                             QColor(Qt::yellow), 12));
        }
    }

    void thumbnailIsUpright() {
        const VipsPtr image = to_vips(halves(48, 32, Qt::blue, Qt::yellow));
        vips_image_set_int(image.get(), "orientation", 6);
        const QString path = fx.path(u"lage.jpg"_s);
        vips_save(image.get(), path);

        const HelperRun run = run_thumbnail(path, 128);

        QCOMPARE(run.status, int(helper::CONVERTED));
        const QByteArray bytes = read_bytes(run.target);
        const auto pixels =
            parse_thumbnail(std::string_view(bytes.constData(), std::size_t(bytes.size())), 128);
        QVERIFY(pixels);
        // Turned a quarter clockwise: the left half is now on top.
        QCOMPARE(QSize(pixels->width, pixels->height), QSize(32, 48));
        const QImage picture(reinterpret_cast<const uchar*>(pixels->rgba.data()), pixels->width,
                             pixels->height, QImage::Format_RGBA8888);
        QVERIFY(close_to(picture.pixelColor(16, 6), QColor(Qt::blue), 24));
        QVERIFY(close_to(picture.pixelColor(16, 42), QColor(Qt::yellow), 24));
    }

    void thumbnailKeepsTransparency() {
        const QString path = fx.save_vips(
            halves(40, 20, QColor(40, 90, 160, 255), QColor(255, 0, 0, 0), QImage::Format_ARGB32),
            u"halb.png"_s);

        const HelperRun run = run_thumbnail(path, 128);

        QCOMPARE(run.status, int(helper::CONVERTED));
        const QByteArray bytes = read_bytes(run.target);
        const auto pixels =
            parse_thumbnail(std::string_view(bytes.constData(), std::size_t(bytes.size())), 128);
        QVERIFY(pixels);
        const QImage picture(reinterpret_cast<const uchar*>(pixels->rgba.data()), pixels->width,
                             pixels->height, QImage::Format_RGBA8888);
        QCOMPARE(picture.pixelColor(5, 10), QColor(40, 90, 160, 255));
        QCOMPARE(picture.pixelColor(35, 10).alpha(), 0);
    }

    void thumbnailModeMakesSeveralPairsAndReportsEachFailureByItsNumber() {
        const QString first = fx.make_image(u"eins.jpg"_s, 300, 200);
        const QString broken = fx.save_bytes(u"kaputt.png"_s, "kein Bild");
        const QString third = fx.make_image(u"drei.webp"_s, 40, 30);
        const QString missing = fx.path(u"fehlt.jpg"_s);
        QStringList arguments{QString::fromUtf8(helper::OPTION_THUMBNAIL), u"128"_s, u"--"_s};
        QStringList targets;
        for (const QString& source : {first, broken, third, missing}) {
            targets << fx.path(u"paar%1"_s.arg(targets.size() + 1));
            arguments << source << targets.last();
        }
        QProcess process;
        process.start(QStringLiteral(KORVELO_CONVERT), arguments);
        QVERIFY(process.waitForFinished(20000));

        QCOMPARE(process.exitCode(), int(helper::FAILED));
        const QStringList lines =
            QString::fromUtf8(process.readAllStandardError()).trimmed().split(u'\n');
        QCOMPARE(lines, (QStringList{
                            u"2\tDas Dateiformat wird nicht unterstützt: "_s + broken,
                            u"2\tVipsForeignLoad: \"%1\" is not a known file format"_s.arg(broken),
                            u"4\tBild nicht gefunden: "_s + missing}));
        for (const auto& [index, size] : {std::pair{0, QSize(128, 85)}, {2, QSize(40, 30)}}) {
            const QByteArray bytes = read_bytes(targets[index]);
            const auto pixels = parse_thumbnail(
                std::string_view(bytes.constData(), std::size_t(bytes.size())), 128);
            QVERIFY(pixels);
            QCOMPARE(QSize(pixels->width, pixels->height), size);
        }
        QCOMPARE(QFileInfo(targets[1]).size(), 0);
        QVERIFY(!QFileInfo::exists(targets[3]));
    }

    void mostPairsARunTakesAreAllMade() {
        const QString source = fx.make_image(u"klein.png"_s, 20, 10);
        QStringList arguments{QString::fromUtf8(helper::OPTION_THUMBNAIL), u"16"_s};
        for (int i = 0; i < helper::MAX_THUMBNAILS_PER_RUN; ++i)
            arguments << source << fx.path(u"viele%1"_s.arg(i));
        QProcess process;
        process.start(QStringLiteral(KORVELO_CONVERT), arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), int(helper::CONVERTED));
        for (int i = 0; i < helper::MAX_THUMBNAILS_PER_RUN; ++i)
            QCOMPARE(QFileInfo(fx.path(u"viele%1"_s.arg(i))).size(),
                     qint64(helper::THUMBNAIL_HEADER_BYTES + 16 * 8 * 4));
    }

    void thumbnailModeTakesNoOtherOption_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("size 0") << QStringList{u"--thumbnail"_s, u"0"_s};
        QTest::newRow("size beyond the mode")
            << QStringList{u"--thumbnail"_s, QString::number(helper::MAX_PICTURE_SIZE + 1)};
        QTest::newRow("two pairs of the preview's size") << QStringList{
            u"--thumbnail"_s, QString::number(helper::MAX_THUMBNAIL_SIZE + 1), u"a.png"_s, u"b"_s};
        QTest::newRow("size no number") << QStringList{u"--thumbnail"_s, u"128px"_s};
        QTest::newRow("with a quality")
            << QStringList{u"--thumbnail"_s, u"128"_s, u"--quality"_s, u"80"_s};
        QTest::newRow("after a WebP size")
            << QStringList{u"--max-size"_s, u"800"_s, u"--thumbnail"_s, u"128"_s};
        QTest::newRow("a source without target")
            << QStringList{u"--thumbnail"_s, u"128"_s, u"a.png"_s, u"b"_s, u"c.png"_s};
        QStringList too_many{u"--thumbnail"_s, u"128"_s};
        for (int i = 0; i < helper::MAX_THUMBNAILS_PER_RUN; ++i)
            too_many << u"a%1.png"_s.arg(i) << u"b%1"_s.arg(i);
        QTest::newRow("one pair too many") << too_many;
    }

    void thumbnailModeTakesNoOtherOption() {
        QFETCH(QStringList, options);
        const QString source = fx.make_image(u"Bild.png"_s, 20, 10);
        QProcess process;
        process.start(QStringLiteral(KORVELO_CONVERT),
                      options + QStringList{source, fx.path(u"aus"_s)});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), int(helper::USAGE));
        QVERIFY(process.readAllStandardError().startsWith("Aufruf: korvelo_convert"));
        QVERIFY(!QFileInfo::exists(fx.path(u"aus"_s)));
    }

    // The waiting mode takes one job over its socket, with the files' descriptors, and does what
    // the same command line does; anything else it refuses, and without a job it ends silently.
    void waitingModeTakesOneJob_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("job"); // the source and target paths last; empty: no job
        QTest::addColumn<int>("descriptors"); // attached of those the pairs have
        QTest::addColumn<bool>("ended");      // the job's text ends with a NUL
        QTest::addColumn<int>("status");
        const QStringList webp{u"--max-size"_s, u"100"_s, u"--quality"_s, u"82"_s, u"--"_s};
        const QStringList thumbnail{u"--thumbnail"_s, u"64"_s, u"--"_s};
        QTest::newRow("a WebP") << u"webp"_s << webp << 2 << true << int(helper::CONVERTED);
        QTest::newRow("pictures") << u"thumbnail"_s << thumbnail << 2 << true
                                  << int(helper::CONVERTED);
        QTest::newRow("no job, the socket closed")
            << u"webp"_s << QStringList() << 0 << true << int(helper::CONVERTED);
        QTest::newRow("a job of the other mode")
            << u"webp"_s << thumbnail << 2 << true << int(helper::USAGE);
        QTest::newRow("a descriptor short") << u"webp"_s << webp << 1 << true << int(helper::USAGE);
        QTest::newRow("a picture larger than the list's")
            << u"thumbnail"_s
            << QStringList{u"--thumbnail"_s, QString::number(helper::MAX_THUMBNAIL_SIZE + 1),
                           u"--"_s}
            << 2 << true << int(helper::USAGE);
        QTest::newRow("a job not ended by a NUL")
            << u"thumbnail"_s << thumbnail << 2 << false << int(helper::USAGE);
        QTest::newRow("an unknown mode")
            << u"gif"_s << QStringList() << 0 << true << int(helper::USAGE);
    }

    void waitingModeTakesOneJob() {
        QFETCH(QString, mode);
        QFETCH(QStringList, job);
        QFETCH(int, descriptors);
        QFETCH(bool, ended);
        QFETCH(int, status);
        const QString source = fx.make_image(u"wartend.png"_s, 300, 200);
        const QString target = fx.path(u"wartend%1"_s.arg(++runs));
        int sockets[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
        const StartedChild child =
            start_child({KORVELO_CONVERT, helper::OPTION_WAIT, mode.toStdString()},
                        ConversionLimits{}, {.input = sockets[1], .waiting = true});
        ::close(sockets[1]);

        char answer = 0;
        if (!job.isEmpty()) {
            // It says that it waits before any job has come.
            QCOMPARE(::read(sockets[0], &answer, 1), ssize_t(1));
            QCOMPARE(answer, helper::HELPER_WAITING);
            std::string text;
            for (const QString& word : job + QStringList{source, target})
                (text += native(word)) += '\0';
            if (!ended)
                text.pop_back();
            const int fds[2] = {open_image_file(native(source)), create_target(native(target))};
            iovec part{text.data(), text.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * std::size_t(descriptors));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * std::size_t(descriptors));
            std::memcpy(CMSG_DATA(header), fds, sizeof(int) * std::size_t(descriptors));
            QCOMPARE(::sendmsg(sockets[0], &message, MSG_NOSIGNAL), ssize_t(text.size()));
            ::close(fds[0]);
            ::close(fds[1]);
            QCOMPARE(::read(sockets[0], &answer, 1), ssize_t(1));
        }
        ::close(sockets[0]);
        const ChildOutcome outcome = wait_for_child(child, ConversionLimits{}, {});

        QVERIFY(outcome.exited);
        QCOMPARE(outcome.exit_code, status);
        if (status == helper::USAGE) {
            QVERIFY(outcome.error_output.starts_with("Aufruf: korvelo_convert"));
            QCOMPARE(QFileInfo(target).size(), 0);
            return;
        }
        QCOMPARE(QString::fromStdString(outcome.error_output), QString());
        if (job.isEmpty())
            return;
        QCOMPARE(answer, helper::JOB_TAKEN);
        // The same bytes as the command line makes of the same file.
        const HelperRun cold =
            mode == u"webp"_s ? run_helper(source, 100) : run_thumbnail(source, 64);
        QCOMPARE(cold.status, int(helper::CONVERTED));
        QCOMPARE(read_bytes(target), read_bytes(cold.target));
        QVERIFY(QFileInfo(target).size() > 0);
    }

    void helperReportsItsUsage() {
        QProcess process;
        process.start(QStringLiteral(KORVELO_CONVERT), {u"--max-size"_s, u"0"_s, u"a"_s, u"b"_s});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), int(helper::USAGE));
        QVERIFY(process.readAllStandardError().startsWith("Aufruf: korvelo_convert"));
    }
};

QTEST_GUILESS_MAIN(TestKorveloConvert)
#include "test_korvelo_convert.moc"
