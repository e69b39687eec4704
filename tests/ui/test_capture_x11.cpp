// The program's own screenshot chooser and the commands --screenshot and --clipboard on a real X
// server, on a session bus of their own without a screenshot portal: the pointer and keys come
// through the server (xdotool), and the link is read back from the clipboard through the server.
// Runs under xvfb-run and dbus-run-session with QT_QPA_PLATFORM=xcb.
#include "desktop/window_service.h"
#include "support/gzip_bomb.h"
#include "support/local_service_process.h"
#include "support/peak_memory.h"
#include "support/private_temp_dir.h"
#include "support/webp_size.h"
#include "support/window_harness.h"
#include "support/xdotool.h"
#include "ui/region_chooser.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString LINK = u"https://i.korvelo.de/bild1.webp"_s;

QList<RegionChooser*> choosers() {
    QList<RegionChooser*> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* chooser = qobject_cast<RegionChooser*>(widget); chooser && chooser->isVisible())
            open << chooser;
    return open;
}

// A window on a service that takes every upload with LINK, its chooser open and shown.
void open_chooser(WindowHarness& h) {
    sample::script_start(h.server);
    Json image = sample::image(1, 7);
    image["full_url"] = LINK.toStdString();
    h.server.script("POST", "/api/upload.php",
                    ScriptedServer::json({{"success", true}, {"image", image}}));
    h.open();
    h.server.clear_requests();
    QVERIFY(xdotool({u"mousemove"_s, u"600"_s, u"500"_s}));
    h.window->take_screenshot();
    QTRY_COMPARE(choosers().size(), 1);
    QVERIFY(QTest::qWaitForWindowExposed(choosers().first()));
}

std::vector<ScriptedServer::RecordedRequest> uploads(const WindowHarness& h) {
    return h.server.requests_to("/api/upload.php");
}

// The folders of pictures of this process that remain in the temporary folder.
QStringList paste_dirs() {
    return QDir(QDir::tempPath())
        .entryList({u"korvelo_gui_paste_%1_*"_s.arg(QCoreApplication::applicationPid())},
                   QDir::Dirs);
}

QByteArray png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A window on a service that would take every upload, shown, its requests cleared.
void open_window(WindowHarness& h) {
    sample::script_start(h.server);
    h.server.script("POST", "/api/upload.php",
                    ScriptedServer::json({{"success", true}, {"image", sample::image(1, 7)}}));
    h.open();
    h.server.clear_requests();
}

// Another program that owns the clipboard, ended when the test ends: xclip in the foreground
// offering file as type, or the X client that never answers where type is empty.
class ClipboardOwner {
public:
    ClipboardOwner(const QString& file, const QString& type) {
        if (type.isEmpty()) {
            process.start(QString::fromUtf8(SILENT_CLIPBOARD_OWNER), QStringList{});
            ready = process.waitForReadyRead(20000) && process.readAllStandardOutput() == "ready\n";
            return;
        }
        process.start(u"xclip"_s,
                      {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, type, u"-i"_s, file});
        // The clipboard of this process learns of the new owner through the X server.
        ready = process.waitForStarted(20000) &&
                QTest::qWaitFor(
                    [&] {
                        return !QApplication::clipboard()->ownsClipboard() &&
                               QApplication::clipboard()->mimeData()->formats().contains(type);
                    },
                    20000);
    }
    ~ClipboardOwner() {
        process.closeWriteChannel();
        process.terminate();
        process.waitForFinished(20000);
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool ready = false;

private:
    QProcess process;
};

} // namespace

