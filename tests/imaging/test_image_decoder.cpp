#include "imaging/bmp_decoder.h"
#include "imaging/image_decoder.h"
#include "support/conversion_fixture.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace fixture;

namespace {

QColor rgba_pixel(const RgbaImage& image, int x, int y) {
    const std::uint8_t* p = image.pixels.data() + 4 * (y * image.size.width + x);
    return QColor(p[0], p[1], p[2], p[3]);
}

// A palette of distinct colours, three or four bytes an entry.
QByteArray palette(int colours, int entry = 4) {
    QByteArray table;
    for (int i = 0; i < colours; ++i) {
        table.append(static_cast<char>(i * 53 % 256));
        table.append(static_cast<char>(i * 97 % 256));
        table.append(static_cast<char>(255 - i));
        if (entry == 4)
            table.append('\x11');
    }
    return table;
}

QByteArray field_masks(quint32 red, quint32 green, quint32 blue) {
    QByteArray masks(12, '\0');
    put_le(masks, 0, red, 4);
    put_le(masks, 4, green, 4);
    put_le(masks, 8, blue, 4);
    return masks;
}

} // namespace

// The decoders of the helper, in this process: what they read, how they scale, what they refuse.
class TestImageDecoder : public QObject {
    Q_OBJECT

private:
    ConversionFixture fx;

private Q_SLOTS:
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
        QTest::newRow("16 MP photo quarters where the target is all it must hold")
            << 5120 << 3200 << 800 << 1 << 4;
        QTest::newRow("65 MP photo eighths where the target is all it must hold")
            << 10240 << 6400 << 800 << 1 << 8;
        QTest::newRow("exactly the target") << 6400 << 4000 << 800 << 1 << 8;
        QTest::newRow("just below the target at an eighth") << 6392 << 4000 << 800 << 1 << 4;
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

    void decodesToStraightRgba_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QColor>("expected");
        QTest::addColumn<int>("tolerance");

        QImage palette(8, 8, QImage::Format_Indexed8);
        palette.setColorTable({qRgba(200, 40, 10, 255), qRgba(0, 0, 255, 128)});
        palette.fill(1);
        QTest::newRow("palette with translucent entry")
            << fx.save_qimage(palette, u"palette.png"_s, "PNG") << QColor(0, 0, 255, 128) << 0;

        QTest::newRow("grey") << fx.save_qimage(
                                     filled(8, 8, QColor(100, 100, 100), QImage::Format_Grayscale8),
                                     u"grey.png"_s, "PNG")
                              << QColor(100, 100, 100, 255) << 0;

        QImage grey16(8, 8, QImage::Format_Grayscale16);
        grey16.fill(QColor::fromRgba64(0xFF00, 0xFF00, 0xFF00));
        QTest::newRow("16-bit grey is rounded, not truncated")
            << fx.save_qimage(grey16, u"grey16.png"_s, "PNG") << QColor(254, 254, 254, 255) << 0;

        // 25900 / 257 = 100.78 and 0x4000 / 257 = 63.75: truncation would give 100 and 63.
        QImage rgb16(8, 8, QImage::Format_RGBA64);
        rgb16.fill(QColor::fromRgba64(0xFF00, 25900, 0x0000, 0x4000));
        QTest::newRow("16-bit with alpha")
            << fx.save_qimage(rgb16, u"rgba16.png"_s, "PNG") << QColor(254, 101, 0, 64) << 0;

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
        vips_save(grey_alpha.get(), fx.path(u"grey_alpha.png"_s));
        QTest::newRow("grey with alpha")
            << fx.path(u"grey_alpha.png"_s) << QColor(60, 60, 60, 200) << 0;

        QTest::newRow("bmp") << fx.save_qimage(filled(8, 8, QColor(10, 20, 30)), u"rgb.bmp"_s,
                                               "BMP")
                             << QColor(10, 20, 30, 255) << 0;
        QVERIFY(write_bytes(fx.path(u"argb.bmp"_s), bmp_with_alpha(8, 8, QColor(10, 20, 30, 40))));
        QTest::newRow("bmp with alpha") << fx.path(u"argb.bmp"_s) << QColor(10, 20, 30, 40) << 0;

        // Paper white without any profile: must not come out as transparent black.
        const VipsPtr cmyk = vips_do([&](VipsImage** out) {
            VipsImage* black = nullptr;
            vips_black(&black, 8, 8, "bands", 4, nullptr);
            const int result =
                vips_copy(black, out, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr);
            g_object_unref(black);
            return result;
        });
        vips_save(cmyk.get(), fx.path(u"cmyk.jpg"_s));
        QTest::newRow("cmyk jpeg") << fx.path(u"cmyk.jpg"_s) << QColor(255, 255, 255, 255) << 2;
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

