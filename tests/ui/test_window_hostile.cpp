/*
 * Drives the window with oversized, deeply nested and flooding input and checks that what it shows
 * stays short and on the screen while the full values are kept. A window test builds a harness,
 * scripts the server's replies, opens the window and then reads its widgets, the log and the boxes
 * that the harness has answered and recorded. Replies have to be scripted before the window opens,
 * since its start already asks for account, folders and images. text_excerpt is also tested alone,
 * without a window.
 */
#include "support/peak_memory.h"
#include "support/window_harness.h"
#include "ui/item_texts.h"
#include "ui/text_excerpt.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString CUT_NOTE = u"… (gekürzt, mehr im Protokoll)"_s;

QString numbered_lines(int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << u"Zeile %1"_s.arg(i);
    return lines.join(u'\n');
}

// The whole rectangle of the box has to lie inside the screen area, and its buttons too. A failing
// check leaves this helper only; the calling test runs on, though it is marked as failed.
void verify_on_screen(const ModalBoxAnswerer::Box& box) {
    QVERIFY2(box.screen_area.contains(box.geometry),
             qPrintable(u"box %1,%2 %3x%4 on a screen of %5x%6"_s.arg(box.geometry.x())
                            .arg(box.geometry.y())
                            .arg(box.geometry.width())
                            .arg(box.geometry.height())
                            .arg(box.screen_area.width())
                            .arg(box.screen_area.height())));
    QVERIFY(box.buttons_on_screen);
}

} // namespace

// Qt Test runs the private slots as tests, and one whose name ends in _data fills the table for
// the slot of the same name. Each window test builds its own harness, so none depends on another
// having run.
class TestWindowHostile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void longValuesAreShortenedForDisplayAndKeptWhole() {
        WindowHarness h;
        // The server sends the 10 MB without holding them, so that the peak is the window's.
        ScriptedServer::Reply account =
            ScriptedServer::text(200, std::string(1'000'000, 'u'), "application/json");
        // The body is the opening, the text of 1'000'000 letters ten times over, then the closing:
        // one JSON object with a user name of 10'000'000 letters.
        account.opening = "{\"user\":{\"username\":\"";
        account.repeat = 10;
        account.closing = "\"},\"api_key\":{\"name\":\"Laptop\\n\\n\\n\\n\\n\\n\\n\\n\\n\\nzweite "
                          "Zeile\"},\"stats\":{\"images\":12,\"folders\":3,\"storage_mb\":12.5}}";
        Json folders = sample::folders();
        folders["folders"][0]["name"] = std::string(1'000'000, 'f');
        Json image = sample::image(31, 7);
        image["original_name"] = std::string(1'000'000, 'n') + ".jpg";
        image["full_url"] = "https://i.korvelo.de/" + std::string(1'000'000, 'a');
        sample::script_start(h.server, sample::images(Json::array({image})));
        h.server.script("GET", "/api/account.php", account);
        h.server.script("GET", "/api/folders.php", ScriptedServer::json(folders));
        h.write_config({{"default_folder_id", 7}});

        PeakMemory memory;
        // Restarted once the replies are built, so that their megabytes do not count as growth.
        QVERIFY(memory.restart());
        QElapsedTimer timer;
        timer.start();
        h.open_at_once();
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        const qint64 shown = timer.elapsed();
        QVERIFY(h.settle(30'000));
        qInfo("window with a 10 MB user name shown after %lld ms, filled after %lld ms, peak "
              "memory growth %.1f MiB",
              shown, timer.elapsed(), memory.growth_mib());
        QVERIFY2(shown < 5000, "the window froze");
        QVERIFY(memory.growth_mib() < 96 * SANITIZER_MEMORY_FACTOR);

        const QString expected = u"Verbunden als: %1…\nAPI-Key: Laptop%2zweite Zeile\n"
                                 u"Bilder: 12 | Ordner: 3\nSpeicher: 12.5 MB"_s;
        // A cut value is 100 characters long: 99 of its own and the ellipsis. The ten line breaks
        // in the key's name become ten blanks.
        QCOMPARE(h.account_label()->text(), expected.arg(QString(99, u'u'), QString(10, u' ')));
        const QString folder = QString(99, u'f') + u"… (2)"_s;
        QCOMPARE(h.folder_combo()->itemText(0), folder);
        QCOMPARE(h.folder_list()->item(0)->text(), folder);
        QVERIFY(folder_id_of(h.folder_combo()->itemData(0)) == 7);
        // The link is cut to 100 characters as well: 21 for scheme, host and slash, 78 letters and
        // the ellipsis.
        QCOMPARE(h.images_list()->item(0)->text(),
                 u"ID 31 | %1… | 1031 Bytes\nhttps://i.korvelo.de/%2…"_s.arg(QString(99, u'n'),
                                                                             QString(78, u'a')));
        // The record behind the row is compared with one made from the full JSON, so nothing of it
        // may be cut.
        QVERIFY(h.image_at(0) == ImageRecord::from_json(image));
    }

    void textExcerpt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("run");
        QTest::addColumn<QString>("excerpt");
        QTest::newRow("fits unchanged") << u"a\nb\n\nc"_s << 4 << 10 << u"a\nb\n\nc"_s;
        QTest::newRow("empty") << QString() << 3 << 10 << QString();
        QTest::newRow("exactly the lines") << u"a\nb\nc"_s << 3 << 10 << u"a\nb\nc"_s;
        // The note takes one of the allowed lines: with a limit of three, two lines of text stay
        // and the note is the third.
        QTest::newRow("one line too many") << u"a\nb\nc\nd"_s << 3 << 10 << u"a\nb\n"_s + CUT_NOTE;
        QTest::newRow("run without blanks broken")
            << QString(25, u'x') << 5 << 10 << u"xxxxxxxxxx\nxxxxxxxxxx\nxxxxx"_s;
        QTest::newRow("blanks left for the label to wrap")
            << u"aaaa bbbb cccc dddd"_s << 5 << 10 << u"aaaa bbbb cccc dddd"_s;
        // The first line of 19 characters counts as two rows of at most 10, and e makes a third.
        // With a limit of two, the first row stays and the note follows.
        QTest::newRow("wrapped rows count")
            << u"aaaa bbbb cccc dddd\ne"_s << 2 << 10 << u"aaaa bbbb \n"_s + CUT_NOTE;
        // Each emoji takes two UTF-16 units. After nine letters only one unit of the run is left,
        // so the break goes before the pair instead of through it.
        QTest::newRow("never half a character")
            << QString(9, u'a') + u"😀😀"_s << 5 << 10 << QString(9, u'a') + u"\n😀😀"_s;
    }

