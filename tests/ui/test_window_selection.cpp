// The images as a grid of pictures, and several images selected at once: what the grid shows, how
// the view is kept, copying, dragging and deleting several images.
#include "support/window_harness.h"
#include "ui/image_list.h"
#include "ui/item_texts.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <numeric>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Ids run from first without gaps, so row r of the list holds image first + r. The tests lean on
// this: after records(31, 25), row 4 is image 35. A count of 0 gives an empty array.
Json records(int first, int count, int folder = 7) {
    Json list = Json::array();
    for (int id = first; id < first + count; ++id)
        list.push_back(sample::image(id, folder));
    return list;
}

// A window on folder 7 that lists records, shown and active, so that keys and clicks reach it.
void open_shown(WindowHarness& h, const Json& listed) {
    // Replies and settings are in place before open(), because the window reads both as it starts.
    // Folder 7 in the settings matches the default folder of records().
    sample::script_start(h.server, sample::images(listed));
    h.write_config({{"default_folder_id", 7}});
    h.open();
    // Drops the requests of the start, so that every count a test makes afterwards begins at zero.
    h.server.clear_requests();
    QVERIFY(h.show_active());
    h.images_list()->setFocus();
}

// The accessible object named name below face, depth first.
QAccessibleInterface* find_accessible(QAccessibleInterface* face, const QString& name) {
    // The recursion below hands over child(i) unchecked, and the first call takes whatever the
    // query for the window returned. Null therefore ends the search here instead of being checked
    // at each call.
    if (face == nullptr)
        return nullptr;
    // The object itself is tried before its children, and the whole name has to match.
    if (face->text(QAccessible::Name) == name)
        return face;
    for (int i = 0; i < face->childCount(); ++i) {
        if (QAccessibleInterface* found = find_accessible(face->child(i), name))
            return found;
    }
    return nullptr;
}

// Presses the grid's switch as a screen reader does, through the accessibility tree.
void toggle_grid(const WindowHarness& h) {
    // The button is looked up by the name a screen reader would read out, not by its object name
    // as in grid_switch(). A switch without an accessible name fails here even if a mouse could
    // use it.
    QAccessibleInterface* button =
        find_accessible(QAccessible::queryAccessibleInterface(h.window.get()), u"Rasteransicht"_s);
    QVERIFY(button != nullptr);
    // A button that stays pressed, as Qt presents a checkable one.
    QCOMPARE(button->role(), QAccessible::CheckBox);
    QVERIFY(button->state().checkable);
    // The state before the press is remembered so that one helper serves both directions: the
    // first call turns the grid on, the next turns it off again.
    const bool was = button->state().checked;
    QAccessibleActionInterface* actions = button->actionInterface();
    // The list of actions must not be empty, since first() below requires an element.
    QVERIFY(actions != nullptr && !actions->actionNames().isEmpty());
    actions->doAction(actions->actionNames().first());
    // Waits for the state to flip, as the action need not take effect before doAction() returns.
    // The cast is needed because checked is a bit field of an integer type, while QCOMPARE wants
    // the same type on both sides.
    QTRY_COMPARE(bool(button->state().checked), !was);
}

// Found by object name, for tests that read the state without pressing. The result is null if no
// such button exists, and the callers use it unchecked.
QPushButton* grid_switch(const WindowHarness& h) {
    return h.window->findChild<QPushButton*>(u"ViewSwitch"_s);
}

// The point is in the coordinates of the viewport, not of the list widget, so mouse events made
// from it must go to the viewport. Nothing is scrolled here: the row has to exist and be in view
// already.
QPoint centre_of(const QListWidget* list, int row) {
    return list->visualItemRect(list->item(row)).center();
}

// Sends the click to the viewport, the widget that receives the mouse in a scrolling view; key
// presses in these tests go to the list itself. Without modifiers the click replaces the
// selection.
void click(const WindowHarness& h, int row, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(h.images_list()->viewport(), Qt::LeftButton, modifiers,
                      centre_of(h.images_list(), row));
}

// The links expected for these ids, in the order given: {32, 33} gives the links ending in
// bild32.webp and bild33.webp. Tests join them with line breaks to compare with the clipboard.
QStringList links_of(const QList<int>& ids) {
    QStringList links;
    for (const int id : ids)
        links << u"https://i.korvelo.de/bild%1.webp"_s.arg(id);
    return links;
}

