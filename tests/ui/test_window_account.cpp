/*
 * Runs the main window against a scripted local service and checks how account, folders and images
 * get from the replies into its widgets, its log and its error boxes. The usual course of a test
 * is to script the replies, write the configuration, open the window, let it settle and then
 * compare the widgets with the requests the server recorded. Replies and configuration have to be
 * in place before the window opens, because the start sends its requests by itself. Later tests
 * repeat this with failing replies, down to a refused key, and check what stays on display, which
 * steps still run and what happens to files handed over meanwhile.
 */
#include "support/window_harness.h"
#include "ui/item_texts.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// What the label shows for the sample account. The failure tests also use it as the sign that the
// old account was kept.
const QString ACCOUNT_TEXT =
    u"Verbunden als: anna\nAPI-Key: Laptop\nBilder: 12 | Ordner: 3\nSpeicher: 12.5 MB"_s;
// The sample folders have the ids 7, 8 and 9 in this order, so row 1 stands for id 8.
const QStringList FOLDER_LABELS{u"Urlaub (2)"_s, u"Screenshots (0)"_s, u"Leer (0)"_s};

} // namespace

class TestWindowAccount : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startShowsAccountFoldersAndTheDefaultFolder() {
        WindowHarness h;
        // Scripted before open(), as the start requests these replies at once.
        sample::script_start(h.server,
                             sample::images({sample::image(31, 8), sample::image(32, 8)}));
        h.write_config({{"default_folder_id", 8}});
        h.open();

        QCOMPARE(h.boxes.boxes().size(), 0);
        QCOMPARE(h.account_label()->text(), ACCOUNT_TEXT);
        QCOMPARE(WindowHarness::combo_texts(h.folder_combo()), FOLDER_LABELS);
        QCOMPARE(WindowHarness::item_texts(h.folder_list()), FOLDER_LABELS);
        for (int i = 0; i < 3; ++i) {
            // Both widgets carry the folder id as item data; the loop compares them with 7, 8 and
            // 9.
            QVERIFY(folder_id_of(h.folder_combo()->itemData(i)) == 7 + i);
            QVERIFY(folder_id_of(h.folder_list()->item(i)->data(Qt::UserRole)) == 7 + i);
        }
        // The default folder 8 is the second entry, and it is chosen in the upload target and in
        // the folder list alike.
        QCOMPARE(h.folder_combo()->currentIndex(), 1);
        QCOMPARE(h.folder_list()->currentRow(), 1);

        QCOMPARE(
            WindowHarness::item_texts(h.images_list()),
            (QStringList{u"ID 31 | Foto 31.jpg | 1031 Bytes\nhttps://i.korvelo.de/bild31.webp"_s,
                         u"ID 32 | Foto 32.jpg | 1032 Bytes\nhttps://i.korvelo.de/bild32.webp"_s}));
        // The row also holds the complete record of the image, not just the text it shows.
        QVERIFY(h.image_at(0) == ImageRecord::from_json(sample::image(31, 8)));