    // The helper's own BMP reader gives the pixels that Qt's reader gave, which the helper used
    // before: a BMP's WebP stays the same to the byte. Runs of run-length data cover every pixel,
    // since Qt left skipped ones as they happened to be in memory.
    void bmpReaderGivesQtsPixels_data() {
        QTest::addColumn<QByteArray>("bmp");
        QTest::newRow("24 bits, odd width") << Bmp(13, 7).bytes();
        QTest::newRow("24 bits, top down") << Bmp(13, -7).bytes();
        QTest::newRow("32 bits plain have no alpha") << Bmp(5, 3, 32).bytes();
        QTest::newRow("32 bits plain, version 5 header with an alpha mask")
            << Bmp(5, 3, 32).header(124).masks(0, 0, 0, 0xFF000000).bytes();
        QTest::newRow("32 bits plain, another alpha mask is no alpha")
            << Bmp(5, 3, 32).header(108).masks(0xFF, 0xFF00, 0xFF0000, 0xFF).bytes();
        QTest::newRow("32 bits of fields with alpha, version 4 header")
            << Bmp(6, -4, 32)
                   .header(108)
                   .compression(3)
                   .masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000)
                   .bytes();
        QTest::newRow("16 bits plain, 5-5-5") << Bmp(7, 3, 16).bytes();
        QTest::newRow("16 bits of 5-6-5 fields")
            << Bmp(7, 3, 16)
                   .compression(3)
                   .after_header(field_masks(0xF800, 0x07E0, 0x001F))
                   .bytes();
        QTest::newRow("16 bits of 4-bit fields with alpha")
            << Bmp(7, 3, 16)
                   .header(124)
                   .compression(3)
                   .masks(0x0F00, 0x00F0, 0x000F, 0xF000)
                   .bytes();
        QTest::newRow("16 bits of fields without red")
            << Bmp(7, 3, 16).compression(3).after_header(field_masks(0, 0x07E0, 0x001F)).bytes();
        QTest::newRow("8 bits, 256 colours") << Bmp(9, 5, 8).after_header(palette(256)).bytes();
        QTest::newRow("8 bits, indices beyond 20 colours")
            << Bmp(9, 5, 8).colours(20).after_header(palette(20)).bytes();
        QTest::newRow("4 bits, odd width") << Bmp(11, 4, 4).after_header(palette(16)).bytes();
        QTest::newRow("4 bits, indices beyond 5 colours")
            << Bmp(11, 4, 4).colours(5).after_header(palette(5)).bytes();
        QTest::newRow("1 bit") << Bmp(35, 3, 1).after_header(palette(2)).bytes();
        QTest::newRow("1 bit, the brighter colour first")
            << Bmp(35, 3, 1).after_header(QByteArray::fromHex("ffffff0000000000")).bytes();
        QTest::newRow("1 bit, one colour")
            << Bmp(35, 3, 1).colours(1).after_header(palette(1)).bytes();
        QTest::newRow("OS/2 core header, 8 bits")
            << Bmp(9, 5, 8).header(12).after_header(palette(256, 3)).bytes();
        QTest::newRow("OS/2 core header, 24 bits") << Bmp(9, 5).header(12).bytes();
        QTest::newRow("OS/2 2.x header") << Bmp(9, 5).header(64).bytes();
        QTest::newRow("pixels after a gap") << Bmp(9, 5).gap(10).bytes();
        // 10 pixels a row: a run of 4, a literal of 5 (padded to a whole word), a run of 1.
        QByteArray rle8;
        for (int row = 0; row < 4; ++row)
            rle8 += QByteArray::fromHex("04") + char(row * 3) + QByteArray::fromHex("0005") +
                    QByteArray::fromHex("0a0b0c0d0e00") + QByteArray::fromHex("01ff") +
                    QByteArray::fromHex(row == 3 ? "0001" : "0000");
        QTest::newRow("run-length coded, 8 bits")
            << Bmp(10, 4, 8).compression(1).after_header(palette(256)).pixels(rle8).bytes();
        QTest::newRow("run-length coded, 8 bits, top down")
            << Bmp(10, -4, 8).compression(1).after_header(palette(256)).pixels(rle8).bytes();
        // 9 pixels a row: a run of 3 alternating two colours, a literal of 5, a run of 1.
        QByteArray rle4;
        for (int row = 0; row < 3; ++row)
            rle4 += QByteArray::fromHex("03") + char(0x12 + row) + QByteArray::fromHex("0005") +
                    QByteArray::fromHex("34567000") + QByteArray::fromHex("01f0") +
                    QByteArray::fromHex(row == 2 ? "0001" : "0000");
        QTest::newRow("run-length coded, 4 bits")
            << Bmp(9, 3, 4).compression(2).after_header(palette(16)).pixels(rle4).bytes();
    }

    void bmpReaderGivesQtsPixels() {
        QFETCH(QByteArray, bmp);
        QBuffer buffer(&bmp);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QImageReader reader(&buffer, "bmp");
        reader.setAutoDetectImageFormat(false);
        QImage expected;
        QVERIFY2(reader.read(&expected), qPrintable(reader.errorString()));
        const bool alpha = expected.hasAlphaChannel();
        expected =
            expected.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);

        const QString path = fx.save_bytes(u"vergleich.bmp"_s, bmp);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const BmpImage decoded = decode_bmp(fd, bmp.size());
        ::close(fd);

        QCOMPARE(decoded.alpha, alpha);
        QCOMPARE(QSize(decoded.rgba.size.width, decoded.rgba.size.height), expected.size());
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (rgba_pixel(decoded.rgba, x, y) != expected.pixelColor(x, y))
                    QFAIL(qPrintable(u"(%1, %2) is %3, Qt gave %4"_s.arg(x).arg(y).arg(
                        describe(rgba_pixel(decoded.rgba, x, y)),
                        describe(expected.pixelColor(x, y)))));
    }

    // A file that grew after its size was taken: what follows that size is no part of it.
    void bmpReaderReadsNothingPastTheSizeItIsGiven_data() {
        QTest::addColumn<QByteArray>("bmp");
        QTest::newRow("24 bits") << Bmp(13, 7).bytes();
        QTest::newRow("8 bits") << Bmp(9, 5, 8).after_header(palette(256)).bytes();
        QTest::newRow("run-length coded, 8 bits") << Bmp(2, 1, 8)
                                                         .compression(1)
                                                         .after_header(palette(256))
                                                         .pixels(QByteArray::fromHex("02070001"))
                                                         .bytes();
    }

    void bmpReaderReadsNothingPastTheSizeItIsGiven() {
        QFETCH(QByteArray, bmp);
        const QString path = fx.save_bytes(u"gewachsen.bmp"_s, bmp);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const auto size = static_cast<std::int64_t>(bmp.size());
        QVERIFY(!decode_bmp(fd, size).rgba.pixels.empty());
        // The last byte of the data is beyond the size given: the file ends early.
        QString refusal;
        try {
            decode_bmp(fd, size - 1);
        } catch (const std::runtime_error& error) {
            refusal = QString::fromUtf8(error.what());
        }
        ::close(fd);
        QCOMPARE(refusal, QString::fromLatin1(BMP_UNREADABLE));
    }

    // Qt's reader gave black for fields of more than 8 bits; their highest 8 bits count.
    void bmpFieldsWiderThanAByteKeepTheirHighestBits() {
        QByteArray pixel(4, '\0');
        put_le(pixel, 0, 0x3FFu << 20 | 0x200u << 10 | 0x0FFu, 4);
        const QByteArray bmp = Bmp(1, 1, 32)
                                   .compression(3)
                                   .after_header(field_masks(0x3FF00000, 0x000FFC00, 0x000003FF))
                                   .pixels(pixel)
                                   .bytes();
        const QString path = fx.save_bytes(u"zehn.bmp"_s, bmp);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const BmpImage decoded = decode_bmp(fd, bmp.size());
        ::close(fd);
        QCOMPARE(rgba_pixel(decoded.rgba, 0, 0), QColor(255, 128, 63, 255));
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
        const QString path = fx.save_qimage(filled(width, height, colour), u"flat.png"_s, "PNG");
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
            decode_scaled_rgba(native(fx.save_qimage(p3, u"p3.png"_s, "PNG")), 800);
        const QColor actual = rgba_pixel(image, 3, 3);
        QVERIFY2(actual.red() >= 210 && actual.green() <= 50 && actual.blue() <= 55,
                 qPrintable(describe(actual)));
    }

    void transparentPixelsDoNotBleedColour() {
        // Opaque blue-grey beside fully transparent red: scaled without premultiplied alpha,
        // the edge turns reddish. Qt would write the invisible pixels black; libvips keeps
        // their red.
        const QColor visible(40, 90, 160, 255);
        const QString path = fx.save_vips(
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
    }

    void libvipsDecodesNothingButJpegPngAndWebp() {
        const QString tiff = fx.path(u"scan.tif"_s);
        vips_save(to_vips(filled(8, 8, Qt::red)).get(), tiff);
        const QString png = fx.make_image(u"erlaubt.png"_s, 8, 8);
        decode_scaled_rgba(native(png), 800);

        const QString gif = fx.path(u"pixel.gif"_s);
        QVERIFY(write_bytes(gif, ONE_PIXEL_GIF));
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
        const QString first = fx.path(u"erste.png"_s);
        const QString second = fx.path(u"zweite.png"_s);
        QVERIFY(write_bytes(first, "kein Bild"));
        QVERIFY(write_bytes(second, ONE_PIXEL_GIF));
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
            decode_scaled_rgba(native(fx.make_image(u"parallel.jpg"_s, 64, 48)), 800);
        one.join();
        other.join();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"\n---\n"_s)));
        QCOMPARE(decoded.size.width, 64);
    }
};

QTEST_GUILESS_MAIN(TestImageDecoder)
#include "test_image_decoder.moc"