// Collects the ids from the bodies of the deletion requests sent, whether or not the server
// accepted them. Duplicates are kept, so an image sent twice makes a comparison fail. Callers sort
// the result where the order of sending does not matter.
std::vector<long long> deleted_ids(const WindowHarness& h) {
    std::vector<long long> ids;
    for (const auto& request : h.server.requests_to("/api/delete.php"))
        ids.push_back(Json::parse(request.body).at("image_id").get<long long>());
    return ids;
}

// Triggers the first entry whose text matches exactly, and fails the test if there is none. The
// menu must not be null; callers check open_menu() first.
void choose(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action->trigger();
    }
    QFAIL(qPrintable(u"Kein Eintrag "_s + text));
}

// A row for each view: the list and the grid.
void add_view_rows() {
    // The column name has to equal the variable in QFETCH(bool, grid), or the fetch fails.
    QTest::addColumn<bool>("grid");
    QTest::newRow("list") << false;
    QTest::newRow("grid") << true;
}

// The question about several images as the window asks it.
QString question(int count, const QStringList& names) {
    // The count is passed apart from the names because the names may be cut short: 25 images come
    // with eleven lines, ten names and one for the other 15. The names are put in last, so a
    // percent sign in one of them is not taken for a place marker.
    return u"Möchtest du diese %1 Bilder wirklich löschen?\n\n%2\n\n"
           u"Diese Aktion kann nicht rückgängig gemacht werden."_s.arg(count)
               .arg(names.join(u'\n'));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Every test builds its own WindowHarness, so windows, server scripts and
// recorded boxes do not carry over; the clipboard does, as it belongs to the application.
class TestWindowSelection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gridShowsPicturesWithTheirNames() {
        WindowHarness h;
        Json listed = records(31, 3);
        // The middle image gets a name of 304 characters, which has to be shortened and must still
        // leave its cell as large as its neighbour's.
        listed[1]["original_name"] = std::string(300, 'n') + ".jpg";
        open_shown(h, listed);
        QListWidget* list = h.images_list();
        QCOMPARE(list->viewMode(), QListView::ListMode);
        toggle_grid(h);

        QCOMPARE(list->viewMode(), QListView::IconMode);
        QCOMPARE(list->iconSize(), QSize(96, 96));
        QCOMPARE(list->count(), 3);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
        for (int row = 0; row < 3; ++row) {
            // The expected texts come from the same functions of ui/item_texts.h, so this checks
            // which text appears where, not its wording: the short name on the item, the full text
            // in the tool tip.
            const ImageRecord image = ImageRecord::from_json(listed[std::size_t(row)]);
            QCOMPARE(list->item(row)->text(), shortened(image.name(u"Bild"_s), DISPLAY_LIMIT));
            QCOMPARE(list->item(row)->toolTip(), image_text(image));
            QAccessibleInterface* item = face->child(row);
            QVERIFY(item != nullptr);
            // With only a short name on the item, the details must still reach a screen reader, so
            // the full text is expected as the accessible description.
            QCOMPARE(item->text(QAccessible::Name), list->item(row)->text());
            QCOMPARE(item->text(QAccessible::Description), image_text(image));
        }
        // Side by side in cells of one size, however long a name: it is cut to the cell.
        const QRect first = list->visualItemRect(list->item(0));
        const QRect second = list->visualItemRect(list->item(1));
        QCOMPARE(second.top(), first.top());
        QVERIFY(second.left() > first.right());
        QCOMPARE(second.size(), first.size());
        // The bounds leave room around the picture of 96 pixels: the cell is higher than the
        // picture by the line of text, yet stays narrower than 130 pixels in spite of the long
        // name.
        QVERIFY(first.width() < 130 && first.height() > 96);

        // Back to the list, as it was.
        toggle_grid(h);
        QCOMPARE(list->viewMode(), QListView::ListMode);
        for (int row = 0; row < 3; ++row) {
            const ImageRecord image = ImageRecord::from_json(listed[std::size_t(row)]);
            QCOMPARE(list->item(row)->text(), image_text(image));
            // The row itself carries the full text again, so the tool tip set for the grid has to
            // be gone.
            QVERIFY(list->item(row)->toolTip().isEmpty());
        }
        // The rectangle in first was measured in the grid, where both items had the same top. In
        // the list the second row has to lie below that.
        QVERIFY(list->visualItemRect(list->item(1)).top() > first.top());
    }

    void gridKeepsTheListsActions_data() { add_view_rows(); }

    void gridKeepsTheListsActions() {
        QFETCH(bool, grid);
        WindowHarness h;
        open_shown(h, records(31, 25));
        // Scripted before the switch to the grid, which may show the end of the first page at once
        // and ask for the next one right away. The 25 images of the first page and these three
        // make 28.
        h.server.script("GET", "/api/images.php?offset=25",
                        ScriptedServer::json(sample::images(records(56, 3))));
        if (grid)
            toggle_grid(h);
        QListWidget* list = h.images_list();
        // A known text goes in first, so that a link left on the clipboard by an earlier test
        // cannot pass for a fresh copy.
        QApplication::clipboard()->setText(u"vorher"_s);

        // Double-click and Enter copy, the Menu key opens the menu.
        click(h, 2);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre_of(list, 2));
        QCOMPARE(QApplication::clipboard()->text(), links_of({33}).first());
        // Row 4 holds image 31 + 4 = 35, whose link Enter has to copy.
        list->setCurrentRow(4);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(QApplication::clipboard()->text(), links_of({35}).first());
        // Delete asks the one image's question.
        h.boxes.answer_next(QMessageBox::No);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(h.boxes.boxes().size(), 1);
        QVERIFY(h.boxes.boxes().first().text.startsWith(
            u"Möchtest du dieses Bild wirklich löschen?\n\nFoto 35.jpg"_s));

        // The next page as the end is reached (or, where the grid showed the end of the first page,
        // already then), the place kept on a refresh.
        QTest::keyClick(list, Qt::Key_End);
        QVERIFY(h.settle());
        // One request for the second page, whichever view is on and whether the switch or the End
        // key caused it.
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(1));
        QCOMPARE(h.server.last().query_value("offset"), std::string("25"));
        QCOMPARE(list->count(), 28);
        // Row 26 is image 57, the second one of the second page. Keeping this place on a refresh
        // needs both pages, which is why two requests for images are expected below.
        list->setCurrentRow(26, QItemSelectionModel::ClearAndSelect);
        h.server.clear_requests();
        QVERIFY(h.show_active());
        QTest::keyClick(h.window.get(), Qt::Key_F5);
        QVERIFY(h.settle());
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(2));
        QCOMPARE(list->count(), 28);
        QCOMPARE(list->currentRow(), 26);
        // Some part of the row has to lie within the viewport; it need not be fully visible.
        QVERIFY(
            !list->visualItemRect(list->item(26)).intersected(list->viewport()->rect()).isEmpty());

        // Dragging out carries the link.
        const std::unique_ptr<QMimeData> data(
            static_cast<ImageList*>(list)->mimeData(list->selectedItems()));
        // The caller owns the data that mimeData() returns, hence the unique_ptr. The cast to
        // ImageList is what makes the call possible, as QListWidget keeps mimeData() protected.
        QVERIFY(data != nullptr);
        QCOMPARE(data->text(), links_of({57}).first());

        // The Menu key opens the current image's menu.
        QTest::keyClick(list, Qt::Key_Menu);
        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->accessibleName(), u"Aktionen für Foto 57.jpg"_s);
        menu->close();
    }

    void gridAsksForTheNextPageWhileItShowsTheEnd() {
        WindowHarness h;
        open_shown(h, records(31, 25));
        // The reply has to be ready before the switch, as the grid is expected to ask without any
        // scrolling or key press.
        h.server.script("GET", "/api/images.php?offset=25",
                        ScriptedServer::json(sample::images(records(56, 3))));
        // A window tall enough for the grid to show all of a page: five rows of seven.
        h.window->resize(1100, 2400);
        // A resize may take effect later, so the test waits for it. The bound is 5 * 136 = 680
        // pixels, counting 40 pixels for text and spacing with each picture of 96.
        QTRY_VERIFY(h.images_list()->viewport()->height() > 5 * (96 + 40));
        QVERIFY(h.settle());
        // The list has not asked for more by now, so the single request counted after the switch
        // is owed to the grid.
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(0));
        toggle_grid(h);
        QVERIFY(h.settle());
        QCOMPARE(h.images_list()->count(), 28);
        const auto requests = h.server.requests_to("/api/images.php");
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].query_value("offset"), std::string("25"));
    }

    void viewIsKeptOnlyWhenInstalled_data() {
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << true;
        QTest::newRow("beside the executable") << false;
    }

    // Three windows start in turn. Installed: the first is switched to the grid, the second starts
    // with the grid and is switched back, the third starts with the list. Otherwise nothing is
    // kept: the second starts with the list and is switched to the grid, and the third still
    // starts with the list.
    void viewIsKeptOnlyWhenInstalled() {
        QFETCH(bool, installed);
        QTemporaryDir state;
        // The folder korvelo_gui does not exist yet, so the window has to create it along with the
        // file.
        const QString file = state.filePath(u"korvelo_gui/images_view"_s);
        QString seen_file;
        {
            // The inner block ends the first window before the second one starts, so that the
            // second can know the view only from the file.
            WindowHarness h;
            if (installed)
                h.images_view_file = file;
            open_shown(h, records(31, 2));
            // The names in the harness folder, hidden ones included, are noted before the switch.
            // In neither case may the choice leave a new file there.
            const QStringList before =
                QDir(h.dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
            toggle_grid(h);
            QCOMPARE(QDir(h.dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
            QCOMPARE(QFile::exists(file), installed);
            if (installed) {
                QCOMPARE(QFileInfo(file).dir().exists(), true);
                struct stat status {};
                QCOMPARE(::stat(QFile::encodeName(QFileInfo(file).path()).constData(), &status), 0);
                // The mask drops the bits for the file type, leaving the permissions: the new
                // folder must be open to its owner alone.
                QCOMPARE(status.st_mode & 0777, mode_t(0700));
            }
        }
        WindowHarness again;
        if (installed)
            again.images_view_file = file;
        open_shown(again, records(31, 2));
        QCOMPARE(grid_switch(again)->isChecked(), installed);
        QCOMPARE(again.images_list()->viewMode(),
                 installed ? QListView::IconMode : QListView::ListMode);
        // And back to the list for the start after.
        toggle_grid(again);
        WindowHarness third;
        if (installed)
            third.images_view_file = file;
        open_shown(third, records(31, 2));
        // Proves that a change back to the list is stored as well: had the file kept the grid, the
        // switch would be on here.
        QVERIFY(!grid_switch(third)->isChecked());
    }

    void badViewFilesGiveTheList_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("garbage") << u"garbage"_s;
        QTest::newRow("long") << u"long"_s;
        QTest::newRow("folder") << u"folder"_s;
        QTest::newRow("fifo") << u"fifo"_s;
        QTest::newRow("folder that cannot be made") << u"blocked"_s;
    }

    void badViewFilesGiveTheList() {
        QFETCH(QString, kind);
        QTemporaryDir state;
        QString file = state.filePath(u"korvelo_gui/images_view"_s);
        // The folder is made beforehand, so that for most kinds the entry at the file's own path
        // is the only obstacle. The last kind uses a different path instead.
        QDir(state.path()).mkpath(u"korvelo_gui"_s);
        if (kind == u"garbage"_s || kind == u"long"_s) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The long file starts with the word grid and goes on with 1,048,576 spaces, so
            // reading just the beginning is not enough to accept it. The garbage holds a zero
            // byte, which would end a C string, so its length of 6 bytes is given explicitly.
            out.write(kind == u"long"_s ? QByteArray("grid") + QByteArray(1 << 20, ' ')
                                        : QByteArray("\xff\x00grid", 6));
        } else if (kind == u"folder"_s) {
            QVERIFY(QDir(state.path()).mkpath(u"korvelo_gui/images_view"_s));
        } else if (kind == u"fifo"_s) {
            // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
            // A window that waited for one would hang at its start.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            // A plain file stands where the path needs a folder, so korvelo_gui cannot be created
            // below it.
            QFile blocker(state.filePath(u"plain"_s));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            file = state.filePath(u"plain/korvelo_gui/images_view"_s);
        }
        WindowHarness h;
        h.images_view_file = file;
        open_shown(h, records(31, 2));
        QVERIFY(!grid_switch(h)->isChecked());
        QCOMPARE(h.images_list()->viewMode(), QListView::ListMode);
        // Switching works whether or not the choice can be kept.
        toggle_grid(h);
        QCOMPARE(h.images_list()->viewMode(), QListView::IconMode);
        // Only for these two kinds is the log line required; for the others the test makes no
        // demand on whether saving works.
        if (kind == u"folder"_s || kind == u"blocked"_s)
            QVERIFY(h.log_text().contains(u"Die gewählte Ansicht ließ sich nicht speichern in "_s +
                                          file));
        // A view that cannot be read or saved goes to the log at most, without a box that
        // interrupts the user.
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    void clicksAndKeysSelectSeveral_data() { add_view_rows(); }

    void clicksAndKeysSelectSeveral() {
        QFETCH(bool, grid);
        WindowHarness h;
        open_shown(h, records(31, 6));
        if (grid)
            toggle_grid(h);
        auto* list = static_cast<ImageList*>(h.images_list());
        // The ids are taken in the order selected_images() returns them and are not sorted here,
        // so the comparisons below check that order too.
        const auto selected_ids = [list] {
            QList<int> ids;
            for (const ImageRecord& image : list->selected_images())
                ids << int(image.numeric_id());
            return ids;
        };
        // Chosen from the back: the links still come in the order listed.
        click(h, 4);
        // Clicks on rows 4, 1 and 2 pick images 35, 32 and 33 in that order; 32, 33, 35 is
        // expected.
        click(h, 1, Qt::ControlModifier);
        click(h, 2, Qt::ControlModifier);
        QCOMPARE(selected_ids(), (QList<int>{32, 33, 35}));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(QApplication::clipboard()->text(), links_of({32, 33, 35}).join(u'\n'));
        QCOMPARE(h.status_label()->text(), u"3 Bildlinks kopiert"_s);

        // A plain click drops the earlier selection and sets the start of the range. Shift on row
        // 3 then takes rows 1 to 3, images 32 to 34.
        click(h, 1);
        click(h, 3, Qt::ShiftModifier);
        QCOMPARE(selected_ids(), (QList<int>{32, 33, 34}));
        // Reset so that the text has to come from the double-click, not from the copy made with
        // Enter.
        QApplication::clipboard()->setText(u"vorher"_s);
        // A double-click on one of them copies them all.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre_of(list, 3));
        QCOMPARE(QApplication::clipboard()->text(), links_of({32, 33, 34}).join(u'\n'));

        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(selected_ids(), (QList<int>{31, 32, 33, 34, 35, 36}));
        const std::unique_ptr<QMimeData> data(list->mimeData(list->selectedItems()));
        QVERIFY(data != nullptr);
        QCOMPARE(data->text(), links_of({31, 32, 33, 34, 35, 36}).join(u'\n'));
        // A drag carries the links twice, as lines of text and as a list of URLs, so both forms
        // are checked.
        QCOMPARE(data->urls().size(), 6);
        QCOMPARE(data->urls().first().toString(), links_of({31}).first());

        // The menu of one of the selected images copies all their links.
        h.right_click_image(5);
        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        // With several images selected the menu is named after their number, not after the image
        // under the mouse.
        QCOMPARE(menu->accessibleName(), u"Aktionen für 6 Bilder"_s);
        choose(menu, u"Link kopieren"_s);
        QCOMPARE(QApplication::clipboard()->text(), links_of({31, 32, 33, 34, 35, 36}).join(u'\n'));
        QCOMPARE(h.log_lines().last(), u"6 Bildlinks kopiert."_s);
    }

    void onlyWebLinksOfSeveralAreCopied() {
        WindowHarness h;
        Json listed = records(31, 4);
        // Of the images 31 to 34 the second gets a link with another scheme and the third an empty
        // one, so 31 and 34 remain to be copied. The two cases are told apart below: one is
        // reported, the other passed over.
        listed[1]["full_url"] = "javascript:alert(1)";
        listed[2]["full_url"] = "";
        open_shown(h, listed);
        QApplication::clipboard()->setText(u"vorher"_s);
        QTest::keyClick(h.images_list(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(h.images_list(), Qt::Key_Return);
        QCOMPARE(QApplication::clipboard()->text(), links_of({31, 34}).join(u'\n'));
        QCOMPARE(h.status_label()->text(), u"2 Bildlinks kopiert"_s);
        // The link that is no web link is named in one box; the image without one is not.
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text,
                 u"Nur Weblinks (http und https, ohne Steuerzeichen) werden kopiert. "
                 u"Dieser Link wurde nicht kopiert:\njavascript:alert(1)"_s);
    }

    void severalAreDeletedAfterOneQuestion_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << u"button"_s;
        QTest::newRow("Delete") << u"Delete"_s;
        QTest::newRow("menu") << u"menu"_s;
    }

    // The three ways have to lead to the same question, the same requests and the same single
    // refresh, so all checks after the branch are shared.
    void severalAreDeletedAfterOneQuestion() {
        QFETCH(QString, how);
        WindowHarness h;
        open_shown(h, records(31, 25));
        QListWidget* list = h.images_list();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectedItems().size(), 25);
        // The answer is laid ready before the action, because the question comes up while the
        // click or key press is being handled.
        h.boxes.answer_next(QMessageBox::Yes);
        if (how == u"button"_s) {
            h.button(u"Ausgewähltes Bild löschen"_s)->click();
        } else if (how == u"Delete"_s) {
            QTest::keyClick(list, Qt::Key_Delete);
        } else {
            QTest::keyClick(list, Qt::Key_Menu);
            QVERIFY(open_menu() != nullptr);
            choose(open_menu(), u"Löschen"_s);
        }
        QVERIFY(h.settle());

        QCOMPARE(h.boxes.boxes().size(), 1);
        QStringList names;
        // Ten names, images 31 to 40, are spelled out; the other 25 - 10 = 15 are summed up in one
        // line.
        for (int id = 31; id < 41; ++id)
            names << u"Foto %1.jpg"_s.arg(id);
        names << u"und 15 weitere"_s;
        QCOMPARE(h.boxes.boxes().first().title, u"Bilder löschen"_s);
        QCOMPARE(h.boxes.boxes().first().text, question(25, names));
        // Sorted because the order in which the deletions reach the server is left open. Comparing
        // the whole list still catches an id that is missing or sent twice.
        std::vector<long long> ids = deleted_ids(h);
        std::sort(ids.begin(), ids.end());
        std::vector<long long> expected(25);
        std::iota(expected.begin(), expected.end(), 31);
        QCOMPARE(ids, expected);
        // One refresh after the last.
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QCOMPARE(h.server.requests_to("/api/folders.php").size(), std::size_t(1));
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(1));
        const auto requests = h.server.requests();
        // Recording began after the start, so the 25 deletions take places 0 to 24. The refresh at
        // place 25 shows that it waited until all of them had been sent.
        QCOMPARE(requests[25].path, std::string("/api/account.php"));
        QCOMPARE(h.log_lines().filter(u"Bild gelöscht: "_s).size(), 25);
    }

    void answeringNoDeletesNone() {
        WindowHarness h;
        open_shown(h, records(31, 3));
        QTest::keyClick(h.images_list(), Qt::Key_A, Qt::ControlModifier);
        h.boxes.answer_next(QMessageBox::No);
        QTest::keyClick(h.images_list(), Qt::Key_Delete);
        QVERIFY(h.settle());
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text,
                 question(3, {u"Foto 31.jpg"_s, u"Foto 32.jpg"_s, u"Foto 33.jpg"_s}));
        // Neither a deletion nor a refresh may follow a No.
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void failedDeletionsAreNamedTogether() {
        WindowHarness h;
        open_shown(h, records(31, 4));
        const Json gone = {{"success", false}, {"error", "Bild nicht gefunden"}};
        // The replies are tied to the request body, so images 32 and 34 fail in whatever order the
        // deletions arrive.
        for (const int id : {32, 34})
            h.server.script_for_body("DELETE", "/api/delete.php", Json{{"image_id", id}}.dump(),
                                     ScriptedServer::json(gone, 404));
        QTest::keyClick(h.images_list(), Qt::Key_A, Qt::ControlModifier);
        h.boxes.answer_next(QMessageBox::Yes);
        QTest::keyClick(h.images_list(), Qt::Key_Delete);
        QVERIFY(h.settle());

        std::vector<long long> ids = deleted_ids(h);
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (std::vector<long long>{31, 32, 33, 34}));
        // One box is the question, the other a single report that covers both failures.
        QCOMPARE(h.boxes.boxes().size(), 2);
        const QString report = h.boxes.boxes().last().text;
        QVERIFY2(report.startsWith(u"Diese Bilder ließen sich nicht löschen:\nFoto 32.jpg: "_s),
                 qPrintable(report));
        QVERIFY2(report.contains(u"\nFoto 34.jpg: "_s), qPrintable(report));
        QVERIFY(!report.contains(u"Foto 31.jpg"_s) && !report.contains(u"Foto 33.jpg"_s));
        // The refresh takes place even though some deletions failed, and just once.
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
        // Those that failed can be asked about again; the others are never sent again.
        QVERIFY(h.show_active());
        h.images_list()->setFocus();
        QTest::keyClick(h.images_list(), Qt::Key_A, Qt::ControlModifier);
        h.boxes.answer_next(QMessageBox::No);
        QTest::keyClick(h.images_list(), Qt::Key_Delete);
        QCOMPARE(h.boxes.boxes().size(), 3);
        QCOMPARE(h.boxes.boxes().last().text, question(2, {u"Foto 32.jpg"_s, u"Foto 34.jpg"_s}));
        // Still the four requests of the first round: the second question was answered with No.
        QCOMPARE(deleted_ids(h).size(), std::size_t(4));
    }

    void deletionOfSeveralDuringARefreshIsSentOnce() {
        WindowHarness h;
        open_shown(h, records(31, 5));
        ScriptedServer::Reply slow = ScriptedServer::json(sample::account());
        // The delay keeps the refresh started by F5 waiting for the account while the deletions
        // are confirmed.
        slow.delay = std::chrono::milliseconds(300);
        h.server.script("GET", "/api/account.php", slow);
        QTest::keyClick(h.images_list(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(h.window.get(), Qt::Key_F5);
        // Just one answer is prepared, matching the one question expected although Delete is
        // pressed twice.
        h.boxes.answer_next(QMessageBox::Yes);
        QTest::keyClick(h.images_list(), Qt::Key_Delete);
        // A second Delete while they are on their way asks nothing and sends nothing.
        QTest::keyClick(h.images_list(), Qt::Key_Delete);
        QVERIFY(h.settle());
        std::vector<long long> ids = deleted_ids(h);
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (std::vector<long long>{31, 32, 33, 34, 35}));
        QCOMPARE(h.boxes.boxes().size(), 1);
        // The refresh after the deletions took the place of the one on its way.
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(2));
        // The account is asked for twice but the images once, so one of the two refreshes was
        // given up before it got to the images.
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(1));
    }

    void selectionWhileTheNextPageLoads_data() {
        QTest::addColumn<bool>("grid");
        QTest::addColumn<bool>("deleting");
        QTest::newRow("list, copy") << false << false;
        QTest::newRow("grid, copy") << true << false;
        QTest::newRow("list, delete") << false << true;
        QTest::newRow("grid, delete") << true << true;
    }

    // Ctrl+A while the next page is on its way selects the images listed, not the line that says
    // that more are coming; copying, dragging and deleting act on exactly those, and the page
    // that arrives meanwhile adds its images unselected.
    void selectionWhileTheNextPageLoads() {
        QFETCH(bool, grid);
        QFETCH(bool, deleting);
        WindowHarness h;
        open_shown(h, records(31, 25));
        ScriptedServer::Reply next = ScriptedServer::json(sample::images(records(56, 3)));
        // Two seconds leave time to select and copy while the page is still loading. The reply is
        // scripted before the switch, since the grid may ask for it at once.
        next.delay = std::chrono::seconds(2);
        h.server.script("GET", "/api/images.php?offset=25", next);
        if (grid)
            toggle_grid(h);
        auto* list = static_cast<ImageList*>(h.images_list());
        list->setFocus();
        QTest::keyClick(list, Qt::Key_End);
        // 25 images and the line about loading make 26 rows, so that line is at row 25.
        QTRY_COMPARE(list->count(), 26);
        QCOMPARE(list->item(25)->text(), u"Weitere Bilder werden geladen..."_s);
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectedItems().size(), 25);
        QVERIFY(!list->item(25)->isSelected());
        QList<int> listed;
        for (int id = 31; id < 56; ++id)
            listed << id;

        if (!deleting) {
            QApplication::clipboard()->setText(u"vorher"_s);
            QTest::keyClick(list, Qt::Key_Return);
            QCOMPARE(QApplication::clipboard()->text(), links_of(listed).join(u'\n'));
            QCOMPARE(h.status_label()->text(), u"25 Bildlinks kopiert"_s);
            const std::unique_ptr<QMimeData> data(list->mimeData(list->selectedItems()));
            QVERIFY(data != nullptr);
            QCOMPARE(data->urls().size(), 25);
            // The page was still on its way for all of that.
            QCOMPARE(list->item(25)->text(), u"Weitere Bilder werden geladen..."_s);

            // The three new images take the place of the loading line: 25 + 3 = 28. The longer
            // limit leaves ample room beyond the delay of two seconds.
            QTRY_COMPARE_WITH_TIMEOUT(list->count(), 28, 10'000);
            QCOMPARE(list->selected_images().size(), std::size_t(25));
            // The second copy is expected to give the same text as the first, so without this
            // reset it would pass even if Enter did nothing.
            QApplication::clipboard()->setText(u"vorher"_s);
            QTest::keyClick(list, Qt::Key_Return);
            QCOMPARE(QApplication::clipboard()->text(), links_of(listed).join(u'\n'));
            QCOMPARE(h.boxes.boxes().size(), 0);
            return;
        }

        h.boxes.answer_next(QMessageBox::Yes);
        QTest::keyClick(list, Qt::Key_Delete);
        // Counted before settling: the question comes at once and does not wait for the page.
        QCOMPARE(h.boxes.boxes().size(), 1);
        QVERIFY2(h.boxes.boxes().first().text.startsWith(
                     u"Möchtest du diese 25 Bilder wirklich löschen?\n\nFoto 31.jpg\n"_s),
                 qPrintable(h.boxes.boxes().first().text));
        // A longer limit, as 25 deletions, the delayed page and the refresh all have to finish.
        QVERIFY(h.settle(20'000));
        std::vector<long long> ids = deleted_ids(h);
        std::sort(ids.begin(), ids.end());
        std::vector<long long> expected(25);
        std::iota(expected.begin(), expected.end(), 31);
        QCOMPARE(ids, expected);
        QCOMPARE(h.boxes.boxes().size(), 1);
        // One refresh after the last deletion, and the window goes on listing.
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
        QVERIFY(list->count() > 0);
    }

    void aThousandSelected() {
        WindowHarness h;
        open_shown(h, Json::array());
        auto* list = static_cast<ImageList*>(h.images_list());
        // Removes whatever row the empty answer may have left, so that the list holds exactly the
        // images added below. They go in directly, without forty pages from the server.
        list->clear();
        for (int id = 1; id <= 1000; ++id)
            list->add_image(ImageRecord::from_json(sample::image(id, 7)));
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selected_images().size(), std::size_t(1000));
        QTest::keyClick(list, Qt::Key_Return);
        const QStringList copied = QApplication::clipboard()->text().split(u'\n');
        QCOMPARE(copied.size(), 1000);
        // The last line belongs to the image added last, so the order of the list is kept in a
        // large selection too.
        QCOMPARE(copied.last(), u"https://i.korvelo.de/bild1000.webp"_s);
        h.boxes.answer_next(QMessageBox::No);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(h.boxes.boxes().size(), 1);
        // Images 1 to 10 are named and 1000 - 10 = 990 counted, which keeps the box small however
        // many are selected. The line breaks in the pattern pin the count to the line right after
        // the tenth name.
        QVERIFY(h.boxes.boxes().first().text.contains(u"Foto 10.jpg\nund 990 weitere\n"_s));
        QVERIFY(!h.boxes.boxes().first().text.contains(u"Foto 11.jpg"_s));
    }
};

// Supplies main() with a QApplication and runs the class. The moc file has to be included after it
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestWindowSelection)
#include "test_window_selection.moc"
