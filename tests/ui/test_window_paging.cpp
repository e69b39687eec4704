// The images list a page at a time: the next page as the user reaches the end, one loading item,
// failures that keep what is listed, pages in order and once each, refreshes that keep the place.
#include "support/conversion_fixture.h"
#include "support/local_service_process.h"
#include "support/peak_memory.h"
#include "support/window_harness.h"
#include "ui/drop_area.h"
#include "ui/picture_icons.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QWheelEvent>

#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The page size on both sides of these tests: the scripted folders are cut by it, and the window
// is expected to send the same number as its limit. A change here also touches the literal 25s and
// offsets in the tests.
constexpr int PAGE = 25;
// What the window with all 140 pictures of a folder may add to its process's peak; the address
// sanitizer's quarantine counts freed memory as well. bench/paging_memory measures the whole
// process of a window alone.
constexpr double MEMORY_BOUND_MIB = 120;

// Takes the reply by value, so the caller's own reply keeps its delay and the changed copy can go
// straight into a script.
ScriptedServer::Reply late(ScriptedServer::Reply reply, std::chrono::milliseconds delay) {
    reply.delay = delay;
    return reply;
}

// The page at offset of a folder that holds the images ids, in this order, as the service sends
// it; with "pagination"."total" where tells_total.
Json page_of(const QList<int>& ids, int offset, bool tells_total, int folder = 7) {
    Json records = Json::array();
    // The second bound cuts the page short at the folder's end: of 60 images, offset 50 gives the
    // ten ids 51 to 60, and an offset equal to the size gives no records at all.
    for (qsizetype i = offset; i < ids.size() && i < offset + PAGE; ++i)
        records.push_back(sample::image(ids[i], folder));
    // The count is that of this page, not of the folder. Without a total, a short page is what
    // tells the window that the folder ends here.
    Json reply = {{"success", true},
                  {"images", records},
                  {"pagination", {{"count", records.size()}, {"limit", PAGE}, {"offset", offset}}}};
    if (tells_total)
        reply["pagination"]["total"] = ids.size();
    return reply;
}

QList<int> one_to(int last) {
    QList<int> ids;
    for (int id = 1; id <= last; ++id)
        ids << id;
    return ids;
}

// Scripts the pages of folder 7, which holds ids, by their offset, and one page beyond the last.
void script_folder(ScriptedServer& server, const QList<int>& ids, bool tells_total = false) {
    // The bound includes the size itself, so a folder of whole pages gets an empty page after its
    // last: 50 images script offsets 0, 25 and 50. An empty folder still gets its page at 0. The
    // key names the offset but no folder.
    for (qsizetype offset = 0; offset <= ids.size(); offset += PAGE)
        server.script("GET", "/api/images.php?offset=" + std::to_string(offset),
                      ScriptedServer::json(page_of(ids, int(offset), tells_total)));
}

// A window on folder 7, which holds ids, shown so that its list has a size and scrolls.
void open_folder(WindowHarness& h, const QList<int>& ids, bool tells_total = false) {
    // The replies and the configuration have to be in place before the window opens, because
    // opening already loads the first page. Tests that need another reply for a later page script
    // it after this call, replacing the one set here.
    sample::script_start(h.server);
    script_folder(h.server, ids, tells_total);
    h.write_config({{"default_folder_id", 7}});
    h.open();
    // The list needs the focus and a real size for keys and scrolling to work. A failing check
    // returns from this helper, not from the test that called it.
    QVERIFY(h.show_active());
    h.images_list()->setFocus();
}

QList<int> offsets_asked(const ScriptedServer& server) {
    QList<int> offsets;
    // Keeps the order of the requests and their repetitions, so a page asked for twice shows up
    // twice. std::stoi throws where the offset does not start with a number.
    for (const auto& request : server.requests_to("/api/images.php"))
        offsets << std::stoi(request.query_value("offset"));
    return offsets;
}

