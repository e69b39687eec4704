/*
 * Checks what a user can do with an image listed in the window: copy its link, open it in the
 * browser, delete it or drag it out. The tests give the scripted server its image records, open
 * the window through the helpers, act by mouse, keyboard, button or signal, and compare clipboard,
 * boxes, log and received requests. The helpers drop the requests of the opening itself, so counts
 * in the tests begin after it. Tests of odd links and ids pass them as JSON text, so that null,
 * numbers and escaped characters arrive as a server would send them.
 */
#include "support/window_harness.h"
#include "ui/drop_area.h"
#include "ui/image_list.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString QUESTION = u"Möchtest du dieses Bild wirklich löschen?\n\n%1\n\n"
                         u"Diese Aktion kann nicht rückgängig gemacht werden."_s;

// A window listing the given image records of folder 7, the configured default.
void open_with_images(WindowHarness& h, const Json& records) {
    // The reply and the configuration have to be in place before open, because the window lists
    // folder 7 during its start. The requests of that start are cleared afterwards, so that a
    // count of zero means that the test's own action sent nothing, and the first request seen is
    // the one it caused.
    sample::script_start(h.server, sample::images(records));
    h.write_config({{"default_folder_id", 7}});
    h.open();
    h.server.clear_requests();
}

// The answer is queued before the click, since the click brings up the question that needs it.
// settle then lets the deletion and the refresh after it finish, so that callers can read the
// results at once.
void delete_row(WindowHarness& h, int row, QMessageBox::StandardButton answer) {
    h.images_list()->setCurrentRow(row);
    h.boxes.answer_next(answer);
    h.button(u"Ausgewähltes Bild löschen"_s)->click();
    QVERIFY(h.settle());
}

// A window listing records of folder 7, shown and active, so that keys and clicks reach it.
void open_shown(WindowHarness& h, const Json& records) {
    open_with_images(h, records);
    QVERIFY(h.show_active());
    h.images_list()->setFocus();
}

QStringList action_texts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

