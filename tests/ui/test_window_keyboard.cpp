/*
 * Drives the main window the way a keyboard or screen reader user would and checks names, tab
 * order, shortcuts, the file dialog and pasting. Each test builds its own WindowHarness, so no
 * window or scripted server is carried from one test to the next. The usual path is to open the
 * window with one known image, send keys, let events run, and then read widgets, recorded message
 * boxes or recorded server requests. The clipboard is shared by the whole process, so tests that
 * read it set or clear it first.
 */
#include "support/environment_variable.h"
#include "support/window_harness.h"
#include "ui/drop_area.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns what a screen reader would get, which may be derived from the widget's content and need
// not equal accessibleName(). A widget without an interface gives an empty string.
QString accessible_text(QWidget* widget, QAccessible::Text which) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(which) : QString();
}

// Names a widget for the tab order list: button text first, then the accessibleName property, then
// the interface's name. The property comes before the interface because a combo box may report its
// current entry there, which would put a folder's name in the list instead of "Zielordner". The
// widget must not be null.
QString describe(const QWidget* widget) {
    if (auto* button = qobject_cast<const QPushButton*>(widget);
        button && !button->text().isEmpty())
        return button->text();
    const QString name = widget->accessibleName();
    if (!name.isEmpty())
        return name;
    return accessible_text(const_cast<QWidget*>(widget), QAccessible::Name);
}

// A window that lists one image of folder 7 and is shown and active, so keys reach it.
void open_shown(WindowHarness& h) {
    // The replies and the config are in place before open(), so the window starts with folder 7 as
    // default and finds image 31 in it.
    sample::script_start(h.server, sample::images(Json::array({sample::image(31, 7)})));
    h.write_config({{"default_folder_id", 7}});
    h.open();
    QVERIFY(h.show_active());
    // Forgets the requests made while starting, so tests can count from zero: F5 expects exactly
    // one account request, and the deletion is looked up as the first request.
    h.server.clear_requests();
}

// The window's file dialog once it is open (it opens window-modal, without blocking), or null.
QDialog* wait_for_file_dialog(const WindowHarness& h) {
    // The lambda both stores and tests the child, so the result of qWaitFor adds nothing and is
    // dropped; after a timeout the pointer is still null. Because any QFileDialog child matches, a
    // test must see the previous dialog gone before it opens and looks for another.
    QFileDialog* dialog = nullptr;
    (void)QTest::qWaitFor(
        [&] { return (dialog = h.window->findChild<QFileDialog*>()) != nullptr; });
    return dialog;
}

// Puts a link in the result box, as an upload does: the box opens to its fields.
void show_an_upload(const WindowHarness& h) {
    h.share_field(0)->setText(u"https://i.korvelo.de/bild1.webp"_s);
    // Delivers pending layout requests at once, so the fields have their places before the test
    // goes on without running the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Rows for the tests that run with the result box closed and open. The column's name and type must
// match QFETCH(bool, uploaded) in them.
void add_upload_rows() {
    QTest::addColumn<bool>("uploaded");
    QTest::newRow("before the first upload") << false;
    QTest::newRow("after an upload") << true;
}

} // namespace

