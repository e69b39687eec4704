/*
 * Runs the upload window against a scripted server and checks what the user and the service get to
 * see of an upload. A test scripts the replies, opens the window, hands files over by drop, drag,
 * paste or open_files, waits until the status label or a message box shows the end, and then reads
 * the requests that arrived, the log, the boxes and the share texts. Replies the start needs have
 * to be scripted before the window opens, and requests are cleared after it where a test counts
 * its own. The helpers at the top hold these steps; the harness object carries the server, the
 * window and the boxes between them.
 */
#include "support/helper_processes.h"
#include "support/private_temp_dir.h"
#include "support/webp_size.h"
#include "support/window_harness.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <unistd.h>

#include "ui/drop_area.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The reply to an accepted upload. Tests change or erase members of the image before they wrap it
// here, so the same helper serves good replies and those without a link.
Json upload_reply(const Json& image) {
    return {{"success", true}, {"image", image}};
}

// A small photo-like JPEG of the given size in dir.
QString make_jpeg(const QTemporaryDir& dir, const QString& name, int width, int height) {
    // Red grows with x and green with y. The product is formed before the integer division: at
    // width 1600, column 800 gets 800 * 255 / 1600 = 127, and the last column gets 254. Dividing x
    // by the width first would give 0 everywhere.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    // The format is named in the save call, so the bytes are a JPEG whatever suffix the test
    // chose. The tests for refused names and for odd names build on that by renaming the file
    // afterwards.
    const QString path = dir.filePath(name);
    image.save(path, "JPEG", 85);
    return path;
}

// The order is direct link, BBCode, HTML, Markdown. Tests compare the whole list, so a change in
// the order of the window's fields shows up here.
QStringList share_texts(const WindowHarness& h) {
    return {h.share_field(0)->text(), h.share_field(1)->text(), h.share_field(2)->text(),
            h.share_field(3)->text()};
}

// Opens the window on a server that accepts every upload into folder 7; the start's requests are
// forgotten.
void open_accepting_uploads(WindowHarness& h) {
    sample::script_start(h.server);
    h.server.script("POST", "/api/upload.php",
                    ScriptedServer::json(upload_reply(sample::image(1, 7))));
    h.open();
    // Later checks compare exact counts, such as one request to account.php for the refresh after
    // a round. The start's own requests would spoil them.
    h.server.clear_requests();
}

// Emits the drop area's signal directly, past its handling of drag events and URLs. Callers read
// the status label right after this returns, so the window has to start the round within the emit.
// The paths go as encoded bytes, since a file name need not be valid text.
void drop(const WindowHarness& h, const QStringList& files) {
    QList<QByteArray> paths;
    for (const QString& file : files)
        paths << QFile::encodeName(file);
    Q_EMIT h.window->findChild<DropArea*>()->files_dropped(paths);
}

// open_accepting_uploads, and one file uploaded: the service has taken the key, so that two
// uploads go at once from now on. False when that upload did not end.
bool open_with_key_taken(WindowHarness& h) {
    open_accepting_uploads(h);
    drop(h, {make_jpeg(h.dir, u"vorab.jpg"_s, 40, 30)});
    // A timeout makes qWaitFor return false, and settle is then not called at all. Callers put
    // this function into QVERIFY, so a failed first upload ends the test here and not at a later,
    // misleading check.
    if (!QTest::qWaitFor([&] { return h.status_label()->text() == u"Bereit"_s; }, 20000) ||
        !h.settle())
        return false;
    // Takes the upload of vorab.jpg out of the request counts. The log is not cleared: its lines
    // stay, and tests that count log lines have to cut them off or add one.
    h.server.clear_requests();
    return true;
}

// The search starts at the widget named TopBar and not at the window, because findChild looks
// through all descendants and could otherwise pick a progress bar from elsewhere.
QProgressBar* round_progress(const WindowHarness& h) {
    return h.window->findChild<QWidget*>(u"TopBar"_s)->findChild<QProgressBar*>();
}

// Whether the round's bar and its stop button are on screen.
bool round_shown(const WindowHarness& h) {
    // isHidden tells whether the widget itself was hidden, so it also works while the window is
    // not on the screen, where isVisible would be false for both. Note that the negation holds as
    // soon as one of the two is hidden.
    return !round_progress(h)->isHidden() && !h.button(u"Abbrechen"_s)->isHidden();
}

// Sends a drag's event to the window as the platform does, at the centre of target.
void send_drag(const WindowHarness& h, QEvent::Type type, const QMimeData& data,
               const QWidget* target) {
    // The event goes to the native window, so the point has to be in the window's coordinates; Qt
    // then finds the widget beneath it. The window must have been shown before, as windowHandle is
    // null until a native window exists.
    const QPoint at = target->mapTo(h.window.get(), target->rect().center());
    QWindow* native = h.window->windowHandle();
    // A leave carries neither position nor data, so target plays no part in it. Any type other
    // than DragLeave and Drop is sent as an enter.
    if (type == QEvent::DragLeave) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(native, &leave);
    } else if (type == QEvent::Drop) {
        // The event may live on the stack: sendEvent delivers it before it returns and does not
        // take ownership, unlike postEvent.
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &drop);
    } else {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &enter);
    }
}

} // namespace