    void textExcerpt() {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(int, run);
        QFETCH(QString, excerpt);
        QCOMPARE(text_excerpt(text, lines, run), excerpt);
    }

    void errorBoxFitsTheScreen_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short message whole")
            << u"Verbindungsfehler: Could not connect to server"_s << false;
        QTest::newRow("several lines whole") << numbered_lines(8) << false;
        QTest::newRow("2000 lines") << numbered_lines(2000) << true;
        QTest::newRow("a line of a megabyte without a blank") << QString(1'000'000, u'x') << true;
        // 100'000 letters with a blank put into each pair: unlike the row above, these 150'000
        // characters have places to wrap at.
        QTest::newRow("long words")
            << QString(2000, u'w').repeated(50).replace(u"ww"_s, u"w w"_s) << true;
        QTest::newRow("markup shown as text") << u"<h1>Fehler</h1><b>fett</b>"_s << false;
    }

    void errorBoxFitsTheScreen() {
        QFETCH(QString, message);
        QFETCH(bool, cut);
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));

        h.window->show_error(message);

        QCOMPARE(h.boxes.boxes().size(), 1);
        const auto& box = h.boxes.boxes().first();
        QCOMPARE(box.title, u"Fehler"_s);
        verify_on_screen(box);
        if (!cut) {
            QCOMPARE(box.text, message);
        } else {
            QVERIFY(box.text.endsWith(u'\n' + CUT_NOTE));
            QVERIFY(box.text.size() < 5000);
            // What is shown is the message's start, broken into lines at most.
            const QString shown = box.text.chopped(CUT_NOTE.size() + 1);
            // An empty excerpt would pass the comparison that follows, as any text starts with the
            // empty one.
            QVERIFY(shown.size() > 20);
            // Breaks are taken out on both sides, because the excerpt may add its own to a long
            // line while the 2000 numbered lines bring theirs along.
            QVERIFY(QString(message).remove(u'\n').startsWith(QString(shown).remove(u'\n')));
        }
        // The log has the message, cut far later than the box.
        const QString log = h.log_text();
        // The last entry is the one show_error just wrote; the 8 skipped below is the length of
        // the prefix "FEHLER: ".
        const qsizetype start = log.lastIndexOf(u"FEHLER: "_s);
        QVERIFY(start >= 0);
        const QString logged = log.mid(start + 8);
        QVERIFY(logged.size() <= 100'000 + 16);
        QVERIFY(logged.startsWith(message.left(10'000)));
    }

    void replyOfThousandsOfLinesAtStartFitsTheScreen() {
        WindowHarness h;
        Json reply = Json::object();
        for (int i = 0; i < 2000; ++i)
            reply["e" + std::to_string(i)] = i;
        sample::script_start(h.server);
        h.server.script("GET", "/api/account.php", ScriptedServer::json(reply, 500));
        h.open();
        QCOMPARE(h.boxes.boxes().size(), 1);
        const auto& box = h.boxes.boxes().first();
        verify_on_screen(box);
        QVERIFY(box.text.startsWith(u"{\n  \"e0\": 0,\n  \"e1\": 1,\n"_s));
        QVERIFY(box.text.endsWith(CUT_NOTE));
        // The log keeps the end that the box drops. Members stay in the order they were added;
        // sorted by name, e999 would come last.
        QVERIFY(h.log_text().contains(u"\"e1999\": 1999\n}"_s));
        QCOMPARE(h.account_label()->text(), u"Nicht verbunden"_s);
    }

    // The message column is the full text of the box. A %1 left in it stands for the path of the
    // configuration file, known only once the test has its harness.
    void failingRepliesAtStartAreOneBoxEach_data() {
        QTest::addColumn<ScriptedServer::Reply>("account");
        QTest::addColumn<QString>("message");
        // The brackets balance, so the depth alone makes the text unreadable.
        const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
        const QString unreadable =
            u"Die Antwort des Servers konnte nicht gelesen werden.\nHTTP-Code: %1\nFehler: %2"_s;
        const QString too_deep = u"Der JSON-Text ist zu tief verschachtelt (mehr als 64 Ebenen)."_s;
        QTest::newRow("user name nested 60000 deep")
            << ScriptedServer::text(200, R"({"user":{"username":)" + deep + R"(},"stats":{}})",
                                    "application/json")
            << unreadable.arg(200).arg(too_deep);
        QTest::newRow("status 500 nested 2000 deep")
            << ScriptedServer::text(500, std::string(2000, '[') + std::string(2000, ']'),
                                    "application/json")
            << unreadable.arg(500).arg(too_deep);
        // The service's refusal of the key says so first, and where to change the key.
        QTest::newRow("success false with status 200")
            << ScriptedServer::json({{"success", false}, {"error", "API-Key gesperrt"}})
            << u"Der API-Key wurde vom Dienst nicht angenommen. Ändern kannst du ihn in "
               u"%1\n{\n  \"success\": false,\n  \"error\": \"API-Key gesperrt\"\n}"_s;
        // 1e400 is well-formed JSON, but the largest double is about 1.8e308.
        QTest::newRow("number beyond a double")
            << ScriptedServer::text(200, R"({"stats":{"images":1e400}})", "application/json")
            << unreadable.arg(200).arg(
                   u"Der JSON-Text enthält eine Zahl außerhalb des darstellbaren Bereichs."_s);
    }

    // A flood of files another start of the program sends, none of which is taken: one box at a
    // time, and what comes while it is open joins the one report after it; every call returns at
    // once.
    void refusalsThatComeWhileABoxIsOpenJoinOneReport() {
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        h.boxes.hold_each_box_for(300);
        bool flood_returned_while_open = false;
        // Queued now but run only when the event loop turns, by which time open_files below has
        // been called.
        QTimer::singleShot(0, h.window.get(), [&] {
            for (int i = 0; i < 500; ++i)
                h.window->open_files({QFile::encodeName(h.dir.filePath(u"bild%1.gif"_s.arg(i)))});
            // A modal widget with no recorded box means that the first box is still open while the
            // 500 calls have already returned.
            flood_returned_while_open =
                QApplication::activeModalWidget() != nullptr && h.boxes.boxes().isEmpty();
        });
        h.window->open_files({QFile::encodeName(h.dir.filePath(u"erstes.gif"_s))});
        QTRY_COMPARE(h.boxes.boxes().size(), 2);
        QVERIFY(flood_returned_while_open);
        const QString report = h.boxes.boxes().last().text;
        // Of the 500 refusals 20 are written out and the other 480 only counted. The log has them
        // all and the first file's, 501 entries.
        QCOMPARE(report.count(u"Dieser Dateityp wird aktuell nicht unterstützt."_s), 20);
        QVERIFY2(report.endsWith(u"... und 480 weitere Meldungen (siehe Protokoll)."_s),
                 qPrintable(report));
        QCOMPARE(h.log_text().count(u"FEHLER: "_s), 501);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(h.boxes.boxes().size(), 2);
    }

    void failingRepliesAtStartAreOneBoxEach() {
        QFETCH(ScriptedServer::Reply, account);
        QFETCH(QString, message);
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script("GET", "/api/account.php", account);
        QElapsedTimer timer;
        timer.start();
        h.open();
        QVERIFY2(timer.elapsed() < 5000, "the window froze");
        QCOMPARE(h.boxes.boxes().size(), 1);
        const QString expected =
            message.contains(u"%1"_s) ? message.arg(config_file(h.dir.path())) : message;
        QCOMPARE(h.boxes.boxes().first().text, expected);
        QVERIFY(h.log_text().contains(u"FEHLER: "_s + expected));
        QCOMPARE(h.account_label()->text(), u"Nicht verbunden"_s);
        // The start stopped at the account: the folders were not asked for.
        QCOMPARE(h.server.requests_to("/api/folders.php").size(), std::size_t(0));
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included below
// it.
QTEST_MAIN(TestWindowHostile)
#include "test_window_hostile.moc"
