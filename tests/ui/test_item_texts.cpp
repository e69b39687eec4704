/*
 * Checks how JSON values and whole records become German display text, comparing each result with
 * an exact expected string. Values are parsed from JSON source, so strings carry their quotes in
 * the input but not in the output. The record tests also pin what absent values look like and
 * where a long folder name is cut.
 */
#include "ui/item_texts.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

Json parse(const QString& text) {
    return Json::parse(text.toStdString());
}

} // namespace

// The texts under which the window shows accounts, folders and images.
class TestItemTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shortDisplayTextOfLongValues_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short string") << u"\"Urlaub\""_s << u"Urlaub"_s;
        QTest::newRow("number") << u"12.5"_s << u"12.5"_s;
        // The ellipsis counts towards the limit of 10: nine letters plus one mark.
        QTest::newRow("long ASCII string")
            << u"\"%1\""_s.arg(QString(5000, u'a')) << QString(9, u'a') + u"…"_s;
        // The limit counts UTF-16 units, two per emoji: four emojis and the ellipsis take 9, while
        // a fifth would make 11. Half a pair is never shown.
        QTest::newRow("long string of four-byte characters")
            << u"\"%1\""_s.arg(u"😀"_s.repeated(1000)) << u"😀"_s.repeated(4) + u"…"_s;
        QTest::newRow("exactly the limit in four-byte characters")
            << u"\"%1\""_s.arg(u"😀"_s.repeated(5)) << u"😀"_s.repeated(5);
    }

    void shortDisplayTextOfLongValues() {
        QFETCH(QString, json);
        QFETCH(QString, shown);
        QCOMPARE(short_display_text(Json::parse(json.toStdString()), 10), shown);
    }

    void textsOfRecords() {
        const Account account{parse(u"\"anna\""_s), parse(u"\"Laptop\""_s), parse(u"12"_s),
                              parse(u"3"_s), parse(u"4.5"_s)};
        QCOMPARE(
            account_text(account),
            u"Verbunden als: anna\nAPI-Key: Laptop\nBilder: 12 | Ordner: 3\nSpeicher: 4.5 MB"_s);
        // Members left unset read as None, and the labels around them stay.
        QCOMPARE(account_text(Account{}),
                 u"Verbunden als: None\nAPI-Key: None\nBilder: None | Ordner: None\n"
                 u"Speicher: None MB"_s);

        QCOMPARE(folder_text({parse(u"7"_s), parse(u"\"Urlaub\""_s), parse(u"3"_s)}),
                 u"Urlaub (3)"_s);
        // Folder names have a limit of 100: 99 letters and the ellipsis.
        QCOMPARE(folder_text({parse(u"7"_s), parse(u"\"%1\""_s.arg(QString(300, u'x'))), {}}),
                 QString(99, u'x') + u"… (None)"_s);

        ImageRecord image;
        image.id = 7;
        image.original_name = "Tassen am Weg.jpg";
        image.size_bytes = 34218;
        image.full_url = "https://k.de/i/7.webp";
        QCOMPARE(image_text(image),
                 u"ID 7 | Tassen am Weg.jpg | 34218 Bytes\nhttps://k.de/i/7.webp"_s);
        QCOMPARE(image_text(ImageRecord{}), u"ID None | None | None Bytes\nNone"_s);
    }
};

QTEST_GUILESS_MAIN(TestItemTexts)
#include "test_item_texts.moc"