// Each test builds its own harness, so window, server and files do not carry over from one to the
// next. The application object is shared, and the clipboard with it. A slot ending in _data fills
// the rows for the test of the same name, which then runs once per row.
class TestWindowUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dropUploadsIntoTheChosenFolderAndRefreshes() {
        WindowHarness h;
        sample::script_start(h.server);
        Json image = sample::image(77, 8);
        // The name in the reply is what the HTML and Markdown texts must show as the alternative
        // text further down.
        image["original_name"] = "Foto.JPG";
        h.server.script("POST", "/api/upload.php", ScriptedServer::json(upload_reply(image)));
        h.write_config({{"default_folder_id", 7}});
        h.open();
        const QString path = make_jpeg(h.dir, u"Foto.JPG"_s, 1600, 1200);
        // The configuration names folder 7 and the combo is moved to folder 8. The form field
        // compared with 8 below therefore proves that the choice in the combo counts, not the
        // configured default.
        h.folder_combo()->setCurrentIndex(1); // Screenshots, id 8
        h.server.clear_requests();
        // Opening the window has written lines of its own; the comparison of the log begins after
        // them.
        const qsizetype log_start = h.log_lines().size();
        // The result box holds its fields back until there is something in them.
        QVERIFY(h.share_field(0)->isHidden() && h.button(u"Markdown kopieren"_s)->isHidden());

        drop(h, {path});
        // Read without waiting: the status has to change within the drop itself, before the event
        // loop runs again.
        QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
        QVERIFY(h.settle());

