/*
 * Checks the format in which a thumbnail crosses between processes: an 8-byte magic, width and
 * height as 32-bit numbers, then 4 bytes per pixel. One test sends a picture through
 * encode_thumbnail and parse_thumbnail; the others build the bytes by hand with raw, so that
 * header and length can contradict each other. The parser has to accept a picture up to the side
 * asked for and return nothing for the malformed rows.
 */
#include "conversion/thumbnail_pixels.h"

#include <QTest>

#include <string>

namespace {

// Lowest byte first, whatever the machine's own order: 0x40000001 becomes 01 00 00 40.
std::string u32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((value >> shift) & 0xffu);
    return bytes;
}

// A raw picture as the helper writes it, with the header's fields as given.
std::string raw(std::uint32_t width, std::uint32_t height, std::size_t pixel_bytes,
                std::string magic = "KVTHUMB1") {
    std::string bytes = magic + u32(width) + u32(height);
    for (std::size_t i = 0; i < pixel_bytes; ++i)
        bytes += static_cast<char>(i * 7);
    return bytes;
}

} // namespace

// The raw picture of the helper's thumbnail mode: what the window's process accepts of it.
class TestThumbnailPixels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodedPictureParsesBack() {
        std::string rgba;
        // The 24 bytes all differ, so a swapped or shifted one would show.
        for (int i = 0; i < 3 * 2 * 4; ++i)
            rgba += static_cast<char>(i);
        const std::string bytes = encode_thumbnail(3, 2, rgba);
        QCOMPARE(bytes.size(), helper::THUMBNAIL_HEADER_BYTES + rgba.size());
        QCOMPARE(bytes.substr(0, 8), std::string("KVTHUMB1"));
        const auto pixels = parse_thumbnail(bytes, 3);
        QVERIFY(pixels);
        QCOMPARE(pixels->width, 3);
        QCOMPARE(pixels->height, 2);
        QCOMPARE(std::string(pixels->rgba), rgba);
    }

    void pictureOfTheLargestSizeIsAccepted_data() {
        QTest::addColumn<int>("side");
        QTest::addColumn<std::size_t>("bytes");
        QTest::newRow("the list's") << helper::MAX_THUMBNAIL_SIZE << helper::MAX_THUMBNAIL_BYTES;
        QTest::newRow("the preview's") << helper::MAX_PICTURE_SIZE << helper::MAX_PICTURE_BYTES;
    }

    void pictureOfTheLargestSizeIsAccepted() {
        QFETCH(int, side);
        QFETCH(std::size_t, bytes);
        // The cast comes first so that the whole product is computed in std::size_t instead of
        // int.
        const std::string picture = raw(side, side, std::size_t(4) * side * side);
        QCOMPARE(picture.size(), bytes);
        const auto pixels = parse_thumbnail(picture, side);
        QVERIFY(pixels);
        QCOMPARE(pixels->rgba.size(), bytes - helper::THUMBNAIL_HEADER_BYTES);
        // Not for a smaller size asked for.
        QVERIFY(!parse_thumbnail(picture, side - 1));
    }

    void anythingElseIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("max_side");
        const auto row = [](const char* name, const std::string& bytes, int max_side = 128) {
            QTest::newRow(name) << QByteArray::fromStdString(bytes) << max_side;
        };
        row("nothing", "");
        row("header cut short", raw(2, 2, 0).substr(0, 15));
        row("other magic", raw(2, 2, 16, "KVTHUMB2"));
        row("PNG signature", raw(2, 2, 16, "\x89PNG\r\n\x1a\n"));
        // No pixel bytes follow, which fits a width of 0, so the length alone would not give this
        // row away.
        row("width 0", raw(0, 2, 0));
        row("height 0", raw(2, 0, 0));
        // The 516 pixel bytes fit the header; just the side is over the default limit of 128.
        row("wider than asked for", raw(129, 1, 4 * 129));
        row("taller than asked for", raw(1, 129, 4 * 129));
        // 0x40000001 * 4 is 0x100000004, which cut to 32 bits leaves 4, just the number of bytes
        // that follow.
        row("width that overflows 32 bits times 4", raw(0x40000001u, 1, 4));
        // As a signed int these sides would be -1 and pass an upper limit, and their product times
        // 4 is again 4 in 32 bits.
        row("largest width", raw(0xffffffffu, 0xffffffffu, 4));
        row("one byte missing", raw(2, 2, 15));
        row("one byte too many", raw(2, 2, 17));
        row("two pictures", raw(1, 1, 4) + raw(1, 1, 4));
        row("asked for 0", raw(1, 1, 4), 0);
        row("asked for more than the mode allows", raw(1, 1, 4), helper::MAX_PICTURE_SIZE + 1);
        // Relies on MAX_PICTURE_SIZE being below 2049; a higher limit needs a wider picture here.
        row("wider than the largest picture", raw(2049, 1, 4 * 2049), helper::MAX_PICTURE_SIZE);
    }

    void anythingElseIsRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, max_side);
        QVERIFY(!parse_thumbnail(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                 max_side));
    }
};

QTEST_GUILESS_MAIN(TestThumbnailPixels)
#include "test_thumbnail_pixels.moc"