// Gives the first entry with exactly this text, or null if the menu has none. The menu keeps
// ownership.
QAction* action_of(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Moves to the entry text of the open menu with the arrow keys and presses Return.
void choose_by_keyboard(QMenu* menu, const QString& text) {
    // Ten steps are more than the menu's four entries, so the loop can reach the wanted one and
    // still ends when it is not there. The text is checked before the key press, or an entry
    // active from the beginning would be stepped over.
    for (int step = 0; step < 10; ++step) {
        if (menu->activeAction() != nullptr && menu->activeAction()->text() == text)
            break;
        QTest::keyClick(menu, Qt::Key_Down);
    }
    // Without the entry, the helper stops at these checks and Return is not pressed, so no other
    // action is set off by mistake.
    QVERIFY(menu->activeAction() != nullptr);
    QCOMPARE(menu->activeAction()->text(), text);
    QTest::keyClick(menu, Qt::Key_Return);
}

// Takes the links that the window hands to the desktop's browser, for as long as it lives.
class BrowserStandIn : public QObject {
    Q_OBJECT

public:
    // Handlers are set for the whole process and call the slot by its name, so open must keep that
    // name and stay a slot. Schemes that must not be opened are caught as well: a script or file
    // link handed over by mistake then shows up in opened.
    BrowserStandIn() {
        for (const QString& scheme : SCHEMES)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Without this, the handlers would outlive the object, and the test of a browser that cannot
    // be started needs a desktop without them.
    ~BrowserStandIn() override {
        for (const QString& scheme : SCHEMES)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }

private:
    inline static const QStringList SCHEMES{u"http"_s, u"https"_s, u"ftp"_s, u"file"_s,
                                            u"javascript"_s};
};

} // namespace

// Qt Test calls the private slots in the order of their declaration and feeds each from the _data
// slot of the same name, if there is one. Each test has its own harness, but the clipboard is
// shared, so a test that checks it first puts a known text there.
class TestWindowImages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void doubleClickCopiesTheImageLink() {
        WindowHarness h;
        open_with_images(h, Json::array({sample::image(31, 7)}));
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QListWidget* list = h.images_list();
        QApplication::clipboard()->setText(u"vorher"_s);
        // Rectangles of items are in the viewport's coordinates, so the clicks go to the viewport
        // and not to the list. The single click comes first, as it does in a real double-click.
        const QPoint item = list->visualItemRect(list->item(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item);
        QCOMPARE(QApplication::clipboard()->text(), u"https://i.korvelo.de/bild31.webp"_s);
        QCOMPARE(h.status_label()->text(), u"Bildlink kopiert"_s);
        QCOMPARE(h.log_lines().last(), u"Bildlink kopiert: https://i.korvelo.de/bild31.webp"_s);
    }

    void placeholderAndMissingLinksCopyNothing() {
        WindowHarness h;
        // With no images the list holds one placeholder item, which takes row 0 but stands for no
        // image.
        open_with_images(h, Json::array());
        QApplication::clipboard()->setText(u"vorher"_s);
        const qsizetype log_length = h.log_lines().size();
        Q_EMIT h.images_list()->itemDoubleClicked(h.images_list()->item(0));
        QListWidgetItem without_link(u"ID 1"_s);
        without_link.setData(Qt::UserRole, QVariant::fromValue(Json{{"id", 1}, {"full_url", ""}}));
        Q_EMIT h.images_list()->itemDoubleClicked(&without_link);

        QCOMPARE(QApplication::clipboard()->text(), u"vorher"_s);
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
        QCOMPARE(h.log_lines().size(), log_length);
    }

    void deletionNeedsASelectedImage() {
        WindowHarness h;
        open_with_images(h, Json::array());
        h.button(u"Ausgewähltes Bild löschen"_s)->click(); // nothing selected
        h.images_list()->setCurrentRow(0);                 // the placeholder
        h.button(u"Ausgewähltes Bild löschen"_s)->click();
        QCOMPARE(h.boxes.boxes().size(), 0);
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void answeringNoSendsNothing() {
        WindowHarness h;
        open_with_images(h, Json::array({sample::image(31, 7)}));
        delete_row(h, 0, QMessageBox::No);
        QCOMPARE(h.boxes.boxes().size(), 1);
        const auto& box = h.boxes.boxes().first();
        QCOMPARE(box.title, u"Bild löschen"_s);
        QCOMPARE(box.text, QUESTION.arg(u"Foto 31.jpg"_s));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        // The order of the buttons depends on the style, so the texts are sorted before they are
        // compared.
        QStringList button_texts = box.button_texts;
        button_texts.sort();
        QCOMPARE(button_texts, (QStringList{u"Ja"_s, u"Nein"_s}));
        QCOMPARE(box.parent, h.window.get());
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void confirmedDeletionDeletesAndRefreshes_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("after"); // paths requested after the deletion
        // The record is in folder 8 while the window was opened on folder 7: after the deletion
        // the window asks for account, folders and images, and then once more for images, this
        // time of folder 8.
        QTest::newRow("numeric id")
            << uR"({"id":31,"original_name":"Foto 31.jpg","folder_id":8})"_s << u"Foto 31.jpg"_s
            << QStringList{u"/api/account.php"_s, u"/api/folders.php"_s, u"/api/images.php"_s,
                           u"/api/images.php"_s};
        // The id arrives as a string and there is no original_name, so the question falls back to
        // filename. The request still carries the number 31.
        QTest::newRow("digit string id, filename only")
            << uR"({"id":"31","filename":"b.webp","folder_id":8})"_s << u"b.webp"_s
            << QStringList{u"/api/account.php"_s, u"/api/folders.php"_s, u"/api/images.php"_s,
                           u"/api/images.php"_s};
        // 31.0 is a whole number and counts as 31. Without any name the question says "Bild", and
        // without a folder the second request for images is left out.
        QTest::newRow("no names, no folder")
            << uR"({"id":31.0,"folder_id":null})"_s << u"Bild"_s
            << QStringList{u"/api/account.php"_s, u"/api/folders.php"_s, u"/api/images.php"_s};
    }

    void confirmedDeletionDeletesAndRefreshes() {
        QFETCH(QString, record);
        QFETCH(QString, name);
        QFETCH(QStringList, after);
        WindowHarness h;
        // Parsed from text, so that 31, "31" and 31.0 stay three different JSON values until the
        // window reads them.
        open_with_images(h, Json::array({Json::parse(record.toStdString())}));
        delete_row(h, 0, QMessageBox::Yes);

        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text, QUESTION.arg(name));
        const auto requests = h.server.requests();
        QCOMPARE(requests.front().method, std::string("DELETE"));
        QCOMPARE(requests.front().path, std::string("/api/delete.php"));
        QCOMPARE(requests.front().body, std::string(R"({"image_id":31})"));
        QCOMPARE(requests.front().header("Content-Type"), std::string("application/json"));
        QStringList paths;
        for (std::size_t i = 1; i < requests.size(); ++i)
            paths << QString::fromStdString(requests[i].path);
        QCOMPARE(paths, after);
        if (after.size() == 4)
            QCOMPARE(requests.back().query_value("folder_id"), std::string("8"));
        QVERIFY(h.log_lines().contains(u"Bild gelöscht: "_s + name));
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }

    void refusedDeletionShowsTheReplyAndRefreshesNothing_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("success false")
            << uR"({"id":31,"folder_id":7})"_s << 200
            << u"{\n  \"success\": false,\n  \"error\": \"Bild gehört einem anderen Konto\"\n}"_s;
        // A 404 shows the same text as a refusal with 200: the reply decides what the box says,
        // not the status.
        QTest::newRow("not found") << uR"({"id":31,"folder_id":7})"_s << 404
                                   << u"{\n  \"success\": false,\n  \"error\": \"Bild gehört einem "
                                      u"anderen Konto\"\n}"_s;
        // The message for this id is the window's own; the scripted refusal plays no part in it.
        QTest::newRow("id that is no integer")
            << uR"({"id":"31a","folder_id":7})"_s << 200 << u"Das Bild hat keine gültige ID: 31a"_s;
    }

    void idThatIsNoWholeNumberDeletesNothing_data() {
        QTest::addColumn<QString>("id");
        // The record is otherwise that of image 12, so a reading that drops the fraction would ask
        // for the deletion of image 12. The next row checks that closeness to a whole number is
        // not enough.
        QTest::newRow("fraction") << u"12.9"_s;
        QTest::newRow("tiny fraction") << u"12.000001"_s;
        QTest::newRow("beyond any integer") << u"1e300"_s;
        // The inner quotes are part of the JSON: the id is a string of a sign and digits, where
        // digits alone would be taken.
        QTest::newRow("signed string") << u"\"-12\""_s;
    }

    void idThatIsNoWholeNumberDeletesNothing() {
        QFETCH(QString, id);
        WindowHarness h;
        Json record = sample::image(12, 7);
        record["id"] = Json::parse(id.toStdString());
        open_with_images(h, Json::array({record}));
        // The question still comes and is answered with Yes; the id is refused after that, which
        // is why two boxes are expected.
        delete_row(h, 0, QMessageBox::Yes);

        QCOMPARE(h.boxes.boxes().size(), 2);
        QCOMPARE(h.boxes.boxes().last().title, u"Fehler"_s);
        QVERIFY2(h.boxes.boxes().last().text.startsWith(u"Das Bild hat keine gültige ID: "_s),
                 qPrintable(h.boxes.boxes().last().text));
        QCOMPARE(h.server.request_count(), std::size_t(0));
        QCOMPARE(h.images_list()->count(), 1);
    }

    void refusedDeletionShowsTheReplyAndRefreshesNothing() {
        QFETCH(QString, record);
        QFETCH(int, status);
        QFETCH(QString, message);
        WindowHarness h;
        open_with_images(h, Json::array({Json::parse(record.toStdString())}));
        h.server.script(
            "DELETE", "/api/delete.php",
            ScriptedServer::json({{"success", false}, {"error", "Bild gehört einem anderen Konto"}},
                                 status));
        delete_row(h, 0, QMessageBox::Yes);

        QCOMPARE(h.boxes.boxes().size(), 2);
        QCOMPARE(h.boxes.boxes().last().title, u"Fehler"_s);
        QCOMPARE(h.boxes.boxes().last().text, message);
        // Whatever was sent must be a deletion, so a refresh after the refusal would fail here. If
        // the id was refused before sending, the loop has nothing to compare.
        for (const auto& request : h.server.requests())
            QCOMPARE(request.path, std::string("/api/delete.php"));
        QCOMPARE(h.images_list()->count(), 1);
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }

    void everyImageHasAMenuOfItsActions() {
        WindowHarness h;
        open_shown(h, Json::array({sample::image(31, 7), sample::image(32, 7)}));

        h.right_click_image(1);

        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        QCOMPARE(action_texts(menu), (QStringList{u"Link kopieren"_s, u"Vorschau"_s,
                                                  u"Im Browser öffnen"_s, u"Löschen"_s}));
        for (const QAction* action : menu->actions())
            QVERIFY(action->isEnabled());
        QCOMPARE(h.images_list()->currentRow(), 1);
        QCOMPARE(menu->accessibleName(), u"Aktionen für Foto 32.jpg"_s);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(face != nullptr);
        QStringList names;
        for (int i = 0; i < face->childCount(); ++i)
            names << face->child(i)->text(QAccessible::Name);
        QCOMPARE(names, action_texts(menu));
        // Takes the window's look, as its boxes do.
        QCOMPARE(menu->parentWidget(), h.window.get());
        menu->close();
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    void menuActionsDoWhatTheySay_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("copy") << u"Link kopieren"_s;
        QTest::newRow("open") << u"Im Browser öffnen"_s;
        QTest::newRow("delete") << u"Löschen"_s;
    }

    void menuActionsDoWhatTheySay() {
        QFETCH(QString, action);
        WindowHarness h;
        open_shown(h, Json::array({sample::image(31, 7), sample::image(32, 7)}));
        // Lives to the end of the test, so a link opened late still lands here and not on the
        // desktop.
        const BrowserStandIn browser;
        QApplication::clipboard()->setText(u"vorher"_s);
        h.right_click_image(1);
        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        h.boxes.answer_next(QMessageBox::Yes);

        choose_by_keyboard(menu, action);
        QVERIFY(h.settle());

        const QString link = u"https://i.korvelo.de/bild32.webp"_s;
        // Each effect is checked in each row: the chosen action must have happened and the other
        // two must not.
        QCOMPARE(QApplication::clipboard()->text(),
                 action == u"Link kopieren"_s ? link : u"vorher"_s);
        QCOMPARE(browser.opened,
                 action == u"Im Browser öffnen"_s ? QList<QUrl>{QUrl(link)} : QList<QUrl>());
        const auto deletions = h.server.requests_to("/api/delete.php");
        if (action == u"Löschen"_s) {
            QCOMPARE(h.boxes.boxes().size(), 1);
            QCOMPARE(h.boxes.boxes().first().title, u"Bild löschen"_s);
            QCOMPARE(h.boxes.boxes().first().text, QUESTION.arg(u"Foto 32.jpg"_s));
            QCOMPARE(deletions.size(), std::size_t(1));
            QCOMPARE(deletions.front().body, std::string(R"({"image_id":32})"));
            QVERIFY(h.log_lines().contains(u"Bild gelöscht: Foto 32.jpg"_s));
        } else {
            QCOMPARE(h.boxes.boxes().size(), 0);
            QVERIFY(deletions.empty());
            QCOMPARE(h.log_lines().last(), action == u"Link kopieren"_s
                                               ? u"Bildlink kopiert: "_s + link
                                               : u"Im Browser geöffnet: "_s + link);
        }
        QVERIFY(open_menu() == nullptr);
    }

    void menuOpensFromTheKeyboardAtTheCurrentImage_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }

    void menuOpensFromTheKeyboardAtTheCurrentImage() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        WindowHarness h;
        open_shown(h,
                   Json::array({sample::image(31, 7), sample::image(32, 7), sample::image(33, 7)}));
        QListWidget* list = h.images_list();
        list->setCurrentRow(2);
        QApplication::clipboard()->setText(u"vorher"_s);

        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        // The menu is a window of its own with a position on the screen, while the row's rectangle
        // is relative to the viewport, so the row is mapped to the screen first.
        const QRect row =
            QRect(list->viewport()->mapToGlobal(list->visualItemRect(list->item(2)).topLeft()),
                  list->visualItemRect(list->item(2)).size());
        // The menu may open anywhere over the row or directly beneath it. bottom is the last pixel
        // line, top + height - 1: a row at 100 with a height of 40 ends at 139, and 140 is the
        // first line below it.
        QVERIFY2(menu->geometry().top() >= row.top() && menu->geometry().top() <= row.bottom() + 1,
                 qPrintable(u"menu at %1, row from %2 to %3"_s.arg(menu->geometry().top())
                                .arg(row.top())
                                .arg(row.bottom())));
        choose_by_keyboard(menu, u"Link kopieren"_s);
        QCOMPARE(QApplication::clipboard()->text(), u"https://i.korvelo.de/bild33.webp"_s);

        // Escape closes it without doing anything; F10 alone opens nothing.
        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(open_menu() != nullptr);
        QTest::keyClick(open_menu(), Qt::Key_Escape);
        QVERIFY(open_menu() == nullptr);
        QTest::keyClick(list, Qt::Key_F10);
        QVERIFY(open_menu() == nullptr);
        QCOMPARE(h.boxes.boxes().size(), 0);
        QVERIFY(h.server.requests_to("/api/delete.php").empty());
    }

    void itemsWithoutAnImageHaveNoMenu() {
        WindowHarness h;
        open_shown(h, Json::array());
        // Both ways to a menu are tried on the placeholder: a right-click, and the Menu key with
        // the placeholder as the current item.
        h.right_click_image(0);
        QVERIFY(open_menu() == nullptr);
        h.images_list()->setCurrentRow(0);
        QTest::keyClick(h.images_list(), Qt::Key_Menu);
        QVERIFY(open_menu() == nullptr);
    }

    // copyable and openable are the states of the two menu entries, not what becomes of the link.
    // A script link keeps its copy entry enabled here and is refused only when the entry is
    // chosen, as onlyWebLinksAreCopied checks.
    void onlyWebLinksOpenInTheBrowser_data() {
        QTest::addColumn<QString>("url"); // JSON
        QTest::addColumn<bool>("copyable");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << u"\"https://i.korvelo.de/a.webp\""_s << true << true;
        QTest::newRow("http with a port and query")
            << u"\"http://127.0.0.1:8765/i/a.webp?v=2\""_s << true << true;
        QTest::newRow("local file")
            << u"\"file:///home/anna/.config/korvelo_gui/config.json\""_s << true << false;
        QTest::newRow("ftp") << u"\"ftp://i.korvelo.de/a.webp\""_s << true << false;
        QTest::newRow("script") << u"\"javascript:alert(1)\""_s << true << false;
        QTest::newRow("no host") << u"\"https:///a.webp\""_s << true << false;
        // The doubled backslash leaves a JSON escape in the text, so the parsed link has a real
        // line break in it.
        QTest::newRow("line break") << u"\"https://i.korvelo.de/a\\n.webp\""_s << true << false;
        QTest::newRow("blank") << u"\"https://i.korvelo.de/a b.webp\""_s << true << false;
        QTest::newRow("quote") << u"\"https://i.korvelo.de/a\\\"b.webp\""_s << true << false;
        QTest::newRow("right-to-left override")
            << u"\"https://i.korvelo.de/\\u202Egnp.exe\""_s << true << false;
        QTest::newRow("none") << u"null"_s << false << false;
    }

    void onlyWebLinksOpenInTheBrowser() {
        QFETCH(QString, url);
        QFETCH(bool, copyable);
        QFETCH(bool, openable);
        WindowHarness h;
        Json record = sample::image(31, 7);
        record["full_url"] = Json::parse(url.toStdString());
        open_shown(h, Json::array({record}));
        const BrowserStandIn browser;

        h.right_click_image(0);
        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        QCOMPARE(action_of(menu, u"Link kopieren"_s)->isEnabled(), copyable);
        QCOMPARE(action_of(menu, u"Im Browser öffnen"_s)->isEnabled(), openable);
        QVERIFY(action_of(menu, u"Löschen"_s)->isEnabled());
        // Set off in code even where the entry is disabled: a refused link must not reach the
        // browser this way either.
        action_of(menu, u"Im Browser öffnen"_s)->trigger();
        menu->close();

        QCOMPARE(browser.opened.size(), openable ? 1 : 0);
        if (openable)
            QCOMPARE(browser.opened.first().toString(), display_text(record["full_url"]));
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    void onlyWebLinksAreCopied_data() {
        QTest::addColumn<QString>("url"); // JSON
        QTest::addColumn<bool>("copied");
        QTest::newRow("https") << u"\"https://i.korvelo.de/a.webp\""_s << true;
        // A blank does not stop a link from being copied, although the browser entry is off for
        // one.
        QTest::newRow("http with a blank") << u"\"http://i.korvelo.de/a b.webp\""_s << true;
        QTest::newRow("script") << u"\"javascript:alert(1)\""_s << false;
        QTest::newRow("data") << u"\"data:text/html,<b>x</b>\""_s << false;
        QTest::newRow("local file") << u"\"file:///etc/shadow\""_s << false;
        // Control characters are refused even in a web link, as the pasted text would run over two
        // lines.
        QTest::newRow("two lines") << u"\"https://i.korvelo.de/a.webp\\nrm -rf ~\""_s << false;
        QTest::newRow("right-to-left override")
            << u"\"https://i.korvelo.de/\\u202Egnp.exe\""_s << false;
        QTest::newRow("a number") << u"12"_s << false;
    }

    // By a double-click and by the menu alike.
    void onlyWebLinksAreCopied() {
        QFETCH(QString, url);
        QFETCH(bool, copied);
        WindowHarness h;
        Json record = sample::image(31, 7);
        record["full_url"] = Json::parse(url.toStdString());
        open_shown(h, Json::array({record}));
        const QString link = display_text(record["full_url"]);
        // Both rounds use the same window, so the clipboard and the recorded boxes are reset at
        // the start of each. Otherwise the link copied by the double-click would hide a menu entry
        // that copies nothing.
        for (const bool by_menu : {false, true}) {
            QApplication::clipboard()->setText(u"vorher"_s);
            h.boxes.clear();
            if (by_menu) {
                h.right_click_image(0);
                QMenu* menu = open_menu();
                QVERIFY(menu != nullptr);
                choose_by_keyboard(menu, u"Link kopieren"_s);
            } else {
                Q_EMIT h.images_list()->itemDoubleClicked(h.images_list()->item(0));
            }
            QCOMPARE(QApplication::clipboard()->text(), copied ? link : u"vorher"_s);
            if (copied) {
                QCOMPARE(h.boxes.boxes().size(), 0);
                QCOMPARE(h.log_lines().last(), u"Bildlink kopiert: "_s + link);
                continue;
            }
            // The box may open only after the signal or the key press has returned, so the check
            // waits for it.
            QTRY_COMPARE(h.boxes.boxes().size(), 1);
            QCOMPARE(h.boxes.boxes().first().title, u"Fehler"_s);
            QVERIFY2(h.boxes.boxes().first().text.startsWith(
                         u"Nur Weblinks (http und https, ohne Steuerzeichen) werden kopiert."_s),
                     qPrintable(h.boxes.boxes().first().text));
        }
    }

    void directionControlsShowInTheListAndTheLog() {
        WindowHarness h;
        Json record = sample::image(31, 7);
        // U+202E reverses the direction of the text after it, so that "gnp.exe" would read as
        // "exe.png". The list writes it as the visible mark <U+202E> in name and link.
        record["original_name"] = "bild\u202Egnp.exe";
        record["full_url"] = "https://i.korvelo.de/\u202Egnp.exe";
        open_shown(h, Json::array({record}));
        QCOMPARE(WindowHarness::item_texts(h.images_list()),
                 QStringList{u"ID 31 | bild<U+202E>gnp.exe | 1031 Bytes\n"
                             u"https://i.korvelo.de/<U+202E>gnp.exe"_s});
        h.boxes.clear();
        // The double-click is refused because of the character, and the link still gets into the
        // log; there it has to stand with the mark and not the character.
        Q_EMIT h.images_list()->itemDoubleClicked(h.images_list()->item(0));
        QTRY_COMPARE(h.boxes.boxes().size(), 1);
        QVERIFY(!h.log_text().contains(QChar(0x202E)));
        QVERIFY(h.log_text().contains(u"https://i.korvelo.de/<U+202E>gnp.exe"_s));
    }

    void browserThatCannotBeStartedIsReported() {
        WindowHarness h;
        open_shown(h, Json::array({sample::image(31, 7)}));
        // No handler, and no desktop to start a browser from on this platform.
        h.right_click_image(0);
        choose_by_keyboard(open_menu(), u"Im Browser öffnen"_s);
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().title, u"Fehler"_s);
        QCOMPARE(h.boxes.boxes().first().text,
                 u"Der Link ließ sich nicht im Browser öffnen: https://i.korvelo.de/bild31.webp"_s);
    }

    void deleteInTheMenuIsOffWhileTheImageIsBeingDeleted() {
        WindowHarness h;
        open_shown(h, Json::array({sample::image(31, 7), sample::image(32, 7)}));
        ScriptedServer::Reply late = ScriptedServer::json({{"success", true}});
        // Holds the reply back for a second, so that the deletion is still under way while both
        // menus are opened.
        late.delay = std::chrono::milliseconds(1000);
        h.server.script("DELETE", "/api/delete.php", late);
        h.images_list()->setCurrentRow(0);
        h.boxes.answer_next(QMessageBox::Yes);
        h.button(u"Ausgewähltes Bild löschen"_s)->click();
        QVERIFY(h.server.wait_for_requests(1));

        h.right_click_image(0);
        QVERIFY(!action_of(open_menu(), u"Löschen"_s)->isEnabled());
        open_menu()->close();
        // The entry is off per image: the other row can still be deleted meanwhile.
        h.right_click_image(1);
        QVERIFY(action_of(open_menu(), u"Löschen"_s)->isEnabled());
        open_menu()->close();
        QVERIFY(h.settle());
        QCOMPARE(h.server.requests_to("/api/delete.php").size(), std::size_t(1));
    }

    void dragCarriesTheLinkAsUrlAndTextOnly_data() {
        QTest::addColumn<QString>("url"); // JSON
        QTest::addColumn<bool>("dragged");
        QTest::newRow("https") << u"\"https://i.korvelo.de/a.webp\""_s << true;
        QTest::newRow("http with a port and query")
            << u"\"http://127.0.0.1:8765/i/a.webp?v=2&k=x\""_s << true;
        QTest::newRow("local file")
            << u"\"file:///home/anna/.config/korvelo_gui/config.json\""_s << false;
        QTest::newRow("bare path") << u"\"/home/anna/.config/korvelo_gui/config.json\""_s << false;
        QTest::newRow("ftp") << u"\"ftp://i.korvelo.de/a.webp\""_s << false;
        QTest::newRow("script") << u"\"javascript:alert(1)\""_s << false;
        QTest::newRow("none") << u"null"_s << false;
    }

    void dragCarriesTheLinkAsUrlAndTextOnly() {
        QFETCH(QString, url);
        QFETCH(bool, dragged);
        WindowHarness h;
        Json record = sample::image(31, 7);
        record["full_url"] = Json::parse(url.toStdString());
        open_with_images(h, Json::array({record}));
        auto* list = qobject_cast<ImageList*>(h.images_list());
        QVERIFY(list != nullptr);
        QVERIFY(list->dragEnabled());

        // mimeData makes a new object that belongs to the caller, so it is held by a unique_ptr.
        const std::unique_ptr<QMimeData> data(list->mimeData({list->item(0)}));

        // For a link that is not offered the list gives no data, and Qt's item views start no drag
        // without data.
        if (!dragged) {
            QVERIFY(data == nullptr);
            return;
        }
        QVERIFY(data != nullptr);
        const QString link = display_text(record["full_url"]);
        // The exact list matters: Qt's list widget by itself adds a format of its own with the
        // data of the dragged items, and that must not go along.
        QCOMPARE(data->formats(), (QStringList{u"text/uri-list"_s, u"text/plain"_s}));
        QCOMPARE(data->urls(), QList<QUrl>{QUrl(link)});
        QCOMPARE(data->text(), link);
        // Nothing of the key, and nothing that the drop area, or any other, takes for a file.
        for (const QString& format : data->formats())
            QVERIFY(!data->data(format).contains("test-key"));
        QVERIFY(local_file_paths(data.get()).isEmpty());
    }

    void placeholderIsNeverDragged() {
        WindowHarness h;
        open_with_images(h, Json::array());
        auto* list = qobject_cast<ImageList*>(h.images_list());
        QVERIFY(list->mimeData({list->item(0)}) == nullptr);
        QVERIFY(list->mimeData({}) == nullptr);
    }
};

QTEST_MAIN(TestWindowImages)
#include "test_window_images.moc"