        QCOMPARE(h.boxes.boxes().size(), 0);
        const QString url = u"https://i.korvelo.de/bild77.webp"_s;
        QCOMPARE(share_texts(h), (QStringList{url, u"[img]%1[/img]"_s.arg(url),
                                              u"<img src=\"%1\" alt=\"Foto.JPG\">"_s.arg(url),
                                              u"![Foto.JPG](%1)"_s.arg(url)}));
        for (int i = 0; i < 4; ++i)
            QVERIFY(!h.share_field(i)->isHidden());
        QVERIFY(!h.button(u"Markdown kopieren"_s)->isHidden());

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(1));
        const auto& parts = uploads[0].parts;
        // The folder comes before the image in the form. The image part keeps the original name,
        // Foto.JPG, although its type and bytes are WebP by then.
        QCOMPARE(parts.size(), std::size_t(2));
        QCOMPARE(parts[0].name, std::string("folder_id"));
        QCOMPARE(parts[0].content, std::string("8"));
        QCOMPARE(parts[1].name, std::string("image"));
        QCOMPARE(parts[1].file_name, std::string("Foto.JPG"));
        QCOMPARE(parts[1].content_type, std::string("image/webp"));
        // 1600 by 1200 has become 800 by 600: half of each side, with the ratio of 4 to 3 kept. A
        // smaller picture keeps its size, as the paste test shows with 120 by 80.
        QCOMPARE(webp_size(parts[1].content), QSize(800, 600));

        // The refresh leaves the combo on the folder the user chose, and the list on the upload's
        // folder.
        QCOMPARE(h.folder_combo()->currentIndex(), 1);
        const auto images = h.server.requests_to("/api/images.php");
        QCOMPARE(images.back().query_value("folder_id"), std::string("8"));
        QCOMPARE(h.server.requests().back().path, std::string("/api/images.php"));

        // The lines are compared in pieces because the third names a file in a temporary directory
        // whose path cannot be known beforehand. Only its start and its file name, Foto.webp, are
        // fixed.
        const QStringList log = h.log_lines().mid(log_start);
        QCOMPARE(log.mid(0, 2),
                 (QStringList{u"Datei erkannt: "_s + path, u"Bild wird vorbereitet: "_s + path}));
        QVERIFY(log[2].startsWith(u"WebP erstellt: "_s) && log[2].endsWith(u"/Foto.webp"_s));
        QCOMPARE(log.mid(3, 3),
                 (QStringList{u"Upload zu Korvelo läuft..."_s, u"Upload erfolgreich: "_s + url,
                              u"Lade Accountdaten..."_s}));
        QCOMPARE(log.last(), u"Bereit."_s);
    }

    // The window's helpers start once it is on the screen, and a drop goes to the one that waits.
    void dropGoesToTheHelperThatWaitsOnceTheWindowIsShown() {
        WindowHarness h;
        open_accepting_uploads(h);
        const QString path = make_jpeg(h.dir, u"Warten.jpg"_s, 1600, 1200);
        // Asked for before the window is shown. Once the pending events have run, there must still
        // be no waiting helper, which shows that the request is held back until the window is on
        // the screen.
        prepare_waiting_helpers_when_idle();
        QCoreApplication::processEvents();
        QCOMPARE(helper_processes::waiting_helpers("webp"), QList<pid_t>());

        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QList<pid_t> waiting;
        // The check also stores the process ids it saw, so that after the wait succeeds the list
        // still names the helper which should take the drop. Exactly one helper of each kind has
        // to wait.
        const auto both_wait = [&] {
            waiting = helper_processes::waiting_helpers("webp");
            return waiting.size() == 1 &&
                   helper_processes::waiting_helpers("thumbnail").size() == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(both_wait(), 10000);

        drop(h, {path});
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
        QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(1));
        QCOMPARE(h.boxes.boxes().size(), 0);
        // It had the job; the next one waits.
        QTRY_VERIFY(!helper_processes::running(waiting.value(0)));
        // The first helper has ended with its job, so one waiting again means that a replacement
        // was started without another request from the test.
        QTRY_COMPARE(helper_processes::waiting_helpers("webp").size(), 1);
    }

    void everyFileOfADropGoesUpInOrderAndTheRestAreNamedOnce() {
        WindowHarness h;
        open_accepting_uploads(h);
        const QString first = make_jpeg(h.dir, u"eins.jpg"_s, 40, 30);
        const QString second = make_jpeg(h.dir, u"zwei.jpg"_s, 40, 30);
        // This file is never created. It is refused by its name alone, before anything tries to
        // read it.
        const QString gif = h.dir.filePath(u"drei.gif"_s);
        drop(h, {first, gif, second});
        // Three files were dropped, but the refused one does not count towards the total.
        QCOMPARE(h.status_label()->text(), u"Upload 1 von 2 läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
        QVERIFY(h.settle());

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(2));
        QCOMPARE(uploads[0].parts.back().file_name, std::string("eins.jpg"));
        QCOMPARE(uploads[1].parts.back().file_name, std::string("zwei.jpg"));
        QCOMPARE(h.boxes.boxes().size(), 1);
        // When other files of the same drop are taken, the box lists the refused ones by path. A
        // single refused file gets the first sentence only, as unsupportedFilesAreRefused checks.
        QCOMPARE(h.boxes.boxes()[0].text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt.\n\nAusgelassen:\n"_s + gif);
        // One refresh, after the last upload.
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QCOMPARE(h.server.requests().back().path, std::string("/api/images.php"));
        const QStringList log = h.log_lines();
        QCOMPARE(log.filter(u"Upload erfolgreich: "_s).size(), 2);
        QVERIFY(log.indexOf(u"Datei erkannt: "_s + first) <
                log.indexOf(u"Datei erkannt: "_s + second));
    }

    // Files named on the command line or handed over by a later start go the way of a drop: they
    // join the round that runs, and a minimised window comes back for them.
    void openedFilesJoinTheUploadsAsDroppedOnesDo() {
        WindowHarness h;
        open_accepting_uploads(h);
        // The first drop starts its round while the window is minimised. Only open_files has to
        // bring the window back, and it must do so before it returns.
        h.window->showMinimized();
        drop(h, {make_jpeg(h.dir, u"eins.jpg"_s, 40, 30)});
        const QString text = h.dir.filePath(u"notiz.txt"_s);
        h.window->open_files(
            {QFile::encodeName(make_jpeg(h.dir, u"zwei.jpg"_s, 40, 30)), QFile::encodeName(text)});
        QVERIFY(!h.window->isMinimized());
        // One file from the running round and one from open_files make two; the text file is left
        // out of the count.
        QCOMPARE(h.status_label()->text(), u"Upload 1 von 2 läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(2));
        QCOMPARE(uploads[0].parts.back().file_name, std::string("eins.jpg"));
        QCOMPARE(uploads[1].parts.back().file_name, std::string("zwei.jpg"));
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes()[0].text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt.\n\nAusgelassen:\n"_s + text);
    }

    // Another program's image is taken as the bytes it offers, under the name of their type:
    // the helper reads them, so bytes that are no image are reported from there.
    void pastedImageIsUploadedAsItIsOffered_data() {
        QTest::addColumn<QString>("mime_type");
        QTest::addColumn<bool>("photo");    // a JPEG's bytes, or bytes that are no image
        QTest::addColumn<QString>("error"); // how the error box starts; empty for an upload
        QTest::newRow("JPEG") << u"image/jpeg"_s << true << QString();
        QTest::newRow("no image behind the type")
            << u"image/png"_s << false << u"Das Dateiformat wird nicht unterstützt: "_s;
        // The bytes are a real JPEG that the helper could read, so it is the offered type that
        // gets this one refused. In the row before, the type is accepted and the bytes fail.
        QTest::newRow("a type not taken")
            << u"image/gif"_s << true << u"Dieser Dateityp wird aktuell nicht unterstützt."_s;
    }

    void pastedImageIsUploadedAsItIsOffered() {
        QFETCH(QString, mime_type);
        QFETCH(bool, photo);
        QFETCH(QString, error);
        WindowHarness h;
        open_accepting_uploads(h);
        // The paste is sent as a key press, and Qt matches shortcuts against the active window, so
        // the window has to be shown and active first.
        QVERIFY(h.show_active());
        QByteArray bytes = "GIF89a, aber kein Bild";
        if (photo) {
            QFile file(make_jpeg(h.dir, u"foto.jpg"_s, 120, 80));
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes = file.readAll();
        }
        // Not deleted here: the clipboard takes ownership of the data in setMimeData.
        auto* offered = new QMimeData;
        offered->setData(mime_type, bytes);
        QApplication::clipboard()->setMimeData(offered);

        QTest::keyClick(h.window.get(), Qt::Key_V, Qt::ControlModifier);
        const auto uploads = [&h] { return h.server.requests_to("/api/upload.php"); };
        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(uploads().size(), std::size_t(1), 20000);
            // A pasted image has no file name. It goes up under a fixed one with the suffix that
            // belongs to its type, jpg for image/jpeg.
            QCOMPARE(uploads()[0].parts.back().file_name, std::string("zwischenablage.jpg"));
            QCOMPARE(webp_size(uploads()[0].parts.back().content), QSize(120, 80));
            QTRY_COMPARE(h.status_label()->text(), u"Bereit"_s);
            QCOMPARE(h.boxes.boxes().size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);
            // Only the start is compared, since for the PNG row the text goes on after the colon
            // with details of the file.
            QVERIFY2(h.boxes.boxes()[0].text.startsWith(error),
                     qPrintable(h.boxes.boxes()[0].text));
            QCOMPARE(uploads().size(), std::size_t(0));
        }
    }

    void failuresInALongerRoundAreReportedTogetherAtItsEnd() {
        WindowHarness h;
        open_accepting_uploads(h);
        // One file of each kind: one that uploads, one whose bytes are no image behind an accepted
        // suffix, and one that does not exist. The last two fail at different points and still
        // have to end in the same box.
        const QString good = make_jpeg(h.dir, u"gut.jpg"_s, 40, 30);
        const QString broken = h.dir.filePath(u"kaputt.png"_s);
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kein Bild");
        file.close();
        const QString missing = h.dir.filePath(u"weg.jpg"_s);
        drop(h, {good, broken, missing});
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);

        QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(1));
        const QString text = h.boxes.boxes()[0].text;
        // The start fixes the count and the first failure, the end fixes the second. The reason
        // given for the broken file stands between them and is left open.
        QVERIFY2(
            text.startsWith(u"2 von 3 Bildern wurden nicht hochgeladen:\n\n"_s + broken + u":\n"_s),
            qPrintable(text));
        QVERIFY2(text.endsWith(u"\n\n"_s + missing + u":\nBild nicht gefunden: "_s + missing),
                 qPrintable(text));
        // One failure is enough for the status of the round. The file that did go up still counts:
        // the lists are refreshed once, and its link is in the share fields.
        QCOMPARE(h.status_label()->text(), u"Fehler"_s);
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QVERIFY(!h.share_field(0)->text().isEmpty());
    }

    // As a second start of the program hands them over.
    void manyMissingFilesEndInTheRoundsOneBoxAtOnce() {
        WindowHarness h;
        open_accepting_uploads(h);
        QList<QByteArray> paths;
        for (int i = 0; i < 20'000; ++i)
            paths << QFile::encodeName(h.dir.filePath(u"fehlt%1.jpg"_s.arg(i)));
        QElapsedTimer took;
        // Started before the files are handed over, so that work done inside open_files counts as
        // well as what the event loop does afterwards.
        took.start();
        h.window->open_files(paths);
        // A real event loop, which waits for the next event as the program's does: QTRY would
        // sleep between its looks, once for every file.
        QEventLoop loop;
        // Looks every millisecond and leaves the loop at the first box. The limit of 120 seconds
        // keeps a round that never ends from blocking the run; the count of boxes then fails
        // below.
        QTimer look;
        connect(&look, &QTimer::timeout, &loop, [&] {
            if (!h.boxes.boxes().isEmpty() || took.elapsed() > 120'000)
                loop.quit();
        });
        look.start(1);
        loop.exec();
        // Taken once, directly after the loop, so the value reported and the value checked are the
        // same. The limit of 5000 ms for 20000 files allows a quarter of a millisecond each.
        const qint64 elapsed = took.elapsed();
        QCOMPARE(h.boxes.boxes().size(), 1);
        qInfo("20000 missing files refused in %lld ms", elapsed);
        // Two seconds for the program; the sanitizers and a busy machine take more than twice as
        // long.
        QVERIFY2(elapsed < 5000, qPrintable(u"%1 ms"_s.arg(elapsed)));
        // The files fail in the order given, so the first path heads the list. Only the first 300
        // characters are printed on failure, as the whole text may name thousands of files.
        QVERIFY2(h.boxes.boxes()[0].text.startsWith(
                     u"20000 von 20000 Bildern wurden nicht hochgeladen:\n\n"_s +
                     QFile::decodeName(paths[0]) + u":\nBild nicht gefunden: "_s),
                 qPrintable(h.boxes.boxes()[0].text.left(300)));
        QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(0));
        QCOMPARE(h.status_label()->text(), u"Fehler"_s);
    }

    void unsupportedFilesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("gif") << u"Bild.gif"_s;
        QTest::newRow("no suffix") << u"Bild"_s;
        QTest::newRow("trailing dot") << u"Bild."_s;
    }

    void unsupportedFilesAreRefused() {
        QFETCH(QString, name);
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        h.server.clear_requests();
        // The content is a valid JPEG in every row and only the name is wrong, so a refusal here
        // cannot come from the bytes.
        const QString path = make_jpeg(h.dir, u"echt.jpg"_s, 20, 20);
        QVERIFY(QFile::rename(path, h.dir.filePath(name)));
        // A marker: the refusal must leave the status as it was. A round that had started, even
        // for a moment, would have written its own text over it.
        h.status_label()->setText(u"Kopiert"_s);

        drop(h, {h.dir.filePath(name)});

        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt."_s);
        QCOMPARE(h.status_label()->text(), u"Kopiert"_s);
        QVERIFY(!round_shown(h));
        QVERIFY(h.log_lines().filter(u"Datei erkannt: "_s).isEmpty());
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void accountWithoutFoldersUploadsWithoutFolderField() {
        WindowHarness h;
        sample::script_start(h.server);
        // Scripted after script_start so that the empty list takes the place of the sample
        // folders.
        h.server.script("GET", "/api/folders.php",
                        ScriptedServer::json({{"folders", Json::array()}}));
        Json image = sample::image(5, 0);
        // With both names gone from the reply, the share texts have to fall back to bild.webp, as
        // the HTML and Markdown fields show below.
        image.erase("original_name");
        image.erase("filename");
        image["folder_id"] = nullptr;
        h.server.script("POST", "/api/upload.php", ScriptedServer::json(upload_reply(image)));
        h.open();
        QCOMPARE(h.folder_combo()->count(), 0);
        drop(h, {make_jpeg(h.dir, u"a.png.jpg"_s, 30, 20)});
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
        QVERIFY(h.settle());

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(1));
        // With no folder to choose, the folder_id field is left out altogether, not sent empty;
        // the image is then the only part.
        QCOMPARE(uploads[0].parts.size(), std::size_t(1));
        QCOMPARE(uploads[0].parts[0].name, std::string("image"));
        QCOMPARE(h.share_field(2)->text(),
                 u"<img src=\"https://i.korvelo.de/bild5.webp\" alt=\"bild.webp\">"_s);
        QCOMPARE(h.share_field(3)->text(), u"![bild.webp](https://i.korvelo.de/bild5.webp)"_s);
        // No folder on the image: after the refresh nothing lists images.
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(0));
    }

    void failedUploadKeepsThePreviousTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        // The box shows the whole reply, indented by two spaces, not just its error member. A
        // reply without success counts as a failure too, although its HTTP status is 200. A body
        // that is no JSON is shown as it came, together with the status code.
        QTest::newRow("success false")
            << 200 << u"{\"success\":false,\"error\":\"Zu groß\"}"_s
            << u"{\n  \"success\": false,\n  \"error\": \"Zu groß\"\n}"_s;
        QTest::newRow("success missing") << 200 << u"{\"id\":3}"_s << u"{\n  \"id\": 3\n}"_s;
        QTest::newRow("HTML error page")
            << 502 << u"<html>Bad Gateway</html>"_s
            << u"Keine JSON-Antwort erhalten.\nHTTP-Code: 502\nAntwort:\n<html>Bad Gateway</html>"_s;
    }

    void failedUploadKeepsThePreviousTexts() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        WindowHarness h;
        sample::script_start(h.server);
        // The content type is application/json in every row, also for the HTML page, so the window
        // has to judge by the body and cannot rely on the header.
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::text(status, body.toStdString(), "application/json"));
        h.open();
        // Stands for the link of an earlier upload. A failure must leave it there, since that link
        // is still good.
        h.share_field(0)->setText(u"https://alt"_s);

        drop(h, {make_jpeg(h.dir, u"x.jpg"_s, 30, 20)});
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);

        QCOMPARE(h.boxes.boxes().first().text, message);
        QCOMPARE(h.status_label()->text(), u"Fehler"_s);
        QCOMPARE(h.share_field(0)->text(), u"https://alt"_s);
        // The message spans several lines, so the log is compared as one text. Ending with it also
        // means that no refresh has logged anything after the failure.
        QVERIFY(h.log_text().endsWith(u"FEHLER: "_s + message));
    }

    void replyWithoutLinkOffersNoLink_data() {
        QTest::addColumn<QString>("full_url"); // JSON; empty: no member
        QTest::newRow("no full_url") << QString();
        // The cell holds JSON, quotes included, and is parsed before it goes into the reply. An
        // empty cell means that the member stays erased.
        QTest::newRow("javascript link") << u"\"javascript:alert(document.cookie)\""_s;
        QTest::newRow("link without scheme") << uR"("i.korvelo.de/bild6.webp")"_s;
    }

    void replyWithoutLinkOffersNoLink() {
        QFETCH(QString, full_url);
        WindowHarness h;
        sample::script_start(h.server);
        Json image = sample::image(6, 7);
        image.erase("full_url");
        if (!full_url.isEmpty())
            image["full_url"] = Json::parse(full_url.toStdString());
        h.server.script("POST", "/api/upload.php", ScriptedServer::json(upload_reply(image)));
        h.open();
        // Unlike after a failed upload, this old text has to go: the service took the new image,
        // and a link left standing would be mistaken for that image's link.
        h.share_field(1)->setText(u"[img]https://alt[/img]"_s);

        drop(h, {make_jpeg(h.dir, u"x.jpg"_s, 30, 20)});
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);
        QVERIFY(h.boxes.boxes().first().text.startsWith(
            u"Der Server hat das Bild angenommen, aber keinen Link dazu geliefert:"_s));
        QCOMPARE(share_texts(h), (QStringList{u""_s, u""_s, u""_s, u""_s}));
        // The upload itself succeeded, so the round ends as ready despite the box. The box can be
        // seen before the status has settled, hence the wait.
        QTRY_COMPARE(h.status_label()->text(), u"Bereit"_s);
    }

    void copyButtonsCopyWhatTheFieldsHold() {
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        QApplication::clipboard()->setText(u"vorher"_s);

        // The field is still empty. The click must leave both the clipboard and the status alone,
        // so that nothing the user copied before is lost.
        h.button(u"BBCode kopieren"_s)->click();
        QCOMPARE(QApplication::clipboard()->text(), u"vorher"_s);
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);

        const QStringList buttons{u"Direktlink kopieren"_s, u"BBCode kopieren"_s,
                                  u"HTML kopieren"_s, u"Markdown kopieren"_s};
        // The button at index i belongs to the field at index i. Each text is changed first, which
        // shows that the button copies what stands in the field and not a link remembered from the
        // upload.
        for (int i = 0; i < 4; ++i) {
            h.share_field(i)->setText(u"vom Nutzer geändert %1"_s.arg(i));
            h.button(buttons[i])->click();
            QCOMPARE(QApplication::clipboard()->text(), u"vom Nutzer geändert %1"_s.arg(i));
        }
        QCOMPARE(h.status_label()->text(), u"Kopiert"_s);
        QCOMPARE(h.log_lines().last(), u"In Zwischenablage kopiert."_s);
    }

    void choosingATargetFolderLoadsNothing() {
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        h.server.clear_requests();
        // The choice only sets the target of the next upload, so it has no reason to ask the
        // service for anything.
        h.folder_combo()->setCurrentIndex(2);
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void aSecondDropWaitsItsTurnAndClosingStopsTheRunningUpload() {
        WindowHarness h;
        sample::script_start(h.server);
        ScriptedServer::Reply slow = ScriptedServer::json(upload_reply(sample::image(9, 7)));
        // Much longer than the 5 seconds allowed for closing below, so a close that waited for the
        // answer could not pass.
        slow.delay = std::chrono::seconds(30);
        h.server.script("POST", "/api/upload.php", slow);
        h.open();
        // The start's requests are not cleared here, so the wait below compares against this count
        // and not against zero.
        const std::size_t before = h.server.request_count();
        drop(h, {make_jpeg(h.dir, u"a.jpg"_s, 60, 40)});
        QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
        drop(h, {make_jpeg(h.dir, u"b.jpg"_s, 60, 40)});
        // The second drop joins the running round: the total rises from one to two while the first
        // file is still the current one.
        QCOMPARE(h.status_label()->text(), u"Upload 1 von 2 läuft..."_s);
        QVERIFY(round_shown(h));
        // The conversion's end reaches the window's thread, which starts the upload.
        QTRY_VERIFY_WITH_TIMEOUT(h.server.request_count() > before, 20000);

        QElapsedTimer closing;
        closing.start();
        // Destroys the window without closing it first. The destructor alone has to stop the
        // upload; the test further down closes and then destroys.
        h.window.reset();
        QVERIFY2(closing.elapsed() < 5000, "closing waited for the upload to time out");
    }

    // Once an upload has gone through, two go at once. The file answered first waits for the one
    // before it: the log and the share texts end with the last file's link.
    void twoUploadsAtOnceAreReportedInTheOrderOfTheFiles() {
        WindowHarness h;
        QVERIFY(open_with_key_taken(h));
        // Answered a second after the second file's request has arrived.
        auto slow = ScriptedServer::json(upload_reply(sample::image(11, 7)));
        slow.answer_after = 2;
        slow.delay = std::chrono::seconds(1);
        // Replies are tied to the file name because two requests under way at once may arrive in
        // either order.
        h.server.script_for_file("POST", "/api/upload.php", "eins.jpg", slow);
        h.server.script_for_file("POST", "/api/upload.php", "zwei.jpg",
                                 ScriptedServer::json(upload_reply(sample::image(12, 7))));
        const qsizetype log_start = h.log_lines().size();

        drop(h, {make_jpeg(h.dir, u"eins.jpg"_s, 40, 30), make_jpeg(h.dir, u"zwei.jpg"_s, 40, 30)});
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 40000);
        QVERIFY(h.settle());

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(2));
        // The second request has to arrive within the limit after the first. If it were sent only
        // once the first had its answer, the first would be held back waiting for it.
        QVERIFY(uploads[1].received < uploads[0].received + ScriptedServer::ANSWER_AFTER_LIMIT);
        const QStringList done = h.log_lines().mid(log_start).filter(u"Upload erfolgreich: "_s);
        QCOMPARE(done, (QStringList{u"Upload erfolgreich: https://i.korvelo.de/bild11.webp"_s,
                                    u"Upload erfolgreich: https://i.korvelo.de/bild12.webp"_s}));
        // The answer for zwei.jpg comes first and that for eins.jpg a second later. If texts were
        // set in the order of the answers, the fields would end on bild11.
        QCOMPARE(h.share_field(0)->text(), u"https://i.korvelo.de/bild12.webp"_s);
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    // Closing the window while two uploads are on their way (and a third file waits, converted)
    // ends them at once and leaves no WebP and no helper behind.
    void closingWithTwoUploadsOnTheirWayLeavesNothingBehind_data() {
        QTest::addColumn<int>("files");
        QTest::newRow("two files") << 2;
        QTest::newRow("a third converted and waiting") << 3;
    }

    void closingWithTwoUploadsOnTheirWayLeavesNothingBehind() {
        QFETCH(int, files);
        // Declared before the harness, so it is in place before the first helper writes a file and
        // is destroyed only after the window.
        PrivateTempDir temp;
        WindowHarness h;
        QVERIFY(open_with_key_taken(h));
        auto slow = ScriptedServer::json(upload_reply(sample::image(9, 7)));
        slow.delay = std::chrono::seconds(30);
        // Scripted only after open_with_key_taken, whose own upload needs a quick answer to
        // succeed.
        h.server.script("POST", "/api/upload.php", slow);

        QStringList paths;
        for (int i = 0; i < files; ++i)
            paths << make_jpeg(h.dir, u"%1.jpg"_s.arg(i), 60, 40);
        drop(h, paths);
        QTRY_COMPARE_WITH_TIMEOUT(h.server.requests_to("/api/upload.php").size(), std::size_t(2),
                                  20000);
        // One line more than there are files, because the log still holds the one for vorab.jpg:
        // with three files, four lines. For the third file this means that it is converted
        // although both uploads are still running.
        QTRY_COMPARE_WITH_TIMEOUT(h.log_lines().filter(u"WebP erstellt: "_s).size(), files + 1,
                                  20000);
        QCOMPARE(h.status_label()->text(), u"Upload 1 von %1 läuft..."_s.arg(files));

        QElapsedTimer closing;
        closing.start();
        h.window->close();
        h.window.reset();
        QVERIFY2(closing.elapsed() < 5000, "closing waited for the uploads to time out");
        QCOMPARE(temp.dirs().filter(u"korvelo_gui_"_s), QStringList());
        // Still two: closing must not hand the waiting third file to the service.
        QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(2));
    }

    void roundShowsItsProgressAndAStopButtonInTheTopBar() {
        WindowHarness h;
        sample::script_start(h.server);
        auto reply = ScriptedServer::json(upload_reply(sample::image(1, 7)));
        // Long enough that the end of the first file and that of the round are separate steps of
        // the bar.
        reply.delay = std::chrono::milliseconds(300);
        h.server.script("POST", "/api/upload.php", reply);
        h.open();
        QProgressBar* bar = round_progress(h);
        QVERIFY(!round_shown(h));
        QCOMPARE(bar->accessibleName(), u"Fortschritt der Uploads"_s);
        QList<int> values;
        // Connected before the drop so that the first change is recorded too. The list then shows
        // the whole course of the bar, which must never go back.
        connect(bar, &QProgressBar::valueChanged, this, [&](int value) { values << value; });

        drop(h, {make_jpeg(h.dir, u"a.jpg"_s, 60, 40), make_jpeg(h.dir, u"b.jpg"_s, 60, 40)});
        QVERIFY(round_shown(h));
        QVERIFY(h.button(u"Abbrechen"_s)->isEnabled());
        // Each file counts for 1000 steps, so two files make 2000, and the value 1000 marks the
        // end of the first.
        QCOMPARE(bar->maximum(), 2000);
        QCOMPARE(h.status_label()->text(), u"Upload 1 von 2 läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);

        QVERIFY(!round_shown(h));
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        // The first file ended while the second went on; the bar was full when the second had
        // been sent and its answer was awaited.
        QVERIFY(values.contains(1000));
        QCOMPARE(values.last(), 2000);
    }

    void stopEndsTheRoundAndTheNextDropStartsAnother_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Abbrechen clicked") << false;
        QTest::newRow("Escape pressed") << true;
    }

    void stopEndsTheRoundAndTheNextDropStartsAnother() {
        QFETCH(bool, escape);
        PrivateTempDir temp;
        WindowHarness h;
        sample::script_start(h.server);
        auto slow = ScriptedServer::json(upload_reply(sample::image(1, 7)));
        slow.delay = std::chrono::seconds(30);
        h.server.script("POST", "/api/upload.php", slow);
        h.open();
        QVERIFY(h.show_active());
        const QStringList files{make_jpeg(h.dir, u"a.jpg"_s, 60, 40),
                                make_jpeg(h.dir, u"b.jpg"_s, 60, 40),
                                make_jpeg(h.dir, u"c.jpg"_s, 60, 40)};
        drop(h, files);
        // No upload has gone through yet, so just one is sent at a time. The stop therefore meets
        // a.jpg waiting for its answer and two files that were never sent.
        QTRY_COMPARE_WITH_TIMEOUT(h.server.requests_to("/api/upload.php").size(), std::size_t(1),
                                  20000);

        if (escape)
            QTest::keyClick(h.window.get(), Qt::Key_Escape);
        else
            h.button(u"Abbrechen"_s)->click();

        QTRY_VERIFY(!round_shown(h));
        QCOMPARE(h.status_label()->text(), u"Abgebrochen"_s);
        // The status is compared once more after settling, so that a late result of the stopped
        // work cannot replace it unnoticed.
        QVERIFY(h.settle());
        QCOMPARE(h.status_label()->text(), u"Abgebrochen"_s);
        QCOMPARE(h.boxes.boxes().size(), 0);
        // The first upload had been sent whole: the service may have it.
        const QString report =
            u"Abgebrochen: 0 von 3 Bildern wurden hochgeladen. Nicht hochgeladen:\n"_s + files[0] +
            u" (ganz gesendet, aber ohne Antwort: vielleicht doch hochgeladen)\n"_s + files[1] +
            u'\n' + files[2];
        QVERIFY2(h.log_text().contains(report), qPrintable(h.log_text()));
        QCOMPARE(temp.dirs().filter(u"korvelo_gui_"_s), QStringList());

        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::json(upload_reply(sample::image(2, 7))));
        drop(h, {make_jpeg(h.dir, u"d.jpg"_s, 60, 40)});
        // The text without numbers shows a new round of one file; the files given up with the stop
        // are not counted on.
        QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
        const auto uploads = h.server.requests_to("/api/upload.php");
        // a.jpg from the stopped round and d.jpg from this one. The other two must not go up after
        // all.
        QCOMPARE(uploads.size(), std::size_t(2));
        QCOMPARE(uploads.back().parts.back().file_name, std::string("d.jpg"));
    }

    void everyMalformedSuccessReplyEndsTheRound_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("status");  // once the round has ended
        QTest::addColumn<QString>("message"); // how the box's text starts; empty: no box
        const QString no_link =
            u"Der Server hat das Bild angenommen, aber keinen Link dazu geliefert:"_s;
        const QString no_object = u"Unerwartete Antwort des Servers: kein JSON-Objekt, wo "
                                  u"\"success\" erwartet wurde."_s;
        // Status and box are independent. An object that reports success ends as ready even when
        // the missing link brings up a box, while a reply that is no object ends as failed.
        const QString ready = u"Bereit"_s;
        const QString failed = u"Fehler"_s;
        const QString link = uR"("full_url": "https://i.korvelo.de/x.webp")"_s;
        // Accepted, but nothing to link to: the lists still show the new image.
        QTest::newRow("no image") << uR"({"success": true})"_s << ready << no_link;
        QTest::newRow("image an array")
            << uR"({"success": true, "image": [1, 2]})"_s << ready << no_link;
        QTest::newRow("image null") << uR"({"success": true, "image": null})"_s << ready << no_link;
        QTest::newRow("image a text")
            << uR"({"success": true, "image": "bild.webp"})"_s << ready << no_link;
        QTest::newRow("link a number")
            << uR"({"success": true, "image": {"full_url": 5}})"_s << ready << no_link;
        // A text in place of true still counts as success here, unlike a missing member, which
        // failedUploadKeepsThePreviousTexts expects to fail.
        QTest::newRow("success a text")
            << uR"({"success": "ja", "image": {}})"_s << ready << no_link;
        // Odd values beside a good link change nothing.
        QTest::newRow("folder an object")
            << uR"({"success": true, "image": {%1, "folder_id": {"id": 7}}})"_s.arg(link) << ready
            << QString();
        QTest::newRow("name an array")
            << uR"({"success": true, "image": {%1, "original_name": ["a"]}})"_s.arg(link) << ready
            << QString();
        // No object at all: nothing says the service took the image.
        QTest::newRow("reply true") << u"true"_s << failed << no_object;
        QTest::newRow("reply an array") << u"[]"_s << failed << no_object;
        QTest::newRow("reply null") << u"null"_s << failed << no_object;
        QTest::newRow("reply a text") << uR"("ok")"_s << failed << no_object;
    }

    void everyMalformedSuccessReplyEndsTheRound() {
        QFETCH(QString, reply);
        QFETCH(QString, status);
        QFETCH(QString, message);
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::text(200, reply.toStdString(), "application/json"));
        h.open();

        drop(h, {make_jpeg(h.dir, u"x.jpg"_s, 30, 20)});
        // Waits for the bar and the button to go before it looks at the rest: whatever the reply,
        // the round must not stay open.
        QTRY_VERIFY_WITH_TIMEOUT(!round_shown(h), 20000);
        QTRY_COMPARE(h.status_label()->text(), status);
        QCOMPARE(h.boxes.boxes().size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QVERIFY2(h.boxes.boxes()[0].text.startsWith(message),
                     qPrintable(h.boxes.boxes()[0].text));

        // The round has ended: the next drop starts one of its own.
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::json(upload_reply(sample::image(3, 7))));
        drop(h, {make_jpeg(h.dir, u"y.jpg"_s, 30, 20)});
        QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
        // The link of image 3 can only come from the second drop, so the odd reply before it has
        // not disturbed the next round.
        QCOMPARE(h.share_field(0)->text(), u"https://i.korvelo.de/bild3.webp"_s);
    }

    void droppedFileWhoseNameIsNoUtf8GoesUpUnderAReadableName() {
        WindowHarness h;
        open_accepting_uploads(h);
        const QByteArray dir = QFile::encodeName(h.dir.path());
        // Latin-1 names from an old disk: "Größe.jpg" and "Bildä.gif".
        const QByteArray photo = dir + "/Gr\xf6\xdf"
                                       "e.jpg";
        // One literal is enough here, as the dot after \xe4 is no hex digit. In the name above,
        // the e would be read as part of \xdf, so the literal is split before it.
        const QByteArray gif = dir + "/Bild\xe4.gif";
        // The C call takes the name as bytes. A QString could not carry these bytes through to the
        // file system unchanged.
        QCOMPARE(::rename(QFile::encodeName(make_jpeg(h.dir, u"x.jpg"_s, 40, 30)).constData(),
                          photo.constData()),
                 0);
        QMimeData data;
        // Each byte that is no plain character is percent-encoded, \xf6 as %F6, with the slashes
        // kept. In this form a URL can carry a name that is not UTF-8.
        data.setUrls({QUrl::fromEncoded("file://" + photo.toPercentEncoding("/")),
                      QUrl::fromEncoded("file://" + gif.toPercentEncoding("/"))});
        auto* area = h.window->findChild<DropArea*>();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Sent to the drop area itself, so the point is in its own coordinates, and its reading of
        // the URLs is tested, which the drop helper leaves out. The enter goes first, as in a real
        // drag.
        QCoreApplication::sendEvent(area, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &drop);
        QVERIFY(h.log_lines().contains(u"Datei erkannt: "_s + QFile::decodeName(photo)));
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);

        // For display, each byte that cannot be decoded becomes U+FFFD: two in the photo's name,
        // one in the GIF's. Log, box and the name sent to the service all use this readable form,
        // while the file is still opened by its real bytes.
        const QString readable_dir = QFile::decodeName(dir);
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes()[0].text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt.\n\nAusgelassen:\n"_s +
                     readable_dir + u"/Bild\ufffd.gif"_s);
        QVERIFY(h.log_lines().contains(u"Datei erkannt: "_s + readable_dir +
                                       u"/Gr\ufffd\ufffde.jpg"_s));
        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(uploads[0].parts.back().file_name),
                 u"Gr\ufffd\ufffde.jpg"_s);
        // QTemporaryDir cannot remove a name it cannot decode.
        QCOMPARE(::unlink(photo.constData()), 0);
    }

    // A drag over the window converts its first file before the drop, saying nothing of it; the
    // drop on the drop area uploads that conversion with the lines and statuses of any drop, and
    // a drag that leaves, or is dropped where nothing takes it, leaves nothing behind.
    void dragOverTheWindowConvertsBeforeTheDrop_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("dropped on the drop area") << u"drop"_s;
        QTest::newRow("leaves the window") << u"leave"_s;
        QTest::newRow("dropped on the log") << u"drop on the log"_s;
    }

    void dragOverTheWindowConvertsBeforeTheDrop() {
        QFETCH(QString, end);
        PrivateTempDir temp;
        WindowHarness h;
        open_accepting_uploads(h);
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        const QString path = make_jpeg(h.dir, u"Früh.jpg"_s, 1600, 1200);
        // Log and status are kept from before the drag, because the early conversion must not
        // change either of them.
        const QStringList log_before = h.log_lines();
        const QString status_before = h.status_label()->text();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        // The log is the place that takes no files. For the leave, the drag enters over the drop
        // area and then goes.
        const QWidget* target = end == u"drop on the log"_s
                                    ? static_cast<QWidget*>(h.window->findChild<QTextEdit*>())
                                    : h.window->findChild<DropArea*>();

        send_drag(h, QEvent::DragEnter, data, target);
        // Nothing has been dropped yet, so a finished WebP in the temporary directory can only
        // come from the enter.
        QTRY_VERIFY_WITH_TIMEOUT(!temp.converted_webp().isEmpty(), 20000);
        // Kept for the log comparison after the drop: the line about the finished WebP has to name
        // this very file, which shows that the picture was not converted a second time.
        const QString early = temp.converted_webp();
        QCOMPARE(h.log_lines(), log_before);
        QCOMPARE(h.status_label()->text(), status_before);
        QVERIFY(!round_shown(h));
        QCOMPARE(h.server.request_count(), std::size_t(0));

        send_drag(h, end == u"leave"_s ? QEvent::DragLeave : QEvent::Drop, data, target);
        if (end == u"drop"_s) {
            QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
            QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);
            const QStringList log = h.log_lines().mid(log_before.size());
            QCOMPARE(log.mid(0, 4),
                     (QStringList{u"Datei erkannt: "_s + path, u"Bild wird vorbereitet: "_s + path,
                                  u"WebP erstellt: "_s + early, u"Upload zu Korvelo läuft..."_s}));
            const auto uploads = h.server.requests_to("/api/upload.php");
            QCOMPARE(uploads.size(), std::size_t(1));
            QCOMPARE(uploads[0].parts[1].file_name, std::string("Früh.jpg"));
            QCOMPARE(webp_size(uploads[0].parts[1].content), QSize(800, 600));
        } else {
            // The clean-up may take a moment after the event, so this waits for the directories to
            // go. Log, status and requests are compared after that, when nothing is left that
            // could still change them.
            QTRY_COMPARE(temp.dirs().filter(u"korvelo_gui_"_s), QStringList());
            QCOMPARE(h.log_lines(), log_before);
            QCOMPARE(h.status_label()->text(), status_before);
            QCOMPARE(h.server.request_count(), std::size_t(0));
        }
        QTRY_COMPARE(temp.dirs().filter(u"korvelo_gui_"_s), QStringList());
    }
};

// Creates the application object, runs the private slots as tests and returns the result. The
// include below is needed because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestWindowUpload)
#include "test_window_upload.moc"