class TestCaptureX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    // A drag takes what it spans, a click the whole monitor (the helper makes it 800 pixels
    // wide); nothing goes up before the release, and then the link is on the clipboard.
    void chooserTakesTheDraggedRegionOrTheMonitor_data() {
        QTest::addColumn<QPoint>("from"); // where the X server puts the pointer, in its pixels
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QSize>("uploaded"); // empty: the whole monitor, 800 pixels wide
        QTest::newRow("drag") << QPoint(100, 150) << QPoint(420, 350) << QSize(320, 200);
        QTest::newRow("drag upwards") << QPoint(700, 600) << QPoint(500, 500) << QSize(200, 100);
        QTest::newRow("click") << QPoint(300, 300) << QPoint(302, 300) << QSize();
    }

    void chooserTakesTheDraggedRegionOrTheMonitor() {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QSize, uploaded);
        WindowHarness h;
        open_chooser(h);
        QScreen* screen = QGuiApplication::primaryScreen();
        // The screen's own pixels, whatever the scale factor: the chooser takes those.
        if (uploaded.isEmpty())
            uploaded =
                (screen->size() * screen->devicePixelRatio()).scaled(800, 800, Qt::KeepAspectRatio);
        QApplication::clipboard()->setText(u"vorher"_s);
        QVERIFY(xdotool({u"mousemove"_s, u"--sync"_s, number(from.x()), number(from.y()),
                         u"mousedown"_s, u"1"_s}));
        QVERIFY(xdotool({u"mousemove"_s, u"--sync"_s, number(to.x()), number(to.y())}));
        QTRY_COMPARE(QCursor::pos() * screen->devicePixelRatio(), to);
        QVERIFY(!h.log_text().contains(u"Datei erkannt"_s));
        QVERIFY(xdotool({u"mouseup"_s, u"1"_s}));

        QTRY_COMPARE_WITH_TIMEOUT(uploads(h).size(), std::size_t(1), 30000);
        QCOMPARE(webp_size(uploads(h)[0].parts.back().content), uploaded);
        QVERIFY(QString::fromStdString(uploads(h)[0].parts.back().file_name)
                    .startsWith(u"Bildschirmfoto_"_s));
        QTRY_COMPARE(choosers().size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), LINK, 20000);
        // The saved picture goes once it is converted.
        QTRY_COMPARE(paste_dirs(), QStringList());
    }

    void escapeOrRightClickCancels_data() {
        QTest::addColumn<QStringList>("cancel");
        QTest::newRow("Escape") << QStringList{u"key"_s, u"Escape"_s};
        QTest::newRow("right click") << QStringList{u"click"_s, u"3"_s};
        QTest::newRow("Escape while dragging")
            << QStringList{u"mousedown"_s, u"1"_s,   u"mousemove"_s, u"--sync"_s,  u"700"_s,
                           u"700"_s,       u"key"_s, u"Escape"_s,    u"mouseup"_s, u"1"_s};
    }

    void escapeOrRightClickCancels() {
        QFETCH(QStringList, cancel);
        WindowHarness h;
        open_chooser(h);
        QVERIFY(xdotool(cancel));
        QTRY_COMPARE(choosers().size(), 0);
        QVERIFY(h.log_lines().contains(u"Bildschirmfoto abgebrochen."_s));
        // A file taken would have been named at once.
        QVERIFY(!h.log_text().contains(u"Datei erkannt"_s));
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    // One chooser however often it is asked for; it goes with the window, closed (which ends
    // the program) or deleted.
    void secondRequestKeepsOneChooserAndClosingTheWindowClosesIt() {
        WindowHarness h;
        open_chooser(h);
        h.window->take_screenshot();
        QCoreApplication::processEvents();
        QCOMPARE(choosers().size(), 1);
        h.window->show();
        QVERIFY(h.window->close());
        QTRY_COMPARE(choosers().size(), 0);
        QVERIFY(!h.log_text().contains(u"Datei erkannt"_s));

        h.window->take_screenshot();
        QTRY_COMPARE(choosers().size(), 1);
        h.window.reset();
        QTRY_COMPARE(choosers().size(), 0);
    }

    // The size label shows the picture's own pixels; a scale factor of 2 doubles them.
    void pixelRectFollowsTheScaleFactor() {
        QImage frozen(200, 100, QImage::Format_RGB32);
        QCOMPARE(RegionChooser::pixel_rect(frozen, QPoint(10, 10), QPoint(30, 20)),
                 QRect(10, 10, 20, 10));
        frozen = QImage(400, 200, QImage::Format_RGB32);
        frozen.setDevicePixelRatio(2);
        QCOMPARE(RegionChooser::pixel_rect(frozen, QPoint(30, 20), QPoint(10, 10)),
                 QRect(20, 20, 40, 20));
        QCOMPARE(RegionChooser::pixel_rect(frozen, QPoint(5, 5), QPoint(6, 6)), frozen.rect());
        QCOMPARE(RegionChooser::pixel_rect(frozen, QPoint(150, 50), QPoint(400, 300)),
                 QRect(300, 100, 100, 100));
    }

    // Offscreen, as on Wayland, and without a portal: the command says what is missing.
    void screenshotWithoutPortalOrX11EndsWithAMessage() {
        QTemporaryDir dir;
        const QString app = dir.filePath(u"app"_s);
        QVERIFY(QDir().mkpath(app));
        QVERIFY(QFile::copy(QString::fromUtf8(KORVELO_GUI), app + u"/korvelo_gui"_s));
        QProcess start;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        start.setProcessEnvironment(environment);
        start.start(app + u"/korvelo_gui"_s, {u"--screenshot"_s});
        QVERIFY(start.waitForFinished(30000));
        QCOMPARE(start.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(start.readAllStandardError());
        QVERIFY2(said.contains(u"Kein Bildschirmfoto möglich: Unter Wayland"_s), qPrintable(said));
        // No window was opened: it wrote no configuration.
        QVERIFY(!QFile::exists(app + u"/config.json"_s));
    }

    // The owner of the clipboard hangs: the window gives up after a few seconds, says so once,
    // uploads nothing and leaves no file behind.
    void clipboardWhoseOwnerNeverAnswersIsGivenUp() {
        WindowHarness h;
        open_window(h);
        const ClipboardOwner owner({}, {});
        QVERIFY(owner.ready);
        QElapsedTimer waited;
        waited.start();
        h.window->upload_clipboard();
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 30000);
        QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(h.boxes.boxes()[0].text,
                 u"Das Programm, dem die Zwischenablage gehört, antwortet nicht: nichts "
                 u"hochgeladen."_s);
        QVERIFY(!h.log_text().contains(u"Datei erkannt"_s));
        QVERIFY(uploads(h).empty());
        QCOMPARE(paste_dirs(), QStringList());
    }

    // An image that another program copies is read and converted while it is on the clipboard,
    // without a word; asked for, it goes up as that conversion. A newer copy ends the one before,
    // and a window that closes leaves nothing behind.
    void copiedImageIsConvertedBeforeItIsAskedFor_data() {
        QTest::addColumn<bool>("asked");
        QTest::newRow("asked for") << true;
        QTest::newRow("window closed first") << false;
    }

    void copiedImageIsConvertedBeforeItIsAskedFor() {
        QFETCH(bool, asked);
        PrivateTempDir temp;
        WindowHarness h;
        open_window(h);
        const QStringList log_before = h.log_lines();
        const QString older = h.dir.filePath(u"älter.png"_s);
        const QString newer = h.dir.filePath(u"neuer.png"_s);
        for (const auto& [file, size] :
             {std::pair{older, QSize(640, 400)}, std::pair{newer, QSize(1600, 1000)}}) {
            QFile png(file);
            QVERIFY(png.open(QIODevice::WriteOnly) &&
                    png.write(png_bytes(size.width(), size.height())) > 0);
        }
        const auto converted = [&] { return temp.converted_webp(); };

        const ClipboardOwner first(older, u"image/png"_s);
        QVERIFY(first.ready);
        QTRY_VERIFY_WITH_TIMEOUT(!converted().isEmpty(), 20000);
        const QString early_older = converted();
        const ClipboardOwner second(newer, u"image/png"_s);
        QVERIFY(second.ready);
        QTRY_VERIFY_WITH_TIMEOUT(!converted().isEmpty() && converted() != early_older, 20000);
        const QString early = converted();
        QCOMPARE(temp.dirs().filter(u"korvelo_gui_upload_"_s).size(), 1);
        QCOMPARE(h.log_lines(), log_before);
        QVERIFY(uploads(h).empty());

        if (asked) {
            h.window->upload_clipboard();
            QTRY_COMPARE_WITH_TIMEOUT(uploads(h).size(), std::size_t(1), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->ownsClipboard(), 20000);
            QVERIFY2(h.log_lines().contains(u"WebP erstellt: "_s + early),
                     qPrintable(h.log_text()));
            QCOMPARE(webp_size(uploads(h)[0].parts[1].content), QSize(800, 500));
        }
        h.window.reset();
        QTRY_COMPARE(temp.dirs().filter(u"korvelo_gui_"_s), QStringList());
    }

    // Asked for while the image is still being read ahead, the window waits for that read: xclip
    // answers only one of two reads at the same time, and a second one would be lost.
    void askedForWhileTheImageIsReadAheadTakesThatRead() {
        WindowHarness h;
        open_window(h);
        QImage noise(3000, 3000, QImage::Format_RGB32);
        quint32 state = 2463534242u;
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                line[x] = state;
            }
        }
        const QString file = h.dir.filePath(u"rauschen.png"_s);
        QVERIFY(noise.save(file, "PNG", 100));
        const ClipboardOwner owner(file, u"image/png"_s);
        QVERIFY(owner.ready);
        // The read ahead starts once the window has seen the change; its 27 MB take a while.
        QTest::qWait(50);
        h.window->upload_clipboard();
        QTRY_COMPARE_WITH_TIMEOUT(uploads(h).size(), std::size_t(1), 30000);
        QCOMPARE(webp_size(uploads(h)[0].parts[1].content), QSize(800, 800));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->ownsClipboard(), 20000);
        QCOMPARE(h.boxes.boxes().size(), 0);
        QTRY_COMPARE(paste_dirs(), QStringList());
    }

    // 100 megapixels and more on the clipboard, as another program offers them: the window
    // hands the bytes to the helper without decoding them, whose limits refuse the picture with
    // its own message; nothing goes up, and the saved file goes.
    void hugeClipboardImageMeetsTheHelpersLimits_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<QString>("said");
        QTest::newRow("100 megapixels interlaced")
            << QSize(10000, 10000) << true
            << u"Das Bild ist zu groß: 10000 × 10000 Pixel. Bei PNG-Dateien mit Zeilensprung "_s;
        QTest::newRow("225 megapixels")
            << QSize(15000, 15000) << false
            << u"Das Bild ist zu groß: 15000 × 15000 Pixel. Erlaubt sind höchstens 200 "
               u"Megapixel."_s;
    }

    void hugeClipboardImageMeetsTheHelpersLimits() {
        QFETCH(QSize, size);
        QFETCH(bool, interlaced);
        QFETCH(QString, said);
        WindowHarness h;
        open_window(h);
        const QString file = h.dir.filePath(u"riesig.png"_s);
        {
            QFile png(file);
            const std::string bytes = png_of_zeros(size.width(), size.height(), interlaced);
            QVERIFY(png.open(QIODevice::WriteOnly) &&
                    png.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
        }
        const ClipboardOwner owner(file, u"image/png"_s);
        QVERIFY(owner.ready);
        PeakMemory memory;
        QVERIFY(memory.restart());
        h.window->upload_clipboard();
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 60000);
        QVERIFY2(h.boxes.boxes()[0].text.contains(said), qPrintable(h.boxes.boxes()[0].text));
        QVERIFY(uploads(h).empty());
        QTRY_COMPARE(paste_dirs(), QStringList());
        // The decoded picture alone would take 300 MiB and more.
        QVERIFY2(memory.growth_mib() < 40 * SANITIZER_MEMORY_FACTOR,
                 qPrintable(QString::number(memory.growth_mib())));
    }

    // The commands against a window of the built program: a later start hands the job to it and
    // ends with 0; the window's link is read from the clipboard through the X server.
    void commandsHandTheirJobToTheRunningWindow_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("offered"); // what the clipboard holds before
        QTest::newRow("clipboard with image data") << u"--clipboard"_s << u"data"_s;
        QTest::newRow("clipboard with a copied file") << u"--clipboard"_s << u"file"_s;
        QTest::newRow("screenshot") << u"--screenshot"_s << u"text"_s;
    }

    void commandsHandTheirJobToTheRunningWindow() {
        QFETCH(QString, command);
        QFETCH(QString, offered);
        QTemporaryDir dir;
        LocalServiceProcess service(dir.filePath(u"data"_s));
        const QString app = dir.filePath(u"app"_s);
        QVERIFY(QDir().mkpath(app));
        const QString build = QFileInfo(QString::fromUtf8(KORVELO_GUI)).path();
        QVERIFY(QFile::copy(QString::fromUtf8(KORVELO_GUI), app + u"/korvelo_gui"_s));
        QVERIFY(QFile::copy(build + u"/korvelo_convert"_s, app + u"/korvelo_convert"_s));
        QFile config(app + u"/config.json"_s);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            Json({{"api_base", service.api_base}, {"api_key", service.key}}).dump().c_str());
        config.close();

        QProcess window;
        window.setProcessChannelMode(QProcess::ForwardedChannels);
        window.start(app + u"/korvelo_gui"_s, QStringList{});
        const QString name = WindowService::bus_name(app);
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(name), 30000);

        auto* data = new QMimeData;
        const QString file = dir.filePath(u"kopiert.png"_s);
        QFile png(file);
        QVERIFY(png.open(QIODevice::WriteOnly) && png.write(png_bytes(300, 200)) > 0);
        png.close();
        if (offered == u"data"_s)
            data->setData(u"image/png"_s, png_bytes(300, 200));
        else if (offered == u"file"_s)
            data->setUrls({QUrl::fromLocalFile(file)});
        else
            data->setText(u"vorher"_s);
        QApplication::clipboard()->setMimeData(data);

        QVERIFY(xdotool({u"mousemove"_s, u"640"_s, u"512"_s}));
        QProcess start;
        start.setProcessChannelMode(QProcess::ForwardedChannels);
        start.start(app + u"/korvelo_gui"_s, {command});
        QVERIFY(start.waitForFinished(30000));
        QCOMPARE(start.exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.exitCode(), 0);

        if (command == u"--screenshot"_s) {
            // The other process's chooser, as the X server lists it.
            QTRY_VERIFY_WITH_TIMEOUT(xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s,
                                              u"Bildschirmfoto: Bereich"_s}),
                                     20000);
            QVERIFY(
                xdotool({u"mousemove"_s, u"--sync"_s, u"200"_s, u"200"_s, u"mousedown"_s, u"1"_s,
                         u"mousemove"_s, u"--sync"_s, u"400"_s, u"300"_s, u"mouseup"_s, u"1"_s}));
        }
        const QString served = QString::fromStdString(service.api_base).chopped(4) + u"/i/"_s;
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->text().startsWith(served), 30000);
        window.terminate();
        QVERIFY(window.waitForFinished(20000));
    }
};

QTEST_MAIN(TestCaptureX11)
#include "test_capture_x11.moc"
