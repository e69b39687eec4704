// The window against a service that answers late: it is shown and answers meanwhile, a newer
// request wins over an older one, nothing is sent twice, and closing it ends what is on its way.
#include "support/window_harness.h"
#include "ui/drop_area.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The delay holds a request open long enough for a test to look at the window in the meantime, so
// it has to outlast the checks made before the answer. The status matters only to the failing
// start, which passes 401 or 500.
ScriptedServer::Reply late(const Json& body, std::chrono::milliseconds delay, int status = 200) {
    ScriptedServer::Reply reply = ScriptedServer::json(body, status);
    reply.delay = delay;
    return reply;
}

// Ids run on from first_id: images_of(7, 31, 2) gives 31 and 32. Different first ids let a test
// tell from the list which folder's answer it shows.
Json images_of(int folder_id, int first_id, int count) {
    Json records = Json::array();
    for (int id = first_id; id < first_id + count; ++id)
        records.push_back(sample::image(id, folder_id));
    return sample::images(records);
}

// The largest time the thread's event loop went without running a timer of 10 ms, from its
// construction on.
class EventLoopGaps {
public:
    EventLoopGaps() {
        clock.start();
        // restart() returns the milliseconds since the last tick and begins a new count, so the
        // largest value is the longest stretch in which the loop could not run the timer. A free
        // loop gives about 10. A stretch still open when largest_ms() is read is not in it until
        // the next tick. The lambda holds this, so the object has to stay where it was built.
        QObject::connect(&timer, &QTimer::timeout,
                         [this] { largest = qMax(largest, clock.restart()); });
        timer.start(10);
    }
    qint64 largest_ms() const { return largest; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 largest = 0;
};

// visualItemRect() is in the viewport's coordinates, so the click goes to the viewport and not to
// the list itself.
void click_folder(const WindowHarness& h, int row) {
    QListWidget* list = h.folder_list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

QString make_photo(const WindowHarness& h, const QString& name, int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    const QString path = h.dir.filePath(name);
    image.save(path, "JPEG");
    return path;
}

// Emits the drop area's signal directly, without a drag, and hands over the path as encoded bytes,
// the form the signal carries.
void drop(const WindowHarness& h, const QString& path) {
    Q_EMIT h.window->findChild<DropArea*>()->files_dropped({QFile::encodeName(path)});
}

// Gives one entry per upload request, in the order the server lists them. Only the first part is
// looked at, so an upload that sends folder_id later gives an empty string and fails the
// comparison. Each upload needs at least one part for front() to be valid.
std::vector<std::string> upload_folders(const ScriptedServer& server) {
    std::vector<std::string> folders;
    for (const auto& upload : server.requests_to("/api/upload.php"))
        folders.push_back(upload.parts.front().name == "folder_id" ? upload.parts.front().content
                                                                   : std::string());
    return folders;
}

} // namespace

class TestWindowLoading : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowIsShownAndAnswersBeforeTheStartDataArrives() {
        WindowHarness h;
        sample::script_start(h.server, images_of(7, 31, 2));
        // The account call comes first in the start, as the log below shows, so delaying it alone
        // holds back the folders and images too.
        h.server.script("GET", "/api/account.php", late(sample::account(), 1500ms));
        h.write_config({{"default_folder_id", 7}});
        h.open_at_once();
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        // The texts below are those of a start under way; this makes sure that they are not read
        // after it has ended.
        QVERIFY(h.window->busy_with_service());
        // It says that it is connecting, not that it is ready or that it is not connected.
        QCOMPARE(h.account_label()->text(), u"Verbindung zum Dienst wird hergestellt..."_s);
        QCOMPARE(h.status_label()->text(), u"Verbinde..."_s);

        // Measuring begins while the answer is still out and runs through settle(), so it covers
        // the wait as well as the filling of the lists. A window that blocked on the call would
        // show a gap near the rest of the 1500 ms, far above the 500 allowed.
        const EventLoopGaps gaps;
        QVERIFY(h.settle());
        qInfo("the window's longest wait while the service answered late: %lld ms",
              gaps.largest_ms());
        QVERIFY2(gaps.largest_ms() < 500, qPrintable(QString::number(gaps.largest_ms())));
        QVERIFY(h.account_label()->text().startsWith(u"Verbunden als: anna"_s));
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
        QCOMPARE(h.images_list()->count(), 2);
        // Comparing the whole log also fixes the order of the steps and shows that none ran twice.
        QCOMPARE(h.log_lines(), (QStringList{u"Lade Accountdaten..."_s, u"Lade Ordner..."_s,
                                             u"2 Bilder geladen."_s, u"Bereit."_s}));
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    // A start whose service fails late ends with the texts of a window that is not connected.
    void aFailedStartEndsNotConnected_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("service fails") << false;
        QTest::newRow("key refused") << true;
    }