QList<int> listed_ids(const WindowHarness& h) {
    QList<int> ids;
    for (int row = 0; row < h.images_list()->count(); ++row) {
        const QVariant data = h.images_list()->item(row)->data(Qt::UserRole);
        // Rows without an image, such as the loading item or the note that a folder is empty,
        // count as -1. Comparing with a plain list of ids therefore also shows that no such row is
        // left.
        ids << (data.canConvert<ImageRecord>() ? data.value<ImageRecord>().id.get<int>() : -1);
    }
    return ids;
}

bool at_end(const QListWidget* list) {
    // Also true for a list too short to scroll, where value and maximum are both 0.
    return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum();
}

void wheel_down(QListWidget* list) {
    const QPointF inside = list->viewport()->rect().center();
    // An angle of -120 is one notch of a usual mouse wheel, turned downwards. The event goes to
    // the viewport, where a scroll area receives its wheel events, and is handled before sendEvent
    // returns.
    QWheelEvent wheel(inside, list->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
}

// Searches from the end, so a loading item below the images is passed over. Gives -1 for a list
// without images.
int last_image_row(const QListWidget* list) {
    for (int row = list->count() - 1; row >= 0; --row)
        if (list->item(row)->data(Qt::UserRole).canConvert<ImageRecord>())
            return row;
    return -1;
}

// Goes to the end of the images list as the user does, in one of the ways the list knows; at the
// end already, it tries to go on.
void reach_end(const WindowHarness& h, const QString& way) {
    QListWidget* list = h.images_list();
    if (way == u"wheel"_s) {
        // Turns at least once, so a list already at its end still gets an attempt to go on. The
        // limit of 500 ends the loop if the bar never gets there.
        for (int turn = 0; turn == 0 || (!at_end(list) && turn < 500); ++turn)
            wheel_down(list);
    } else if (way == u"scroll bar"_s) {
        list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else if (way == u"End"_s) {
        QTest::keyClick(list, Qt::Key_End);
    } else if (way == u"Page Down"_s) {
        // Goes by the current row and not by the scroll bar, since Page Down moves the current
        // item. The first press happens even when the last image is already current.
        for (int press = 0;
             press == 0 || (list->currentRow() != last_image_row(list) && press < 100); ++press)
            QTest::keyClick(list, Qt::Key_PageDown);
    } else if (way == u"arrow down on the last row"_s) {
        // The last image is made current first, so that the key press has no further image to move
        // to and stands for the attempt to go beyond the end.
        list->setCurrentRow(last_image_row(list));
        QTest::keyClick(list, Qt::Key_Down);
    } else {
        QFAIL("unknown way");
    }
}

// The image at the top of the list's view.
int top_id(const WindowHarness& h) {
    QListWidget* list = h.images_list();
    // Item rectangles are relative to the viewport, so the first row whose bottom is not negative
    // is the topmost one in view, even if partly cut off. A row 20 pixels high at -20 has its
    // bottom at -1 and is passed over.
    for (int row = 0; row < list->count(); ++row)
        if (list->visualItemRect(list->item(row)).bottom() >= 0)
            return h.image_at(row).id.get<int>();
    return -1;
}

int row_of(const WindowHarness& h, int id) {
    // Gives -1 for an image that is not listed.
    return int(listed_ids(h).indexOf(id));
}

QStringList lines_with(const WindowHarness& h, const QString& part) {
    return h.log_lines().filter(part);
}

} // namespace

// Most tests script a server's pages, move to the list's end with reach_end, wait with settle and
// then compare the listed ids with the offsets requested. The last one does so against a local
// service process. QtTest runs a test once for each row of the slot with its name and _data.
class TestWindowPaging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reachingTheEndListsTheNextPage_data() {
        QTest::addColumn<QString>("way");
        // These names are also what reach_end compares with; one it does not know fails the test
        // there.
        for (const QString& way : {u"wheel"_s, u"scroll bar"_s, u"End"_s, u"Page Down"_s,
                                   u"arrow down on the last row"_s})
            QTest::newRow(qPrintable(way)) << way;
    }

    void reachingTheEndListsTheNextPage() {
        QFETCH(QString, way);
        WindowHarness h;
        // Sixty images make pages of 25, 25 and 10, so two moves to the end list everything and
        // the third has nothing left to fetch.
        open_folder(h, one_to(60));
        QCOMPARE(h.images_list()->count(), 25);
        QCOMPARE(h.log_lines().filter(u"geladen"_s), QStringList{u"25 Bilder geladen."_s});

        reach_end(h, way);
        QVERIFY(h.settle());
        QCOMPARE(listed_ids(h), one_to(50));
        reach_end(h, way);
        QVERIFY(h.settle());
        QCOMPARE(listed_ids(h), one_to(60));
        // A page that was not full was the last: nothing more is asked for.
        reach_end(h, way);
        // Asked straight after the move, without settling first, so that a request just started
        // would still be under way.
        QVERIFY(!h.window->busy_with_service());

        QCOMPARE(offsets_asked(h.server), (QList<int>{0, 25, 50}));
        for (const auto& request : h.server.requests_to("/api/images.php")) {
            QCOMPARE(request.query_value("limit"), std::string("25"));
            QCOMPARE(request.query_value("folder_id"), std::string("7"));
        }
        QCOMPARE(h.log_lines().filter(u"geladen"_s),
                 (QStringList{u"25 Bilder geladen."_s, u"25 weitere Bilder geladen."_s,
                              u"10 weitere Bilder geladen."_s}));
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    // A reply within the limits of every reply, but with far more records than asked for.
    void recordsBeyondTheLimitAreNotListed() {
        WindowHarness h;
        sample::script_start(h.server);
        Json records = Json::array();
        // The records carry nothing but an id, which keeps a reply of 120000 of them small enough
        // to be accepted.
        for (int id = 1; id <= 120'000; ++id)
            records.push_back({{"id", id}});
        script_folder(h.server, one_to(60));
        // Scripted after the folder, so that it replaces the first page and leaves the others as
        // they were.
        h.server.script("GET", "/api/images.php?offset=0",
                        ScriptedServer::json({{"images", records}, {"pagination", nullptr}}));
        h.write_config({{"default_folder_id", 7}});
        // Unlike open in the other tests, this leaves the waiting to the settle call below, which
        // can then be given a longer limit.
        h.open_at_once();
        // Megabytes of reply, read under the sanitizers on a busy machine.
        QVERIFY(h.settle(120'000));
        QVERIFY(h.show_active());
        h.images_list()->setFocus();

        QCOMPARE(h.boxes.boxes().size(), 0);
        QCOMPARE(listed_ids(h), one_to(25));
        QCOMPARE(lines_with(h, u"mehr als angefragt"_s),
                 QStringList{u"Die Antwort enthielt 119975 Bilder mehr als angefragt (25); sie "
                             u"werden nicht angezeigt."_s});
        // The next page follows the records listed.
        reach_end(h, u"End"_s);
        QVERIFY(h.settle());
        // The second offset is 25, the number of images listed, and not 120000, the number
        // received.
        QCOMPARE(offsets_asked(h.server), (QList<int>{0, 25}));
        QCOMPARE(listed_ids(h), one_to(50));
    }

    void aPageOnItsWayShowsOneItemAtTheEndAndIsAskedForOnce() {
        WindowHarness h;
        open_folder(h, one_to(60));
        // The delay of one second keeps the page on its way while the checks below look at the
        // loading item. Nothing may settle before they are done.
        h.server.script("GET", "/api/images.php?offset=25",
                        late(ScriptedServer::json(page_of(one_to(60), 25, false)), 1s));
        QListWidget* list = h.images_list();
        // Starts away from the end, so that row 24 being current below is the work of the End key.
        list->setCurrentRow(3);

        reach_end(h, u"End"_s);

        QCOMPARE(list->count(), 26);
        QListWidgetItem* loading = list->item(25);
        QCOMPARE(loading->text(), u"Weitere Bilder werden geladen..."_s);
        // Without flags the item can be neither selected nor made current, which is why the End
        // key stops at row 24 and not at 25.
        QCOMPARE(loading->flags(), Qt::NoItemFlags);
        QCOMPARE(list->currentRow(), 24);
        QCOMPARE(list->viewport()->cursor().shape(), Qt::BusyCursor);
        QVERIFY(list->viewport()->rect().contains(list->visualItemRect(loading)));
        // The user goes on trying meanwhile: still one request, one item, in sight.
        for (const QString& way : {u"End"_s, u"wheel"_s, u"arrow down on the last row"_s})
            reach_end(h, way);
        QCOMPARE(list->count(), 26);
        QCOMPARE(list->currentRow(), 24);
        QVERIFY(list->viewport()->rect().contains(list->visualItemRect(loading)));

        QVERIFY(h.settle());
        // The loading item is out of the list by now, so the pointer to it is not used from here
        // on.
        QCOMPARE(listed_ids(h), one_to(50));
        QCOMPARE(list->viewport()->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(offsets_asked(h.server), (QList<int>{0, 25}));
    }

    void failingPageKeepsTheListAndIsAskedForAgainAtTheEnd_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("wheel") << u"wheel"_s;
        QTest::newRow("End") << u"End"_s;
    }

    void failingPageKeepsTheListAndIsAskedForAgainAtTheEnd() {
        QFETCH(QString, way);
        WindowHarness h;
        open_folder(h, one_to(60));
        // Neither the status nor the body is that of a usual reply: a server error with HTML in
        // place of JSON.
        h.server.script("GET", "/api/images.php?offset=25",
                        ScriptedServer::text(500, "<h1>Wartung</h1>"));

        reach_end(h, way);
        QVERIFY(h.settle());

        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes()[0].title, u"Fehler"_s);
        // Besides the 25 images being kept, this shows that the loading item has gone, since it
        // would appear as -1.
        QCOMPARE(listed_ids(h), one_to(25));
        QCOMPARE(h.images_list()->viewport()->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(lines_with(h, u"FEHLER: "_s).size(), 1);

        script_folder(h.server, one_to(60));
        reach_end(h, way);
        QVERIFY(h.settle());
        QCOMPARE(listed_ids(h), one_to(50));
        // The failed page is asked for again at the same offset: a failure must not move the place
        // where the next page starts.
        QCOMPARE(offsets_asked(h.server), (QList<int>{0, 25, 25}));
        QCOMPARE(h.boxes.boxes().size(), 1);
    }

    void pageOfAFolderChosenBeforeIsDropped() {
        WindowHarness h;
        open_folder(h, one_to(60));
        // Folder 7's second page would answer well before folder 8's first.
        h.server.script("GET", "/api/images.php?offset=25",
                        late(ScriptedServer::json(page_of(one_to(60), 25, false)), 300ms));
        // Only folder 8 asks for a first page from now on.
        h.server.script("GET", "/api/images.php?offset=0",
                        late(ScriptedServer::json(page_of({81, 82, 83}, 0, false, 8)), 1500ms));
        reach_end(h, u"End"_s);
        // Waits until the server has the request for the second page. Choosing the other folder
        // earlier could mean that no page was on its way to be dropped.
        QTRY_COMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(2));

        QListWidget* folders = h.folder_list();
        QTest::mouseClick(folders->viewport(), Qt::LeftButton, {},
                          folders->visualItemRect(folders->item(1)).center());
        QVERIFY(h.settle());

        QCOMPARE(listed_ids(h), (QList<int>{81, 82, 83}));
        // A late page of folder 7 would have left a line about further images in the log, even if
        // the list had been replaced afterwards.
        QVERIFY(lines_with(h, u"weitere"_s).isEmpty());
        // Folder 8 is listed from its start: its end is where its first page ends.
        reach_end(h, u"End"_s);
        // Folder 8 sent three images, fewer than a page, so its end is known. The three requests
        // are two for folder 7 and one for folder 8.
        QVERIFY(!h.window->busy_with_service());
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(3));
    }

    void endOfAFolderOfWholePages_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("tells_total");
        QTest::addColumn<QList<int>>("offsets");
        // With a total, 25 listed of 25 ends the folder after one request. Without it a full page
        // leaves the end open, and only the empty page at offset 25 settles it. An empty first
        // page is short and ends the folder either way.
        QTest::newRow("25, with total") << 25 << true << QList<int>{0};
        QTest::newRow("50, with total") << 50 << true << QList<int>{0, 25};
        QTest::newRow("0, with total") << 0 << true << QList<int>{0};
        QTest::newRow("25, no total: one more that brings none")
            << 25 << false << QList<int>{0, 25};
        QTest::newRow("50, no total: one more that brings none")
            << 50 << false << QList<int>{0, 25, 50};
        QTest::newRow("0, no total") << 0 << false << QList<int>{0};
    }

    void endOfAFolderOfWholePages() {
        QFETCH(int, size);
        QFETCH(bool, tells_total);
        QFETCH(QList<int>, offsets);
        WindowHarness h;
        open_folder(h, one_to(size), tells_total);

        // At most two more pages are asked for in any row, so the remaining rounds check that
        // reaching a known end again sends nothing.
        for (int round = 0; round < 4; ++round) {
            reach_end(h, u"End"_s);
            QVERIFY(h.settle());
        }

        QCOMPARE(offsets_asked(h.server), offsets);
        if (size == 0)
            QCOMPARE(WindowHarness::item_texts(h.images_list()),
                     QStringList{u"Keine Bilder vorhanden."_s});
        else
            QCOMPARE(listed_ids(h), one_to(size));
        // Counts the full pages after the first: 50 images give 2 - 1 = 1 line, 25 give none, and
        // an empty folder would give -1, which becomes 0. The empty page that ends a folder
        // without a total adds no line.
        QCOMPARE(lines_with(h, u"weitere"_s).size(), size / PAGE - 1 > 0 ? size / PAGE - 1 : 0);
    }

    void refreshListsAsManyPagesAndKeepsThePlace_data() {
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<int>("top");     // the image at the top of the view before
        QTest::addColumn<int>("current"); // the current image before
        QTest::addColumn<int>("top_after");
        QTest::addColumn<int>("current_after"); // -1: none
        QTest::newRow("deletion of the current image") << u"deletion"_s << 40 << 42 << 40 << -1;
        // With the deleted image itself at the top, the place passes to the one that followed it,
        // 43. A deletion leaves no image current.
        QTest::newRow("deletion of the image at the top") << u"deletion"_s << 42 << 42 << 43 << -1;
        QTest::newRow("F5") << u"F5"_s << 40 << 41 << 40 << 41;
        QTest::newRow("upload") << u"upload"_s << 40 << 41 << 40 << 41;
    }

    void refreshListsAsManyPagesAndKeepsThePlace() {
        QFETCH(QString, refresh);
        QFETCH(int, top);
        QFETCH(int, current);
        QFETCH(int, top_after);
        QFETCH(int, current_after);
        WindowHarness h;
        // Seventy images fill three pages of 25, 25 and 20, so two moves to the end list them all
        // before the refresh.
        open_folder(h, one_to(70), true);
        for (int page = 0; page < 2; ++page) {
            reach_end(h, u"End"_s);
            QVERIFY(h.settle());
        }
        QCOMPARE(h.images_list()->count(), 70);
        QListWidget* list = h.images_list();
        // The current row is set before scrolling, because making an item current may itself
        // scroll the list to show it.
        list->setCurrentRow(row_of(h, current));
        list->scrollToItem(list->item(row_of(h, top)), QAbstractItemView::PositionAtTop);
        QCOMPARE(top_id(h), top);
        // From here the server's requests are those of the refresh alone. The log is not cleared,
        // so its earlier lines are skipped further down.
        h.server.clear_requests();

        QList<int> after = one_to(70);
        if (refresh == u"deletion"_s) {
            // Image 42 is the current one in both deletion rows, and the button deletes the
            // current image. The shortened folder is scripted before the click, as the refresh
            // follows the deletion.
            after.removeOne(42);
            script_folder(h.server, after, true);
            // The answer has to be set before the click, which brings up the question.
            h.boxes.answer_next(QMessageBox::Yes);
            h.button(u"Ausgewähltes Bild löschen"_s)->click();
            QVERIFY(h.settle());
            QCOMPARE(h.server.requests_to("/api/delete.php").size(), std::size_t(1));
        } else if (refresh == u"F5"_s) {
            QTest::keyClick(h.window.get(), Qt::Key_F5);
            QVERIFY(h.settle());
        } else {
            // The upload answers with image 70, which the folder already holds, so the list
            // expected afterwards is the same as for F5.
            h.server.script(
                "POST", "/api/upload.php",
                ScriptedServer::json({{"success", true}, {"image", sample::image(70, 7)}}));
            QImage photo(64, 48, QImage::Format_RGB32);
            photo.fill(Qt::darkCyan);
            const QString path = h.dir.filePath(u"neu.jpg"_s);
            QVERIFY(photo.save(path, "JPEG"));
            Q_EMIT h.window->findChild<DropArea*>()->files_dropped({QFile::encodeName(path)});
            // Checked straight after the signal: the status changes within the drop itself, before
            // the upload has finished.
            QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
            // The round ends with its refresh, which sets the status back.
            QTRY_VERIFY_WITH_TIMEOUT(
                !h.window->busy_with_service() && h.status_label()->text() == u"Bereit"_s, 20000);
            QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(1));
        }

        QCOMPARE(offsets_asked(h.server), (QList<int>{0, 25, 50}));
        QCOMPARE(listed_ids(h), after);
        QCOMPARE(top_id(h), top_after);
        QCOMPARE(list->currentItem() != nullptr ? h.image_at(list->currentRow()).id.get<int>() : -1,
                 current_after);
        // The first three lines belong to the pages loaded before the refresh. The last number is
        // 20 for 70 images and 19 after a deletion.
        QCOMPARE(h.log_lines().filter(u"geladen"_s).mid(3),
                 (QStringList{u"25 Bilder geladen."_s, u"25 weitere Bilder geladen."_s,
                              u"%1 weitere Bilder geladen."_s.arg(after.size() - 50)}));
        QCOMPARE(h.log_lines().last(), u"Bereit."_s);
    }

    void everyImageOfAFolderOfTheLocalServiceIsReachable_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one page") << 25;
        QTest::newRow("two pages") << 50;
        QTest::newRow("140, with their pictures") << 140;
    }

    void everyImageOfAFolderOfTheLocalServiceIsReachable() {
        QFETCH(int, size);
        const QTemporaryDir data;
        // The request log is what the offsets are read from later, since no scripted server takes
        // part here.
        LocalServiceProcess service(data.path(), {u"--log-requests"_s});
        const QString webp = QDir(data.path()).filePath(u"bild.webp"_s);
        {
            QFile file(webp);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fixture::encoded(fixture::photo(400, 300), ".webp"));
        }
        // Into "Blog", which the demo account leaves empty.
        const KorveloClient client = service.client();
        // The uploads are done before the window exists and before the memory mark is set, so they
        // count neither as its requests nor as its growth.
        for (int i = 1; i <= size; ++i)
            client.upload_webp(webp.toStdString(), "Bild " + std::to_string(i) + ".webp", 3);
        WindowHarness h;
        h.write_config(
            {{"api_base", service.api_base}, {"api_key", service.key}, {"default_folder_id", 3}});
        // True for the folder of 140 alone; the smaller ones check the paging without loading
        // pictures.
        const bool pictures = size > 50;
        h.pictures.enabled = pictures;
        PeakMemory memory;
        // The mark is set after the harness is built and before the window opens, so the growth
        // measured below starts with the window's own work.
        QVERIFY2(memory.restart(), "the peak memory mark cannot be reset here");
        h.open();
        QVERIFY(h.show_active());
        h.images_list()->setFocus();

        // Leaves rounds to spare: 140 images need five pages after the first and get 140 / 25 + 2
        // = 7 rounds. The extra ones would show up as further requests.
        for (int round = 0; round < size / PAGE + 2; ++round) {
            reach_end(h, round % 2 == 0 ? u"End"_s : u"wheel"_s);
            QVERIFY(h.settle());
        }

        QList<int> expected;
        // An empty folder still costs one request. A folder of 50 expects offsets 0 and 25 and no
        // empty page at 50, so its end has to be known without one.
        for (int offset = 0; offset == 0 || offset < size; offset += PAGE)
            expected << offset;
        QStringList asked;
        for (const QString& line : service.logged_requests())
            if (line.startsWith(u"GET /api/images.php"_s))
                asked << line;
        QStringList expected_lines;
        // The whole line is compared, so the order of the query's parameters matters as well.
        for (const int offset : expected)
            expected_lines << u"GET /api/images.php?limit=25&offset=%1&folder_id=3"_s.arg(offset);
        QCOMPARE(asked, expected_lines);
        QListWidget* list = h.images_list();
        if (size == 0) {
            QCOMPARE(WindowHarness::item_texts(list), QStringList{u"Keine Bilder vorhanden."_s});
            return;
        }
        QCOMPARE(list->count(), size);
        // Equal names fall together in a set, so as many names as rows means that no image is
        // listed twice.
        QSet<QString> names;
        for (int row = 0; row < size; ++row)
            names << display_text(h.image_at(row).original_name);
        QCOMPARE(names.size(), size);
        QVERIFY(names.contains(u"Bild 1.webp"_s) && names.contains(u"Bild %1.webp"_s.arg(size)));
        if (!pictures)
            return;

        // Both images are brought to one format, because QImage treats images of different formats
        // as unequal even where they look the same.
        const QImage placeholder = placeholder_icon()
                                       .pixmap(QSize(PICTURE_SIDE, PICTURE_SIDE))
                                       .toImage()
                                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const auto all_pictures_shown = [&] {
            for (int row = 0; row < list->count(); ++row) {
                const QImage shown =
                    h.picture_at(row).convertToFormat(QImage::Format_ARGB32_Premultiplied);
                // A row still showing the placeholder, or nothing, is waiting for its picture. The
                // macro below calls this again and again while events are handled.
                if (shown.isNull() || shown == placeholder)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(all_pictures_shown(), 120000);
        QVERIFY(lines_with(h, u"Keine Vorschau"_s).isEmpty());
        // Every row of the list drawn once, as scrolling through it draws it.
        for (int row = 0; row < size; row += 4) {
            list->scrollToItem(list->item(row));
            // repaint() draws at once, while calls of update() could be merged into one drawing of
            // the last position. Steps of four leave no gap between stops as long as four rows fit
            // in the view.
            list->viewport()->repaint();
        }
        // The test's own part of the process (its server, the image library that made the
        // folder's image, the cases before) is there before the window and not counted.
        const double growth = memory.growth_mib();
        qInfo("window with %d images and their pictures: %.1f MiB more at its peak than before it "
              "(peak resident memory of the whole test process %.1f MiB)",
              size, growth, memory.peak_mib());
        QVERIFY2(growth < MEMORY_BOUND_MIB * SANITIZER_MEMORY_FACTOR,
                 qPrintable(u"%1 MiB"_s.arg(growth)));
    }
};

// Creates the QApplication and runs the tests in one process in the order declared, so memory
// taken by earlier tests is still part of that process when the last one measures.
QTEST_MAIN(TestWindowPaging)
#include "test_window_paging.moc"