// Qt Test calls each private slot as a test. A slot ending in _data is not a test itself: it runs
// first and supplies the rows for the slot of the same name.
class TestWindowKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyFocusableWidgetHasAnAccessibleName_data() { add_upload_rows(); }

    void everyFocusableWidgetHasAnAccessibleName() {
        QFETCH(bool, uploaded);
        WindowHarness h;
        open_shown(h);
        if (uploaded)
            show_an_upload(h);
        // Counted so that the loop can't pass by finding nothing to check. The lower bound is 7
        // with the box closed and 7 + 8 = 15 with it open.
        int focusable = 0;
        for (QWidget* widget : h.window->findChildren<QWidget*>()) {
            // Hidden widgets and those Tab can't reach are left out. TabFocus is a single bit, so
            // the mask also matches StrongFocus and WheelFocus.
            if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus))
                continue;
            ++focusable;
            // A name of its own or a label tied to it by a relation is enough. On failure the
            // class name tells which kind of widget lacks both.
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(!face->text(QAccessible::Name).isEmpty() ||
                         !face->relations(QAccessible::Label).isEmpty(),
                     widget->metaObject()->className());
        }
        // The result box's four fields and four buttons come with the first upload.
        QVERIFY(focusable >= (uploaded ? 15 : 7));

        // On Linux a combo box is named by its label through a relation; its name is its text.
        QCOMPARE(h.folder_combo()->accessibleName(), u"Zielordner"_s);
        const auto labels =
            QAccessible::queryAccessibleInterface(h.folder_combo())->relations(QAccessible::Label);
        // Each relation is a pair of interface and kind, so first.first is the label itself. Its
        // text keeps the colon that the combo box's own name lacks.
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), u"Zielordner:"_s);
        QCOMPARE(accessible_text(h.folder_list(), QAccessible::Name), u"Ordner"_s);
        QCOMPARE(accessible_text(h.images_list(), QAccessible::Name),
                 u"Bilder im ausgewählten Ordner"_s);
        QCOMPARE(accessible_text(h.window->findChild<QTextEdit*>(), QAccessible::Name),
                 u"Protokoll"_s);
        const QStringList fields{u"Direktlink"_s, u"BBCode"_s, u"HTML"_s, u"Markdown"_s};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(accessible_text(h.share_field(i), QAccessible::Name), fields[i]);
        auto* area = h.window->findChild<DropArea*>();
        QCOMPARE(accessible_text(area, QAccessible::Name), u"Bilder hier reinziehen"_s);
        QVERIFY(accessible_text(area, QAccessible::Description).contains(u"Strg+V"_s));
    }

    void tabFollowsTheVisualOrder_data() { add_upload_rows(); }

    // Before the first upload the result box's fields and buttons are hidden, and Tab passes
    // them by.
    void tabFollowsTheVisualOrder() {
        QFETCH(bool, uploaded);
        WindowHarness h;
        open_shown(h);
        if (uploaded)
            show_an_upload(h);
        const QStringList result_box{u"Direktlink"_s,
                                     u"BBCode"_s,
                                     u"HTML"_s,
                                     u"Markdown"_s,
                                     u"Direktlink kopieren"_s,
                                     u"BBCode kopieren"_s,
                                     u"HTML kopieren"_s,
                                     u"Markdown kopieren"_s};
        // Expects 4 + 6 = 10 stops before an upload and 18 after. The last two repeat the first
        // two, which proves that the chain closes into a ring and that Tab leaves the log instead
        // of being typed into it.
        const QStringList expected = QStringList{u"Ordner"_s, u"Aktualisieren"_s, u"Zielordner"_s,
                                                 u"Bilder hier reinziehen"_s} +
                                     (uploaded ? result_box : QStringList()) +
                                     QStringList{u"Rasteransicht"_s,
                                                 u"Bilder im ausgewählten Ordner"_s,
                                                 u"Ausgewähltes Bild löschen"_s,
                                                 u"Protokoll"_s,
                                                 u"Ordner"_s,
                                                 u"Aktualisieren"_s};
        h.folder_list()->setFocus();
        QStringList order;
        for (int i = 0; i < expected.size(); ++i) {
            // Recorded before Tab is pressed, so the first entry is the folder list focused above
            // and the result of the final Tab is not looked at.
            order << describe(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, expected);
    }

    // The result box names itself for screen readers, and until the first upload says what
    // will come there; the texts of its fields stay as they are.
    void resultBoxSaysWhatComesWithTheFirstUpload() {
        WindowHarness h;
        open_shown(h);
        // The box and its hint are found by object name, so these names have to stay the same in
        // the window.
        auto* box = h.window->findChild<QWidget*>(u"ResultBox"_s);
        const QString hint =
            u"Noch kein Upload: die Links erscheinen hier nach dem ersten Upload."_s;
        QCOMPARE(accessible_text(box, QAccessible::Name), u"Letzter Upload"_s);
        QCOMPARE(accessible_text(box, QAccessible::Description), hint);
        auto* hint_label = box->findChild<QLabel*>(u"ResultHint"_s);
        QVERIFY(hint_label->isVisible());
        QCOMPARE(hint_label->text(), hint);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(!h.share_field(i)->isVisible());
            QVERIFY(h.share_field(i)->text().isEmpty());
            // The fields must be hidden from screen readers as well, not just from sight.
            QVERIFY(QAccessible::queryAccessibleInterface(h.share_field(i))->state().invisible);
        }

        show_an_upload(h);
        QCOMPARE(accessible_text(box, QAccessible::Name), u"Letzter Upload"_s);
        // The hint is withdrawn from the description too; otherwise a screen reader would go on
        // saying that there is no upload yet.
        QCOMPARE(accessible_text(box, QAccessible::Description), QString());
        QVERIFY(!hint_label->isVisible());
        const QStringList fields{u"Direktlink"_s, u"BBCode"_s, u"HTML"_s, u"Markdown"_s};
        for (int i = 0; i < 4; ++i) {
            QVERIFY(h.share_field(i)->isVisible());
            QCOMPARE(accessible_text(h.share_field(i), QAccessible::Name), fields[i]);
        }
        // Emptied again (a reply without a link), the box stays open.
        for (int i = 0; i < 4; ++i)
            h.share_field(i)->clear();
        QVERIFY(h.share_field(0)->isVisible() && !hint_label->isVisible());
    }

    void f5Reloads() {
        WindowHarness h;
        open_shown(h);
        QTest::keyClick(h.window.get(), Qt::Key_F5);
        QVERIFY(h.settle());
        // Exactly one request each: the key must reload both account and folders, and must not
        // start the reload twice.
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QCOMPARE(h.server.requests_to("/api/folders.php").size(), std::size_t(1));
    }

    void enterCopiesAndDeleteAsksOnAnImage() {
        WindowHarness h;
        open_shown(h);
        QListWidget* list = h.images_list();
        list->setFocus();
        list->setCurrentRow(0);
        // Emptied first, so that text left by an earlier test can't pass for the copied link.
        QApplication::clipboard()->clear();

        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(QApplication::clipboard()->text(), u"https://i.korvelo.de/bild31.webp"_s);
        // Copying asks nothing; the single box counted further down therefore belongs to Delete.
        QCOMPARE(h.boxes.boxes().size(), 0);

        // The answer is queued before the key press, because the question comes up while the key
        // is being handled.
        h.boxes.answer_next(QMessageBox::Yes);
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(h.settle());
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().title, u"Bild löschen"_s);
        // The first request after the answer must be the deletion; requests that follow it are not
        // checked. The body is compared as text, so its exact spelling counts.
        QCOMPARE(h.server.requests().front().path, std::string("/api/delete.php"));
        QCOMPARE(h.server.requests().front().body, std::string(R"({"image_id":31})"));
    }

    void fileDialogIsQtsOwnAndSpeaksGerman() {
        WindowHarness h;
        open_shown(h);
        QTest::keyClick(h.window.get(), Qt::Key_O, Qt::ControlModifier);
        auto* dialog = qobject_cast<QFileDialog*>(wait_for_file_dialog(h));
        QVERIFY(dialog != nullptr);
        // The label texts checked below are certain to show only in Qt's own dialog; a native one
        // may ignore them.
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->windowTitle(), u"Bild auswählen"_s);
        QCOMPARE(dialog->labelText(QFileDialog::LookIn), u"Suchen in:"_s);
        // The & marks the access key and belongs to the text, so Alt+N reaches the file name
        // field.
        QCOMPARE(dialog->labelText(QFileDialog::FileName), u"Datei&name:"_s);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), u"&Öffnen"_s);
        QCOMPARE(dialog->labelText(QFileDialog::Reject), u"Abbrechen"_s);
        static_cast<QDialog*>(dialog)->reject();
        QTRY_VERIFY(h.window->findChild<QFileDialog*>() == nullptr);
    }

    // The file dialog opens among the user's pictures, then where the last file came from.
    void fileDialogOpensInPicturesThenWhereTheLastFileCameFrom() {
        QTemporaryDir home;
        // Both variables are set before the window exists. With no user-dirs.dirs in the empty
        // config folder, the pictures folder on Linux falls back to Pictures under HOME. The
        // folder and both variables are declared before the harness and so outlive it.
        const EnvironmentVariable home_variable("HOME", QFile::encodeName(home.path()));
        const EnvironmentVariable config_home("XDG_CONFIG_HOME",
                                              QFile::encodeName(home.filePath(u".config"_s)));
        const QString pictures = home.filePath(u"Pictures"_s);
        const QString elsewhere = home.filePath(u"Downloads"_s);
        QVERIFY(QDir().mkpath(pictures));
        QVERIFY(QDir().mkpath(elsewhere));
        WindowHarness h;
        open_shown(h);

        QTest::keyClick(h.window.get(), Qt::Key_O, Qt::ControlModifier);
        auto* dialog = qobject_cast<QFileDialog*>(wait_for_file_dialog(h));
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->directory().absolutePath(), pictures);
        // A file of a type the program refuses: it is only named, in a box.
        QFile text(QDir(elsewhere).filePath(u"notiz.txt"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.close();
        // An absolute path also moves the dialog into that file's folder, here from Pictures to
        // Downloads.
        dialog->selectFile(text.fileName());
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
        QTRY_VERIFY(h.window->findChild<QFileDialog*>() == nullptr);
        QCOMPARE(h.boxes.boxes().size(), 1);

        // The dialog and the box took the activation with them, and the shortcut needs an active
        // window.
        QVERIFY(h.show_active());
        QTest::keyClick(h.window.get(), Qt::Key_O, Qt::ControlModifier);
        dialog = qobject_cast<QFileDialog*>(wait_for_file_dialog(h));
        QVERIFY(dialog != nullptr);
        // Even a refused file counts as the last one: its folder is remembered.
        QCOMPARE(dialog->directory().absolutePath(), elsewhere);
        static_cast<QDialog*>(dialog)->reject();
        QTRY_VERIFY(h.window->findChild<QFileDialog*>() == nullptr);
    }

    void fileDialogFromKeyboardAndClick() {
        WindowHarness h;
        open_shown(h);
        // The file has to exist, because a dialog in ExistingFiles mode does not accept a name it
        // can't find.
        QFile gif(h.dir.filePath(u"animation.gif"_s));
        QVERIFY(gif.open(QIODevice::WriteOnly));
        gif.close();

        QTest::keyClick(h.window.get(), Qt::Key_O, Qt::ControlModifier);
        auto* dialog = qobject_cast<QFileDialog*>(wait_for_file_dialog(h));
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(dialog->nameFilters().first().contains(u"*.webp"_s));
        dialog->selectFile(gif.fileName());
        static_cast<QDialog*>(dialog)->accept();
        // Checked without waiting: the refusal appears while accept() is still running.
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt."_s);
        QTRY_VERIFY(h.window->findChild<QFileDialog*>() == nullptr);

        auto* area = h.window->findChild<DropArea*>();
        QTest::mouseClick(area, Qt::LeftButton);
        QDialog* clicked = wait_for_file_dialog(h);
        QVERIFY(clicked != nullptr);
        clicked->reject();
        // Waits until the dialog is gone, or the next lookup could return this one and Space would
        // seem to work without doing anything.
        QTRY_VERIFY(h.window->findChild<QFileDialog*>() == nullptr);
        area->setFocus();
        QTest::keyClick(area, Qt::Key_Space);
        QDialog* keyed = wait_for_file_dialog(h);
        QVERIFY(keyed != nullptr);
        keyed->reject();
        // Still only the box for the GIF: cancelling a dialog reports nothing.
        QCOMPARE(h.boxes.boxes().size(), 1);
    }

    void pasteUploadsFilesAndImageData() {
        WindowHarness h;
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::json({{"success", true}, {"image", sample::image(50, 7)}}));
        open_shown(h);

        auto* files = new QMimeData;
        // This test never writes a.gif; the refusal needs only the name.
        files->setUrls({QUrl::fromLocalFile(h.dir.filePath(u"a.gif"_s))});
        // The clipboard takes ownership of the data, so it is not deleted here.
        QApplication::clipboard()->setMimeData(files);
        QTest::keyClick(h.window.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt."_s);

        QImage shot(120, 80, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels until it is filled.
        shot.fill(Qt::darkCyan);
        QApplication::clipboard()->setImage(shot);
        // The closed box leaves no window active on the offscreen platform.
        QApplication::setActiveWindow(h.window.get());
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        h.folder_list()->setFocus();
        // Sent to a child with focus, to show that the shortcut works from inside the window too.
        QTest::keyClick(h.folder_list(), Qt::Key_V, Qt::ControlModifier);
        // Read before the event loop runs again, so the status must change during the key press.
        // Seeing it first also keeps the wait for "Bereit" from passing on a text that was there
        // all along.
        QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(1));
        QCOMPARE(uploads[0].parts.back().file_name, std::string("zwischenablage.png"));
        const QString detected = h.log_lines().filter(u"Datei erkannt: "_s).last();
        // "Datei erkannt: " is 15 characters long, so what remains is the path of the saved
        // picture.
        const QString saved = detected.mid(15);
        QVERIFY(saved.contains(u"/korvelo_gui_paste_"_s));
        // The pasted picture's private folder goes with the upload.
        QVERIFY(!QFileInfo::exists(QFileInfo(saved).path()));

        // In a line edit Ctrl+V pastes text as usual.
        QApplication::clipboard()->setText(u"nur Text"_s);
        // Emptied so that the field holds nothing but the pasted text when it is compared.
        h.share_field(0)->clear();
        h.share_field(0)->setFocus();
        QTest::keyClick(h.share_field(0), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(h.share_field(0)->text(), u"nur Text"_s);
        // Still the one upload from before: the line edit kept the key to itself.
        QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(1));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file has to be included
// after the class because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestWindowKeyboard)
#include "test_window_keyboard.moc"