        const auto images = h.server.requests_to("/api/images.php");
        // One request, although the default folder was set in two widgets: selecting it there must
        // not load its images again.
        QCOMPARE(images.size(), std::size_t(1));
        // Compares the parameters with their order: the first page of 25 images, from offset 0, in
        // folder 8.
        QVERIFY(images[0].query == (Query{{"limit", "25"}, {"offset", "0"}, {"folder_id", "8"}}));
        QCOMPARE(h.log_lines(), (QStringList{u"Lade Accountdaten..."_s, u"Lade Ordner..."_s,
                                             u"2 Bilder geladen."_s, u"Bereit."_s}));
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
        // Account and folders travel over one kept-alive connection, the images over one of
        // their own; a refresh opens none anew.
        QCOMPARE(h.server.request_count(), std::size_t(3));
        QCOMPARE(h.server.connection_count(), std::size_t(2));
        h.button(u"Aktualisieren"_s)->click();
        QVERIFY(h.settle());
        // The refresh repeats all three requests, account, folders and images, so three become six
        // while the connections stay two.
        QCOMPARE(h.server.request_count(), std::size_t(6));
        QCOMPARE(h.server.connection_count(), std::size_t(2));
    }

    // The first column is JSON source text, so that one column can hold a number, a string and
    // null. The others say what each widget selects and what is sent as folder_id.
    void defaultFolderMatchesByJsonValue_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<int>("combo_index");
        QTest::addColumn<int>("list_row");
        QTest::addColumn<QString>("requested"); // folder_id of the images request, "" for none
        // Id 9 is the third sample folder and so has index 2 in both widgets.
        QTest::newRow("number") << u"9"_s << 2 << 2 << u"9"_s;
        QTest::newRow("float equal to the number") << u"9.0"_s << 2 << 2 << u"9.0"_s;
        // The string equals none of the numeric ids. The upload target then stays on its first
        // entry while the list selects no row, yet the request still goes out, with the id without
        // its quotes.
        QTest::newRow("digit string matches no number") << u"\"9\""_s << 0 << -1 << u"9"_s;
        QTest::newRow("unknown id still requested") << u"99"_s << 0 << -1 << u"99"_s;
        // QString() is a null string, which the test tells from an empty one by isNull().
        QTest::newRow("null lists nothing") << u"null"_s << 0 << -1 << QString();
    }

    void defaultFolderMatchesByJsonValue() {
        QFETCH(QString, configured);
        QFETCH(int, combo_index);
        QFETCH(int, list_row);
        QFETCH(QString, requested);
        WindowHarness h;
        sample::script_start(h.server);
        // Parsing keeps the JSON type: 9.0 becomes a float and "9" in quotes a string, and the
        // comparison of ids depends on that.
        h.write_config({{"default_folder_id", Json::parse(configured.toStdString())}});
        h.open();

        QCOMPARE(h.folder_combo()->currentIndex(), combo_index);
        QCOMPARE(h.folder_list()->currentRow(), list_row);
        const auto images = h.server.requests_to("/api/images.php");
        if (requested.isNull()) {
            // Without a default folder the list says how to see images, until one is chosen.
            QCOMPARE(images.size(), std::size_t(0));
            // The hint names the folder the top bar uploads into.
            QCOMPARE(WindowHarness::item_texts(h.images_list()),
                     QStringList{u"Wähle links einen Ordner, um seine Bilder zu sehen.\n"
                                 u"Hochgeladen wird in den Zielordner oben: „Urlaub (2)“."_s});
            QCOMPARE(h.folder_combo()->currentText(), u"Urlaub (2)"_s);
            // Choosing another upload target has to renew the hint, since the hint names that
            // folder.
            h.folder_combo()->setCurrentIndex(1);
            QCOMPARE(WindowHarness::item_texts(h.images_list()),
                     QStringList{u"Wähle links einen Ordner, um seine Bilder zu sehen.\n"
                                 u"Hochgeladen wird in den Zielordner oben: „Screenshots (0)“."_s});
            // The hint is a row of the images list, so it must be neither selectable nor carry a
            // record, or it could be taken for an image.
            QVERIFY(!(h.images_list()->item(0)->flags() & Qt::ItemIsSelectable));
            QVERIFY(!h.images_list()->item(0)->data(Qt::UserRole).isValid());
            // Ends this data row alone; the checks below need a request that was sent.
            return;
        }
        QCOMPARE(images.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(images[0].query_value("folder_id")), requested);
    }

    // Two entries with the same id are two rows: the list shows the reply as it came and merges
    // nothing.
    void idRepeatedWithinOneReplyIsListedEachTime() {
        WindowHarness h;
        sample::script_start(h.server, sample::images({sample::image(101, 8), sample::image(101, 8),
                                                       sample::image(102, 8)}));
        h.write_config({{"default_folder_id", 8}});
        h.open();
        QCOMPARE(h.boxes.boxes().size(), 0);
        QCOMPARE(h.images_list()->count(), 3);
        // Rows 0 and 1 both hold image 101 and row 2 holds 102, so the order of the reply is kept
        // too.
        for (int row = 0; row < 3; ++row)
            QVERIFY(h.image_at(row) ==
                    ImageRecord::from_json(sample::image(row < 2 ? 101 : 102, 8)));
        QVERIFY(h.log_lines().contains(u"3 Bilder geladen."_s));
    }

    void emptyFolderShowsPlaceholderWithoutData() {
        WindowHarness h;
        sample::script_start(h.server);
        h.write_config({{"default_folder_id", 7}});
        h.open();
        QCOMPARE(WindowHarness::item_texts(h.images_list()),
                 QStringList{u"Keine Bilder vorhanden."_s});
        // Without data the placeholder cannot be mistaken for an image by code that reads the
        // record of a row.
        QVERIFY(!h.images_list()->item(0)->data(Qt::UserRole).isValid());
        // The lines are joined first because contains() on a string list compares whole lines, and
        // here a part of a line is looked for.
        QVERIFY(!h.log_lines().join(u'|').contains(u"Bilder geladen"_s));
    }

    // Replies that lack members are no error: each gap is shown as "None" and the start runs to
    // its end.
    void missingMembersReadAsNone() {
        WindowHarness h;
        h.server.script("GET", "/api/account.php",
                        ScriptedServer::json({{"stats", {{"images", 3}}}}));
        // The additional braces make an array with one object in it. With one pair less the object
        // itself would be the value of "folders".
        h.server.script("GET", "/api/folders.php",
                        ScriptedServer::json({{"folders", {{{"id", 7}, {"name", "Ohne Zahl"}}}}}));
        h.server.script("GET", "/api/images.php",
                        ScriptedServer::json({{"images", {{{"id", 5}, {"full_url", "u"}}}}}));
        h.write_config({{"default_folder_id", 7}});
        h.open();

        QCOMPARE(h.boxes.boxes().size(), 0);
        QCOMPARE(
            h.account_label()->text(),
            u"Verbunden als: None\nAPI-Key: None\nBilder: 3 | Ordner: None\nSpeicher: None MB"_s);
        QCOMPARE(WindowHarness::combo_texts(h.folder_combo()), QStringList{u"Ohne Zahl (None)"_s});
        QCOMPARE(WindowHarness::item_texts(h.images_list()),
                 QStringList{u"ID 5 | None | None Bytes\nu"_s});
        // The reply lists one image and still the log says "None", so the number is taken from a
        // member of the reply and not counted from the rows.
        QVERIFY(h.log_lines().contains(u"None Bilder geladen."_s));
    }

    void clickingAFolderSelectsItAndListsItsImages() {
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        // Forgets the requests of the start, so the counts below begin at zero.
        h.server.clear_requests();
        h.server.script("GET", "/api/images.php",
                        ScriptedServer::json(sample::images(Json::array({sample::image(40, 9)}))));

        QListWidget* list = h.folder_list();
        // The rectangle is in the coordinates of the viewport, so the click has to go to the
        // viewport and not to the list itself.
        const QRect rect = list->visualItemRect(list->item(2));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY(h.settle());

        QCOMPARE(h.boxes.boxes().size(), 0);
        // A click on folder 9 also makes it the upload target.
        QCOMPARE(h.folder_combo()->currentIndex(), 2);
        QCOMPARE(h.server.request_count(), std::size_t(1));
        QCOMPARE(h.server.last().query_value("folder_id"), std::string("9"));
        QCOMPARE(h.images_list()->count(), 1);

        // Moving the current folder with the keyboard loads nothing.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Up);
        // The row moves from 2 to 1 while the upload target stays at 2 and no request is added: a
        // click is what loads a folder, not the change of the current row.
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(h.server.request_count(), std::size_t(1));
        QCOMPARE(h.folder_combo()->currentIndex(), 2);
    }

    void startAgainstAnUnreachableServiceReportsInABox() {
        WindowHarness h;
        h.write_config();
        // The server stops before the window opens, so the very first request finds nobody
        // listening.
        h.server.stop();
        h.open();

        QCOMPARE(h.boxes.boxes().size(), 1);
        const auto& box = h.boxes.boxes().first();
        QCOMPARE(box.title, u"Fehler"_s);
        QVERIFY2(box.text.startsWith(u"Verbindungsfehler: "_s), qPrintable(box.text));
        QCOMPARE(h.account_label()->text(), u"Nicht verbunden"_s);
        // The log ends with the same message as the box, behind its prefix.
        QVERIFY(h.log_text().endsWith(u"FEHLER: "_s + box.text));
        // After a failed start the status still returns to ready.
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }

    // The second column tells how far a refresh got. An account reply that was read is shown at
    // once, so the label says "bert" when the folders fail after it and still "anna" when the
    // account reply itself is unusable.
    void failedRefreshKeepsWhatWasShown_data() {
        QTest::addColumn<QString>("broken"); // which reply breaks on refresh
        QTest::addColumn<QString>("account_after");
        QTest::newRow("service gone") << u"all"_s << ACCOUNT_TEXT;
        QTest::newRow("folders fail after the account")
            << u"folders"_s
            << u"Verbunden als: bert\nAPI-Key: Laptop\nBilder: 12 | Ordner: 3\nSpeicher: 12.5 MB"_s;
        QTest::newRow("user is null") << u"user"_s << ACCOUNT_TEXT;
        QTest::newRow("folders is a string")
            << u"folders-type"_s
            << u"Verbunden als: bert\nAPI-Key: Laptop\nBilder: 12 | "
               u"Ordner: 3\nSpeicher: 12.5 MB"_s;
        QTest::newRow("account is an array") << u"array"_s << ACCOUNT_TEXT;
    }

    void failedRefreshKeepsWhatWasShown() {
        QFETCH(QString, broken);
        QFETCH(QString, account_after);
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        QCOMPARE(h.account_label()->text(), ACCOUNT_TEXT);

        // Another user name makes it visible whether the new account reply was taken over.
        Json renamed = sample::account();
        renamed["user"]["username"] = "bert";
        // A later script for the same path replaces the earlier one, so the rows "user" and
        // "array" below override this reply.
        h.server.script("GET", "/api/account.php", ScriptedServer::json(renamed));
        if (broken == u"all"_s)
            h.server.stop();
        else if (broken == u"folders"_s)
            h.server.script("GET", "/api/folders.php",
                            ScriptedServer::json({{"error", "Datenbank nicht erreichbar"}}, 503));
        else if (broken == u"user"_s)
            h.server.script("GET", "/api/account.php", ScriptedServer::json({{"user", nullptr}}));
        else if (broken == u"folders-type"_s)
            h.server.script("GET", "/api/folders.php",
                            ScriptedServer::json({{"folders", "keine"}}));
        else
            h.server.script("GET", "/api/account.php", ScriptedServer::json(Json::array({1, 2})));
        // A mark that a successful refresh would overwrite with "Bereit". If it is still there at
        // the end, the failed refresh left the status alone.
        h.status_label()->setText(u"Kopiert"_s);
        // Remembers the length of the log so that the "Bereit." line of the start is not taken for
        // one of the refresh.
        const qsizetype log_length = h.log_lines().size();

        h.button(u"Aktualisieren"_s)->click();
        QVERIFY(h.settle());

        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().title, u"Fehler"_s);
        QVERIFY(!h.boxes.boxes().first().text.isEmpty());
        QCOMPARE(h.account_label()->text(), account_after);
        // The folders stay on display in all rows, also where their reply has the wrong type.
        QCOMPARE(WindowHarness::combo_texts(h.folder_combo()), FOLDER_LABELS);
        QCOMPARE(WindowHarness::item_texts(h.folder_list()), FOLDER_LABELS);
        QCOMPARE(h.status_label()->text(), u"Kopiert"_s);
        const QStringList added = h.log_lines().mid(log_length);
        QVERIFY(!added.contains(u"Bereit."_s));
        QVERIFY(h.log_text().endsWith(u"FEHLER: "_s + h.boxes.boxes().first().text));
    }

    // There is no row with a change beside the executable, since the button for it is offered when
    // installed alone.
    void aRefusedKeySaysWhereToChangeIt_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("change");
        QTest::newRow("beside the executable") << false << false;
        QTest::newRow("installed, left as it is") << true << false;
        QTest::newRow("installed, changed") << true << true;
    }

    void aRefusedKeySaysWhereToChangeIt() {
        QFETCH(bool, installed);
        QFETCH(bool, change);
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script(
            "GET", "/api/account.php",
            ScriptedServer::json({{"success", false}, {"error", "Ungültiger API-Key"}}, 401));
        // Set before opening, because the refusal comes during the start.
        h.asks_for_key = installed;
        if (change)
            h.boxes.answer_next(u"API-Key ändern..."_s);
        h.open_at_once();
        // The window has to be shown before the box is answered; otherwise isVisible() below would
        // be false in each row and say nothing about closing.
        h.window->show();
        QVERIFY(h.settle());

        QCOMPARE(h.boxes.boxes().size(), 1);
        const auto& box = h.boxes.boxes().first();
        // The reply is indented by two spaces and keeps the order of its members, "success" before
        // "error", where a sorted object would turn them round.
        const QString reply = u"{\n  \"success\": false,\n  \"error\": \"Ungültiger API-Key\"\n}"_s;
        const QString first_line =
            installed
                ? u"Der API-Key wurde vom Dienst nicht angenommen. Einen anderen gibst du "
                  u"mit „API-Key ändern...“ ein."_s
                : u"Der API-Key wurde vom Dienst nicht angenommen. Ändern kannst du ihn in "_s +
                      config_file(h.dir.path());
        QCOMPARE(box.text, first_line + u'\n' + reply);
        QCOMPARE(box.button_texts.contains(u"API-Key ändern..."_s), installed);
        QCOMPARE(h.window->wants_new_key(), change);
        // Asking for a new key closes the window; any other answer leaves it open.
        QCOMPARE(h.window->isVisible(), !change);
        // The refused account request ends the start: the folders are not asked for with the same
        // key.
        QCOMPARE(h.server.requests_to("/api/folders.php").size(), std::size_t(0));
    }

    // Files handed over while the box about the refused key is open wait for the new key: the
    // next window uploads them with it. Left with the old key, they go up once the box is closed.
    void filesHandedOverWhileTheKeyIsRefusedWaitForTheNewKey_data() {
        QTest::addColumn<bool>("change");
        QTest::newRow("new key wanted") << true;
        QTest::newRow("left as it is") << false;
    }

    // Holds the box open, hands a file over during that time and then follows what becomes of it
    // for both answers.
    void filesHandedOverWhileTheKeyIsRefusedWaitForTheNewKey() {
        QFETCH(bool, change);
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script(
            "GET", "/api/account.php",
            ScriptedServer::json({{"success", false}, {"error", "Ungültiger API-Key"}}, 401));
        // The upload is refused too; the test looks at whether it was sent, not whether it
        // succeeded.
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::json({{"success", false}, {"error", "Ungültig"}}, 401));
        h.write_config();
        const QString photo = h.dir.filePath(u"Foto.png"_s);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(photo));
        // Paths are passed as bytes in the encoding of the file system, which is what open_files()
        // and waiting_files() deal in.
        const QList<QByteArray> files{QFile::encodeName(photo)};
        h.asks_for_key = true;
        // Keeps the box open for 300 ms, long enough for the timer below, which fires every 10 ms,
        // to find it. Answered at once it could be gone before the first tick.
        h.boxes.hold_each_box_for(300);
        if (change)
            h.boxes.answer_next(u"API-Key ändern..."_s);
        h.open_at_once();
        h.window->show();
        // Handed over while the box is open, as a second start does.
        bool handed = false;
        // A modal box runs an event loop of its own, in which timers still fire, so the file can
        // arrive while the window waits for an answer.
        QTimer hand_over;
        QObject::connect(&hand_over, &QTimer::timeout, [&] {
            if (!handed && qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Set before the call, so that another tick during it could not hand the file over
                // a second time.
                handed = true;
                h.window->open_files(files);
            }
        });
        hand_over.start(10);
        QTRY_VERIFY(handed);
        QVERIFY(h.settle());
        QCOMPARE(h.window->wants_new_key(), change);
        // The window says at once that the file waits.
        QVERIFY2(h.log_text().contains(u"Wartet auf einen neuen API-Key:\n"_s + photo),
                 qPrintable(h.log_text()));
        if (change) {
            QVERIFY(!h.window->isVisible());
            // The window keeps the file in its list after closing, for its successor to fetch.
            QCOMPARE(h.window->waiting_files(), files);
            // Nothing went to the service with the refused key, and no box followed the first.
            QVERIFY(!h.server.wait_for_requests(2, std::chrono::milliseconds(500)));
            // Counted after the half-second wait above, so an upload that set off late would show
            // as well.
            QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(0));
            QCOMPARE(h.boxes.boxes().size(), 1);
            return;
        }
        // With the old key kept, closing the box releases the file, and it is sent once.
        QTRY_COMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(1));
        // What was sent no longer waits, or the file could go up again.
        QVERIFY(h.window->waiting_files().isEmpty());
    }

    // A refusal at the folders shows the bare reply, without the sentence about the key that a
    // refusal at the account puts before it.
    void folderFailureMessageIsTheReplyAsPrettyJson() {
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script(
            "GET", "/api/folders.php",
            ScriptedServer::json({{"success", false}, {"error", "Schlüssel ungültig"}}, 401));
        h.open();
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text,
                 u"{\n  \"success\": false,\n  \"error\": \"Schlüssel ungültig\"\n}"_s);
        // The account was read before the folders failed, so its text stays.
        QCOMPARE(h.account_label()->text(), ACCOUNT_TEXT);
    }

    void failingImagesOfTheDefaultFolderStillEndReady() {
        WindowHarness h;
        sample::script_start(h.server);
        // A body that is not JSON, to reach the message that quotes the HTTP code.
        h.server.script("GET", "/api/images.php", ScriptedServer::text(500, "<h1>kaputt</h1>"));
        h.write_config({{"default_folder_id", 7}});
        h.open();
        QCOMPARE(h.boxes.boxes().size(), 1);
        QVERIFY(h.boxes.boxes().first().text.startsWith(
            u"Keine JSON-Antwort erhalten.\nHTTP-Code: 500"_s));
        // No row at all, not even the placeholder of an empty folder: a failed load does not claim
        // that the folder has no images.
        QCOMPARE(h.images_list()->count(), 0);
        // The images come last in the start, so their failure does not keep it from ending with
        // "Bereit.", unlike a failed refresh.
        QCOMPARE(h.log_lines().last(), u"Bereit."_s);
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }
};

QTEST_MAIN(TestWindowAccount)
#include "test_window_account.moc"
