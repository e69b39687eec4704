/*
 * Feeds JSON replies to the readers of accounts, folders, image pages, single image records and
 * upload receipts, and compares what comes out with expected texts. Most tests come in pairs: the
 * slot ending in _data adds rows, and Qt Test runs the slot of the same name once for each row. In
 * the account and folder tests a non-empty failure column switches a row from comparing values to
 * comparing the error message. Values are compared through texts(), which hides their JSON type,
 * so a test that cares about the type looks at the JSON value itself. The slots share no state and
 * can run alone or in any order.
 */
#include "service/account.h"
#include "service/folder.h"
#include "service/image_page.h"
#include "service/upload_receipt.h"
#include "support/failure_of.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// toStdString() converts to UTF-8, so umlauts in a row reach the parser as UTF-8 bytes.
Json parse(const QString& text) {
    return Json::parse(text.toStdString());
}

// Turns values into the form the rows are written in: null becomes "None". The number 7 and the
// string "7" give the same text, so equal lists do not prove equal types.
QStringList texts(std::initializer_list<Json> values) {
    QStringList list;
    for (const Json& value : values)
        list << display_text(value);
    return list;
}

} // namespace

// The service's replies read into the records the window shows: every value as received, missing
// ones as null, and a German message for a reply of the wrong shape.
class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row fills either values or failure. Where failure is set, values stays empty because
    // accountReplies() returns before it looks at them.
    void accountReplies_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("values"); // user, key name, images, folders, storage
        QTest::addColumn<QString>("failure");
        QTest::newRow("complete")
            << uR"({"user": {"username": "anna"}, "api_key": {"name": "Laptop"}, "stats": {"images": 12, "folders": 3, "storage_mb": 4.0}})"_s
            << QStringList{u"anna"_s, u"Laptop"_s, u"12"_s, u"3"_s, u"4.0"_s} << QString();
        // An absent "user" is tolerated and gives null values, whereas the row with "user": null
        // below is refused. The reader has to tell an absent member from one that is present and
        // null.
        QTest::newRow("missing members are None")
            << u"{}"_s << QStringList(5, u"None"_s) << QString();
        QTest::newRow("values keep their type")
            << uR"({"user": {"username": 7}, "stats": {"images": "viele", "storage_mb": 0.5}})"_s
            << QStringList{u"7"_s, u"None"_s, u"viele"_s, u"None"_s, u"0.5"_s} << QString();
        QTest::newRow("user that is null")
            << uR"({"user": null})"_s << QStringList()
            << u"Unerwartete Antwort des Servers: \"user\" ist kein JSON-Objekt."_s;
        // The message names the member that was being looked for, not the type found, so a change
        // in which member is read first changes this text.
        QTest::newRow("reply that is a list")
            << u"[1, 2]"_s << QStringList()
            << u"Unerwartete Antwort des Servers: kein JSON-Objekt, wo \"user\" erwartet wurde."_s;
    }

    void accountReplies() {
        QFETCH(QString, reply);
        QFETCH(QStringList, values);
        QFETCH(QString, failure);
        if (!failure.isEmpty()) {
            QCOMPARE(failure_of([&] { Account::from_reply(parse(reply)); }), failure);
            return;
        }
        const Account account = Account::from_reply(parse(reply));
        // The order here has to match the order noted at the values column, because the lists are
        // compared by position.
        QCOMPARE(texts({account.username, account.key_name, account.images, account.folders,
                        account.storage_mb}),
                 values);
    }

    void folderReplies_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("folders"); // id, name and count of each, in order
        QTest::addColumn<QString>("failure");
        // Zoo stands before Alt and the ids are of mixed type, so a reader that sorted by name or
        // expected numeric ids would fail this row.
        QTest::newRow("in the reply's order")
            << uR"({"folders": [{"id": 9, "name": "Zoo", "image_count": 1}, {"id": "a", "name": "Alt", "image_count": 0}]})"_s
            << QStringList{u"9"_s, u"Zoo"_s, u"1"_s, u"a"_s, u"Alt"_s, u"0"_s} << QString();
        QTest::newRow("no folders member") << u"{}"_s << QStringList() << QString();
        QTest::newRow("a folder without id")
            << uR"({"folders": [{"name": "X"}]})"_s << QStringList{u"None"_s, u"X"_s, u"None"_s}
            << QString();
        // An object is refused even though it could pass for a single folder: "folders" has to be
        // a list. In the next row the list is right but its element is not, and the message
        // changes to the member expected in that element.
        QTest::newRow("folders that is an object")
            << uR"({"folders": {"id": 1}})"_s << QStringList()
            << u"Unerwartete Antwort des Servers: \"folders\" ist keine Liste."_s;
        QTest::newRow("a folder that is a number")
            << uR"({"folders": [3]})"_s << QStringList()
            << u"Unerwartete Antwort des Servers: kein JSON-Objekt, wo \"id\" erwartet wurde."_s;
    }

    void folderReplies() {
        QFETCH(QString, reply);
        QFETCH(QStringList, folders);
        QFETCH(QString, failure);
        if (!failure.isEmpty()) {
            QCOMPARE(failure_of([&] { Folder::list_from_reply(parse(reply)); }), failure);
            return;
        }
        // Flattens the folders to three texts each, so the second folder starts at index 3. A
        // folder too many or too few shows as a different list length.
        QStringList read;
        for (const Folder& folder : Folder::list_from_reply(parse(reply)))
            read << texts({folder.id, folder.name, folder.image_count});
        QCOMPARE(read, folders);
    }

    void imagePagesKeepEveryValueAsReceived() {
        // The first record carries a member the test never asks for, "extra", which must not
        // disturb the reading. The second has just an id, and that as a string, so its other
        // members must come out null.
        const ImagePage page = ImagePage::from_reply(parse(
            u"{\"images\": [{\"id\": 7, \"original_name\": \"Tassen am Weg.jpg\", \"filename\": \"a1.webp\", \"size_bytes\": 34218, \"full_url\": \"https://k.de/i/a1.webp\", \"folder_id\": null, \"extra\": true}, {\"id\": \"8\"}], \"pagination\": {\"count\": 40}}"_s));
        QCOMPARE(page.images.size(), std::size_t(2));
        const ImageRecord& first = page.images[0];
        // The expected list needs its own parentheses: the preprocessor does not treat braces as
        // grouping and would split the macro's arguments at the commas.
        QCOMPARE(texts({first.id, first.original_name, first.filename, first.size_bytes,
                        first.full_url, first.folder_id}),
                 (QStringList{u"7"_s, u"Tassen am Weg.jpg"_s, u"a1.webp"_s, u"34218"_s,
                              u"https://k.de/i/a1.webp"_s, u"None"_s}));
        // Checked on the JSON value because texts() would show "8" for the number as well.
        QVERIFY(page.images[1].id.is_string());
        QVERIFY(page.images[1].full_url.is_null());
        QCOMPARE(display_text(page.count), u"40"_s);

        // An empty list is still not an object, so it fails here, while a null "pagination" is
        // accepted by the next test.
        QCOMPARE(failure_of([] { ImagePage::from_reply(parse(uR"({"pagination": []})"_s)); }),
                 u"Unerwartete Antwort des Servers: \"pagination\" ist kein JSON-Objekt."_s);
        QCOMPARE(failure_of([] { ImagePage::from_reply(parse(uR"({"images": ["x"]})"_s)); }),
                 u"Unerwartete Antwort des Servers: kein JSON-Objekt, wo \"id\" erwartet wurde."_s);
    }

    // Unlike "user" in an account, a "pagination" that is present but null counts as absent. The
    // images are still read, count is null and total holds no value.
    void imagePageOfNullPaginationReadsAsOneWithoutHints() {
        const ImagePage page = ImagePage::from_reply(
            parse(uR"({"images": [{"id": 1}, {"id": 2}], "pagination": null})"_s));
        QCOMPARE(page.images.size(), std::size_t(2));
        QVERIFY(page.count.is_null());
        QVERIFY(!page.total);
    }

    void imagePagesListNoMoreThanTheLimitAskedFor_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("listed");
        QTest::newRow("fewer") << 3 << 25 << 3;
        QTest::newRow("exactly") << 25 << 25 << 25;
        QTest::newRow("more") << 30 << 25 << 25;
        // With 120000 records in the reply, the page must still hold 25.
        QTest::newRow("far more") << 120'000 << 25 << 25;
    }

    void imagePagesListNoMoreThanTheLimitAskedFor() {
        QFETCH(int, records);
        QFETCH(int, limit);
        QFETCH(int, listed);
        Json reply = {{"images", Json::array()}, {"pagination", {{"count", records}}}};
        for (int id = 1; id <= records; ++id)
            reply["images"].push_back({{"id", id}});
        // Records beyond the limit are not read: one of another shape there fails nothing.
        const bool beyond = records >= limit;
        // The malformed record goes in only where it lands past the limit. With 25 records and a
        // limit of 25 it is the 26th and is skipped; with 3 records it would be the 4th, within
        // the limit, and reading it would fail.
        if (beyond)
            reply["images"].push_back("kein Objekt");
        const ImagePage page = ImagePage::from_reply(reply, std::size_t(limit));
        QCOMPARE(page.images.size(), std::size_t(listed));
        // The malformed record counts as left out too. For 30 records and a limit of 25 the reply
        // holds 31 entries, so 30 + 1 - 25 = 6 are left out; for 3 records it is 3 + 0 - 3 = 0.
        QCOMPARE(page.left_out, std::size_t(records + (beyond ? 1 : 0) - listed));
        // Ids run from 1, so the last listed id equals the number listed only if the page keeps
        // the first records in their order.
        QVERIFY(page.images.back().id == Json(listed));
    }

    // -1 can stand for "no total" because a negative total in the reply is itself read as none, as
    // the row with -3 shows. Zero is a real total and must stay distinct from a missing one.
    void imagePagesReadTheTotalWhereItIsAWholeNumber_data() {
        QTest::addColumn<QString>("pagination");
        QTest::addColumn<long long>("total"); // -1: none
        QTest::newRow("given") << uR"({"count": 25, "total": 140})"_s << 140LL;
        QTest::newRow("none of them") << uR"({"count": 0, "total": 0})"_s << 0LL;
        QTest::newRow("missing") << uR"({"count": 25})"_s << -1LL;
        QTest::newRow("null") << uR"({"total": null})"_s << -1LL;
        QTest::newRow("a string") << uR"({"total": "140"})"_s << -1LL;
        QTest::newRow("negative") << uR"({"total": -3})"_s << -1LL;
        QTest::newRow("a fraction") << uR"({"total": 140.5})"_s << -1LL;
        // The value is 2^64 - 1, which does not fit a signed 64-bit integer. It is expected to be
        // capped at 2^63 - 1 rather than wrap to -1 or count as missing.
        QTest::newRow("beyond a long")
            << uR"({"total": 18446744073709551615})"_s << 9223372036854775807LL;
    }

    void imagePagesReadTheTotalWhereItIsAWholeNumber() {
        QFETCH(QString, pagination);
        QFETCH(long long, total);
        const ImagePage page = ImagePage::from_reply(
            parse(uR"({"images": [], "pagination": )"_s + pagination + u"}"_s));
        QCOMPARE(page.total.value_or(-1), total);
    }

    // The name is taken from original_name, then filename, then the fallback the caller passes,
    // here "Bild". Both null and an empty string move on to the next choice.
    void imageNames_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        QTest::newRow("original name")
            << uR"({"original_name": "a.jpg", "filename": "b"})"_s << u"a.jpg"_s;
        QTest::newRow("empty original name falls back")
            << uR"({"original_name": "", "filename": "b.webp"})"_s << u"b.webp"_s;
        QTest::newRow("neither") << uR"({"original_name": null})"_s << u"Bild"_s;
        QTest::newRow("a number is shown as one") << uR"({"original_name": 12})"_s << u"12"_s;
    }

    void imageNames() {
        QFETCH(QString, record);
        QFETCH(QString, name);
        QCOMPARE(ImageRecord::from_json(parse(record)).name(u"Bild"_s), name);
    }

    // The url column holds JSON text, not the bare address, hence the inner quotes. That lets rows
    // pass null or a number, and it makes \\n in the source a JSON escape that becomes a real line
    // feed when parsed.
    void webLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("web");
        QTest::newRow("https") << u"\"https://k.de/i/1.webp\""_s << true;
        QTest::newRow("http in capitals") << u"\"HTTP://k.de/1.webp\""_s << true;
        QTest::newRow("javascript") << u"\"javascript:alert(1)\""_s << false;
        QTest::newRow("file") << u"\"file:///etc/passwd\""_s << false;
        QTest::newRow("no host") << u"\"https:///x\""_s << false;
        QTest::newRow("line feed") << u"\"https://k.de/\\nx\""_s << false;
        QTest::newRow("missing") << u"null"_s << false;
        QTest::newRow("number") << u"5"_s << false;
    }

    void webLinks() {
        QFETCH(QString, url);
        QFETCH(bool, web);
        const ImageRecord image{.full_url = parse(url)};
        QCOMPARE(image.web_link(), web ? display_text(image.full_url) : QString());
    }

    // browser_link() is the stricter of the two: a blank, a quote or an angle bracket passes
    // web_link() but not browser_link(). Escaped blanks and plain umlauts pass both, and no row is
    // accepted by browser_link() alone.
    void browserLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("web");
        QTest::addColumn<bool>("browser");
        QTest::newRow("https") << u"\"https://k.de/i/1.webp\""_s << true << true;
        QTest::newRow("escaped blank") << u"\"https://k.de/i/a%20b.webp\""_s << true << true;
        QTest::newRow("umlaut") << u"\"https://k.de/i/grüße.webp\""_s << true << true;
        QTest::newRow("blank") << u"\"https://k.de/i/a b.webp\""_s << true << false;
        QTest::newRow("quote") << u"\"https://k.de/i/a\\\"b.webp\""_s << true << false;
        QTest::newRow("angle bracket") << u"\"https://k.de/i/<b>.webp\""_s << true << false;
        // U+202E makes the text after it display from right to left, so "gnp.exe" would be read as
        // "exe.png". Both links refuse it.
        QTest::newRow("right-to-left override")
            << u"\"https://k.de/i/\\u202Egnp.exe\""_s << false << false;
        QTest::newRow("tab") << u"\"https://k.de/i/a\\tb\""_s << false << false;
        QTest::newRow("data") << u"\"data:text/html,x\""_s << false << false;
    }

    void browserLinks() {
        QFETCH(QString, url);
        QFETCH(bool, web);
        QFETCH(bool, browser);
        const ImageRecord image{.full_url = parse(url)};
        QCOMPARE(!image.web_link().isEmpty(), web);
        QCOMPARE(image.browser_link(), browser ? display_text(image.full_url) : QString());
    }

    // In rows that are not valid the id column is a filler and is not compared.
    void imageIds_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qlonglong>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("number") << u"42"_s << 42LL << true;
        QTest::newRow("whole float") << u"42.0"_s << 42LL << true;
        QTest::newRow("fraction refused, not dropped") << u"42.9"_s << 0LL << false;
        QTest::newRow("tiny fraction refused") << u"12.000001"_s << 0LL << false;
        // Leading zeros are read as decimal; read as octal, 0042 would give 34.
        QTest::newRow("digit string") << u"\"0042\""_s << 42LL << true;
        // This is 2^53 + 1, the first whole number a double cannot hold. A conversion by way of
        // double would give 9007199254740992 and point to another image.
        QTest::newRow("large") << u"9007199254740993"_s << 9007199254740993LL << true;
        QTest::newRow("signed string") << u"\"-4\""_s << 0LL << false;
        QTest::newRow("blank in string") << u"\" 4\""_s << 0LL << false;
        QTest::newRow("empty string") << u"\"\""_s << 0LL << false;
        QTest::newRow("overflowing string") << u"\"99999999999999999999\""_s << 0LL << false;
        QTest::newRow("missing") << u"null"_s << 0LL << false;
        QTest::newRow("boolean") << u"true"_s << 0LL << false;
        // A whole number in value but far outside 64 bits, so a test for a missing fraction is not
        // enough; the range has to be checked before converting.
        QTest::newRow("huge float") << u"1e300"_s << 0LL << false;
    }

    void imageIds() {
        QFETCH(QString, json);
        QFETCH(qlonglong, id);
        QFETCH(bool, valid);
        const Json value = Json::parse(json.toStdString());
        if (valid) {
            QCOMPARE(ImageRecord{.id = value}.numeric_id(), id);
            return;
        }
        // QFAIL is reached only when numeric_id() returns instead of throwing. Just the start of
        // the message is compared, which leaves the part after the colon free to differ from row
        // to row.
        try {
            (void)ImageRecord{.id = value}.numeric_id();
            QFAIL("accepted an id that is no integer");
        } catch (const std::runtime_error& error) {
            QVERIFY(
                QString::fromUtf8(error.what()).startsWith(u"Das Bild hat keine gültige ID: "_s));
        }
    }

    // A receipt does not throw for an image that is missing, of the wrong shape or without a
    // usable link. It reports this in problem, so the rows need just a yes or no.
    void uploadReceiptsNameWhatIsMissing_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("problem");
        QTest::newRow("image with link")
            << u"{\"success\": true, \"image\": {\"full_url\": \"https://k.de/1.webp\", \"folder_id\": 7}}"_s
            << false;
        QTest::newRow("no image") << uR"({"success": true})"_s << true;
        QTest::newRow("image that is a list") << uR"({"success": true, "image": [1, 2]})"_s << true;
        QTest::newRow("image without link")
            << uR"({"success": true, "image": {"folder_id": 7}})"_s << true;
        QTest::newRow("link that is no web address")
            << uR"({"success": true, "image": {"full_url": "javascript:x"}})"_s << true;
    }

    void uploadReceiptsNameWhatIsMissing() {
        QFETCH(QString, reply);
        QFETCH(bool, problem);
        const Json parsed = parse(reply);
        const UploadReceipt receipt = UploadReceipt::from_reply(parsed);
        if (!problem) {
            QCOMPARE(QString::fromStdString(receipt.problem), QString());
            QCOMPARE(display_text(receipt.image.folder_id), u"7"_s);
            return;
        }
        // The message ends with the whole reply, so the expected text is built from the same
        // parsed value that was handed to from_reply().
        QCOMPARE(QString::fromStdString(receipt.problem),
                 u"Der Server hat das Bild angenommen, aber keinen Link dazu geliefert:\n"_s +
                     QString::fromStdString(pretty_json(parsed)));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