    void aFailedStartEndsNotConnected() {
        QFETCH(bool, refused);
        WindowHarness h;
        sample::script_start(h.server);
        // The two rows fail in different ways: a 401 with a well-formed refusal, and a 500 whose
        // body has none of the usual fields. Both have to end in one message box and the same
        // texts.
        h.server.script("GET", "/api/account.php",
                        late(refused ? Json{{"success", false}} : Json{{"kaputt", true}}, 800ms,
                             refused ? 401 : 500));
        h.open_at_once();
        QCOMPARE(h.account_label()->text(), u"Verbindung zum Dienst wird hergestellt..."_s);
        QCOMPARE(h.status_label()->text(), u"Verbinde..."_s);
        QVERIFY(h.settle());
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.account_label()->text(), u"Nicht verbunden"_s);
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }

    void aSlowFolderDoesNotReplaceTheFolderChosenAfterIt() {
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        // Folder 7 answers after 3 s with one image, 71; folder 8 answers at once with 81 and 82.
        // Count and first id together show whose answer the list holds.
        h.server.script("GET", "/api/images.php?folder_id=7", late(images_of(7, 71, 1), 3s));
        h.server.script("GET", "/api/images.php?folder_id=8",
                        ScriptedServer::json(images_of(8, 81, 2)));
        const qsizetype log_length = h.log_lines().size();

        click_folder(h, 0);
        // Nothing cleared the server's record, so the start's own calls count here as well, and
        // the folder's images call is the third.
        QVERIFY(h.server.wait_for_requests(3));
        // The list says that it is loading, with a busy cursor over it alone.
        QCOMPARE(WindowHarness::item_texts(h.images_list()),
                 QStringList{u"Bilder werden geladen..."_s});
        // The loading text is an ordinary item of the list, so it must not be selectable as an
        // image would be.
        QVERIFY(!(h.images_list()->item(0)->flags() & Qt::ItemIsSelectable));
        QCOMPARE(h.images_list()->viewport()->cursor().shape(), Qt::BusyCursor);
        QCOMPARE(h.window->cursor().shape(), Qt::ArrowCursor);

        click_folder(h, 1);
        QVERIFY(h.settle());
        QCOMPARE(h.images_list()->count(), 2);
        QVERIFY(h.image_at(0).id == 81);
        QCOMPARE(h.images_list()->viewport()->cursor().shape(), Qt::ArrowCursor);
        // A click in the folder list moves the upload target in the combo box along with it.
        QCOMPARE(h.folder_combo()->currentIndex(), 1);
        // Just one new line: the load that was overtaken leaves no trace in the log.
        QCOMPARE(h.log_lines().mid(log_length), QStringList{u"2 Bilder geladen."_s});
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    void aDoubleClickOnRefreshLoadsOnce() {
        WindowHarness h;
        sample::script_start(h.server);
        h.write_config({{"default_folder_id", 7}});
        h.open();
        // Drops the start's requests, so that the counts below are those of the refresh alone.
        h.server.clear_requests();
        QPushButton* refresh = h.button(u"Aktualisieren"_s);
        refresh->click();
        refresh->click();
        QVERIFY(h.settle());
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QCOMPARE(h.server.requests_to("/api/folders.php").size(), std::size_t(1));
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(1));
    }

    void f5WhileLoadingRestartsTheLoadOnce() {
        WindowHarness h;
        sample::script_start(h.server);
        h.write_config({{"default_folder_id", 7}});
        h.open();
        QVERIFY(h.show_active());
        h.server.clear_requests();
        // The slow account call keeps the first load in its first step when the second F5 arrives.
        // The restart therefore asks for the account twice, but for folders and images only once,
        // since the first load never gets that far.
        h.server.script("GET", "/api/account.php", late(sample::account(), 1s));
        const qsizetype log_length = h.log_lines().size();
        // A second press as far apart as the desktop's double click allows.
        const int interval = QApplication::doubleClickInterval();
        // With an interval of 0 the second press does not pass for half of a double click, which
        // would be ignored as in the test above.
        QApplication::setDoubleClickInterval(0);
        QTest::keyClick(h.window.get(), Qt::Key_F5);
        QVERIFY(h.server.wait_for_requests(1));
        QTest::keyClick(h.window.get(), Qt::Key_F5);
        // The result is kept and checked only after the interval is restored, because a failing
        // QVERIFY leaves the test at once and the setting holds for the whole application.
        const bool settled = h.settle();
        QApplication::setDoubleClickInterval(interval);
        QVERIFY(settled);

        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(2));
        QCOMPARE(h.server.requests_to("/api/folders.php").size(), std::size_t(1));
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(1));
        QCOMPARE(h.log_lines().mid(log_length),
                 (QStringList{u"Lade Accountdaten..."_s, u"Lade Accountdaten..."_s,
                              u"Lade Ordner..."_s, u"Bereit."_s}));
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    void aDeletionOnItsWayIsNeverSentAgain() {
        WindowHarness h;
        sample::script_start(h.server, images_of(7, 31, 2));
        h.write_config({{"default_folder_id", 7}});
        h.open();
        h.server.clear_requests();
        h.server.script("DELETE", "/api/delete.php", late({{"success", true}}, 1s));

        QListWidget* list = h.images_list();
        list->setFocus();
        list->setCurrentRow(0);
        QPushButton* remove = h.button(u"Ausgewähltes Bild löschen"_s);
        h.boxes.answer_next(QMessageBox::Yes);
        remove->click();
        QVERIFY(h.server.wait_for_requests(1));
        QVERIFY(!remove->isEnabled());
        // A second Yes lies ready, so a repeated question would be answered and a second deletion
        // sent. The counts of one box and one request below show that neither the key nor the
        // button got that far.
        h.boxes.answer_next(QMessageBox::Yes);
        QTest::keyClick(list, Qt::Key_Delete);
        remove->click();
        // Another image can be deleted meanwhile.
        list->setCurrentRow(1);
        // The block belongs to the image being deleted, not to the button: row 1 can be deleted
        // while row 0 is on its way.
        QVERIFY(remove->isEnabled());
        list->setCurrentRow(0);
        QVERIFY(h.settle());

        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.server.requests_to("/api/delete.php").size(), std::size_t(1));
        QVERIFY(h.log_lines().contains(u"Bild gelöscht: Foto 31.jpg"_s));
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }

    void closingWhileACallWaitsEndsAtOnce_data() {
        QTest::addColumn<QString>("waiting"); // the call that waits for the service
        QTest::newRow("account at the start") << u"account"_s;
        QTest::newRow("images of a folder") << u"images"_s;
        QTest::newRow("deletion") << u"delete"_s;
    }

    void closingWhileACallWaitsEndsAtOnce() {
        QFETCH(QString, waiting);
        WindowHarness h;
        sample::script_start(h.server, images_of(7, 31, 1));
        h.write_config({{"default_folder_id", 7}});
        ScriptedServer::Reply stalled = ScriptedServer::json({{"success", true}});
        stalled.stall = true;
        if (waiting == u"account"_s) {
            h.server.script("GET", "/api/account.php", stalled);
            // The account call is part of the start, so this row must not wait for the start to
            // finish as the others do.
            h.open_at_once();
        } else {
            h.open();
            // Without this the start's requests would satisfy the wait below before the stalled
            // call had reached the server.
            h.server.clear_requests();
            if (waiting == u"images"_s) {
                h.server.script("GET", "/api/images.php", stalled);
                click_folder(h, 1);
            } else {
                h.server.script("DELETE", "/api/delete.php", stalled);
                h.images_list()->setCurrentRow(0);
                h.boxes.answer_next(QMessageBox::Yes);
                h.button(u"Ausgewähltes Bild löschen"_s)->click();
            }
        }
        QVERIFY(h.server.wait_for_requests(1));
        QVERIFY(h.window->busy_with_service());

        QElapsedTimer clock;
        clock.start();
        // Destroys the window in this thread, so the clock takes in all that its destructor does
        // to end the waiting call. h.window is null from here on.
        h.window.reset();
        qInfo("the window went %lld ms after it was asked to", clock.elapsed());
        QVERIFY(clock.elapsed() < 1000);
    }

    void aRefreshKeepsTheFoldersTheUserChose_data() {
        QTest::addColumn<bool>("chosen_gone");
        QTest::newRow("chosen folders still listed") << false;
        QTest::newRow("chosen folders gone") << true;
    }

    void aRefreshKeepsTheFoldersTheUserChose() {
        QFETCH(bool, chosen_gone);
        WindowHarness h;
        sample::script_start(h.server);
        h.write_config({{"default_folder_id", 7}});
        h.open();
        h.folder_combo()->setCurrentIndex(1); // Screenshots, 8
        click_folder(h, 2);                   // Leer, 9
        QVERIFY(h.settle());
        QCOMPARE(h.folder_combo()->currentIndex(), 2);
        // The click on row 2 took the combo box with it, so it is set back to 1. List and combo
        // box now stand on different folders, 9 and 8, and the refresh has to keep each of them.
        h.folder_combo()->setCurrentIndex(1);
        if (chosen_gone) {
            Json folders = sample::folders();
            // The higher index goes first, since erasing shifts what follows. Only folder 7 is
            // left, and both choices fall back to row 0.
            folders["folders"].erase(2);
            folders["folders"].erase(1);
            h.server.script("GET", "/api/folders.php", ScriptedServer::json(folders));
        }
        h.server.clear_requests();

        h.button(u"Aktualisieren"_s)->click();
        QVERIFY(h.settle());
        QCOMPARE(h.folder_combo()->currentIndex(), chosen_gone ? 0 : 1);
        QCOMPARE(h.folder_list()->currentRow(), chosen_gone ? 0 : 2);
        const auto images = h.server.requests_to("/api/images.php");
        QCOMPARE(images.size(), std::size_t(1));
        QCOMPARE(images[0].query_value("folder_id"), std::string(chosen_gone ? "7" : "9"));
    }

    void photosGoIntoTheFolderChosenBeforeThem() {
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::json({{"success", true}, {"image", sample::image(1, 8)}}));
        h.write_config({{"default_folder_id", 7}});
        h.open();
        h.folder_combo()->setCurrentIndex(1);
        // The second photo is dropped only after the first round has ended, so it shows that an
        // upload leaves the chosen folder 8 in place and does not return to the configured 7.
        for (const QString& name : {u"a.jpg"_s, u"b.jpg"_s}) {
            drop(h, make_photo(h, name));
            QTRY_VERIFY_WITH_TIMEOUT(
                !h.window->busy_with_service() && h.status_label()->text() == u"Bereit"_s, 20000);
        }
        QCOMPARE(upload_folders(h.server), (std::vector<std::string>{"8", "8"}));
        QCOMPARE(h.folder_combo()->currentIndex(), 1);
    }

    void filesDroppedBeforeTheFoldersAreKnownWaitForThem() {
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script("GET", "/api/folders.php", late(sample::folders(), 1s));
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::json({{"success", true}, {"image", sample::image(1, 8)}}));
        // Folder 8 is not the first in the list, so an upload that left before the folders were
        // known, or took the first entry, would not carry 8.
        h.write_config({{"default_folder_id", 8}});
        h.open_at_once();
        drop(h, make_photo(h, u"früh.jpg"_s));
        QTRY_VERIFY_WITH_TIMEOUT(h.server.requests_to("/api/upload.php").size() == 1, 20000);
        QCOMPARE(upload_folders(h.server), std::vector<std::string>{"8"});
    }

    void anotherTextStaysUntilTheRoundHasNews() {
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script("POST", "/api/upload.php",
                        late({{"success", true}, {"image", sample::image(1, 7)}}, 1s));
        h.open();
        drop(h, make_photo(h, u"groß.jpg"_s, 2400, 1800));
        QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
        // Stands in for the link of an earlier upload, so that the copy button has something to
        // copy while this round is running.
        h.share_field(0)->setText(u"https://i.korvelo.de/alt.webp"_s);
        h.button(u"Direktlink kopieren"_s)->click();
        QCOMPARE(h.status_label()->text(), u"Kopiert"_s);
        // The file is converted, then sent: the round's text is the same all along.
        QTRY_VERIFY_WITH_TIMEOUT(h.server.requests_to("/api/upload.php").size() == 1, 20000);
        // The request's arrival means that the conversion is over and sending has begun. The reply
        // is still a second away, so the copy text must stand until the round ends and sets its
        // own.
        QCOMPARE(h.status_label()->text(), u"Kopiert"_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
    }
};

QTEST_MAIN(TestWindowLoading)
#include "test_window_loading.moc"
