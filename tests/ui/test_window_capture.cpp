// Screenshots and the clipboard's picture uploaded at the request of the command line or the tray:
// the link goes onto the clipboard and a notification says so. Against stand-ins for the
// screenshot portal and the notification service, on a session bus of its own (dbus-run-session).
#include "support/desktop_stand_ins.h"
#include "support/window_harness.h"
#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString LINK = u"https://i.korvelo.de/bild1.webp"_s;

// A window on a service that takes every upload into folder 7 with LINK; the start's requests
// are forgotten.
void open_accepting(WindowHarness& h, bool accepting = true) {
    // Scripted first, since open() already sends the requests of the start.
    sample::script_start(h.server);
    Json image = sample::image(1, 7);
    // Replaces the sample's link with the constant, so the tests know what to expect in the
    // clipboard, the fields and the notification.
    image["full_url"] = LINK.toStdString();
    image["original_name"] = "Bildschirmfoto.png";
    h.server.script("POST", "/api/upload.php",
                    accepting ? ScriptedServer::json({{"success", true}, {"image", image}})
                              : ScriptedServer::text(500, "<h1>Kaputt</h1>"));
    h.open();
    h.server.clear_requests();
}

// Draws a plain picture, saves it as PNG in the given directory and returns its path. The
// directory removes it again at its end.
QString make_png(const QTemporaryDir& dir, const QString& name, int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before saving.
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

// Gives an empty array when the file cannot be opened.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::size_t uploads(const WindowHarness& h) {
    return h.server.requests_to("/api/upload.php").size();
}

// The folders of pasted pictures of this process that remain in the temporary folder.
QStringList paste_dirs() {
    // The process id in the pattern keeps folders of other running instances out of the result.
    return QDir(QDir::tempPath())
        .entryList({u"korvelo_gui_paste_%1_*"_s.arg(QCoreApplication::applicationPid())},
                   QDir::Dirs);
}

// Records what the desktop would open in the browser.
class BrowserStandIn : public QObject {
    Q_OBJECT

public:
    // Qt calls the handler through its name, so open() has to be a slot of a class with Q_OBJECT.
    // From here on https links end up in the list instead of a browser.
    BrowserStandIn() { QDesktopServices::setUrlHandler(u"https"_s, this, "open"); }
    // Taken back before the object is gone, as Qt would otherwise go on calling a destroyed
    // receiver.
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(u"https"_s); }
    BrowserStandIn(const BrowserStandIn&) = delete;
    BrowserStandIn& operator=(const BrowserStandIn&) = delete;
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class TestWindowCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    // Follows one screenshot from the portal to its end: the upload, the link in the clipboard and
    // in the first field, one notification and the link opened from it.
    void screenshotOfThePortalIsUploadedAndItsLinkCopied() {
        NotificationStandIn notifications;
        // Makes the notification service report that it can show actions; the window adds its
        // button on that condition.
        notifications.service.actions = true;
        ScreenshotPortalStandIn portal;
        WindowHarness h;
        open_accepting(h);
        // Set after opening, because the picture lies in the harness's directory, and before the
        // request, because the portal answers with this address.
        portal.uri = QUrl::fromLocalFile(make_png(h.dir, u"Bildschirmfoto.png"_s)).toString();
        // A known text in the clipboard, so that the wait below cannot end on a link left by an
        // earlier test.
        QApplication::clipboard()->setText(u"vorher"_s);

        h.window->take_screenshot();
        // The request returns at once and portal, upload and reply follow in the event loop, hence
        // a limit of 20 seconds instead of the 5 that QTRY_COMPARE allows.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), LINK, 20000);
        QCOMPARE(uploads(h), std::size_t(1));
        QCOMPARE(h.server.requests_to("/api/upload.php")[0].parts.back().file_name,
                 std::string("Bildschirmfoto.png"));
        QCOMPARE(h.share_field(0)->text(), LINK);
        QTRY_COMPARE(notifications.service.notifications.size(), 1);
        const NotificationService::Notification shown = notifications.service.notifications[0];
        QCOMPARE(shown.summary, u"Link kopiert"_s);
        QCOMPARE(shown.body, LINK + u"\nBildschirmfoto.png"_s);
        // The list alternates between a key and its label, as the desktop's notification interface
        // lays down. The key comes back when the button is pressed.
        QCOMPARE(shown.actions, (QStringList{u"open-link"_s, u"Im Browser öffnen"_s}));
        QCOMPARE(h.boxes.boxes().size(), 0);
        // The portal's file is the user's: it stays.
        QVERIFY(QFile::exists(h.dir.filePath(u"Bildschirmfoto.png"_s)));

        // Has to exist before the action is invoked, or the link would go to the real browser.
        BrowserStandIn browser;
        notifications.invoke(1, u"open-link"_s);
        QTRY_COMPARE(browser.opened, QList<QUrl>{QUrl(LINK)});
        // The round's own notification is not sent besides it.
        QTRY_COMPARE(h.status_label()->text(), u"Bereit"_s);
        // Counted once the status is ready again, when a second notification of the round would
        // have been sent.
        QCOMPARE(notifications.service.notifications.size(), 1);
    }

    // In the first two rows the portal returns no file, so the address stays empty. The third is a
    // success for the portal, but its address is not a local file.
    void cancelledOrFailedPortalUploadsNothingAndShowsNoBox_data() {
        QTest::addColumn<ScreenshotPortalStandIn::Answer>("answer");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("logged");
        using Answer = ScreenshotPortalStandIn::Answer;
        QTest::newRow("cancelled")
            << Answer::Cancel << QString() << u"Bildschirmfoto abgebrochen."_s;
        QTest::newRow("failed")
            << Answer::Fail << QString()
            << u"FEHLER: Das Bildschirmfoto-Portal konnte kein Bildschirmfoto aufnehmen."_s;
        QTest::newRow("not a local file")
            << Answer::File << u"sftp://server/a.png"_s
            << u"FEHLER: Das Bildschirmfoto-Portal gab keine lokale Datei zurück: "
               u"sftp://server/a.png"_s;
    }

    void cancelledOrFailedPortalUploadsNothingAndShowsNoBox() {
        QFETCH(ScreenshotPortalStandIn::Answer, answer);
        QFETCH(QString, uri);
        QFETCH(QString, logged);
        ScreenshotPortalStandIn portal;
        portal.answer = answer;
        portal.uri = uri;
        WindowHarness h;
        open_accepting(h);
        h.window->take_screenshot();
        // Waits for the complete log line; it is the last sign of a round that ends without box
        // and upload, so the counts below come late enough.
        QTRY_VERIFY(h.log_lines().contains(logged));
        QCOMPARE(h.boxes.boxes().size(), 0);
        QCOMPARE(uploads(h), std::size_t(0));
    }

    // The address is a local file with the right suffix, so it passes the portal's check and fails
    // when it is read as a picture. Unlike a cancelled screenshot this does show a box.
    void portalFileThatIsNoImageGoesThroughTheHelper() {
        ScreenshotPortalStandIn portal;
        WindowHarness h;
        open_accepting(h);
        const QString fake = h.dir.filePath(u"falsch.png"_s);
        QFile file(fake);
        // Both the opening and the writing are checked, since an empty file would be another case.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kein Bild") > 0);
        file.close();
        portal.uri = QUrl::fromLocalFile(fake).toString();
        h.window->take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);
        QCOMPARE(uploads(h), std::size_t(0));
    }

    // The window keeps working while the portal waits for the user, takes no second request, and
    // gives up once the portal has ended.
    void portalThatNeverAnswersHoldsNothingUp() {
        ScreenshotPortalStandIn portal;
        portal.answer = ScreenshotPortalStandIn::Answer::Never;
        WindowHarness h;
        open_accepting(h);
        h.window->take_screenshot();
        // Waits until the first request has reached the portal; before that a second call would
        // test nothing.
        QTRY_COMPARE(portal.requests.size(), 1);
        h.window->take_screenshot();
        QVERIFY(h.log_lines().contains(u"Ein Bildschirmfoto wird schon aufgenommen."_s));
        // The second call was turned down in the window itself and did not get to the portal.
        QCOMPARE(portal.requests.size(), 1);
        // Files dropped meanwhile go up as always.
        h.window->upload_files({QFile::encodeName(make_png(h.dir, u"a.png"_s))});
        QTRY_COMPARE_WITH_TIMEOUT(uploads(h), std::size_t(1), 20000);

        portal.end();
        // When the portal goes, the window must notice it by itself, as no answer will come any
        // more. The message goes to the log without a box.
        QTRY_VERIFY(h.log_lines().contains(
            u"FEHLER: Das Bildschirmfoto-Portal hat sich beendet, ohne zu antworten."_s));
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    // Offscreen, as on Wayland: no program reads the screen by itself.
    void withoutPortalAndX11ItSaysWhatIsMissing() {
        NotificationStandIn notifications;
        WindowHarness h;
        open_accepting(h);
        h.window->take_screenshot();
        QTRY_COMPARE(h.boxes.boxes().size(), 1);
        QVERIFY2(
            h.boxes.boxes()[0].text.startsWith(u"Kein Bildschirmfoto möglich: Unter Wayland"_s),
            qPrintable(h.boxes.boxes()[0].text));
        // The failure is told twice, in the box and as a notification, since the request may come
        // from outside the window.
        QTRY_COMPARE(notifications.service.notifications.size(), 1);
        QCOMPARE(notifications.service.notifications[0].summary, u"Korvelo: Nichts hochgeladen"_s);
        QCOMPARE(uploads(h), std::size_t(0));
    }

    void clipboardPictureIsUploadedAndItsLinkCopied_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::string>("name");
        // Bare image data has no file name, so the upload gets a fixed one, while a copied file
        // keeps its own.
        QTest::newRow("image data") << u"data"_s << std::string("zwischenablage.png");
        QTest::newRow("copied file") << u"file"_s << std::string("kopiert.png");
    }

    void clipboardPictureIsUploadedAndItsLinkCopied() {
        QFETCH(QString, kind);
        QFETCH(std::string, name);
        NotificationStandIn notifications;
        WindowHarness h;
        open_accepting(h);
        const QString png = make_png(h.dir, u"kopiert.png"_s);
        // Not deleted here: setMimeData() hands the object over to the clipboard.
        auto* offered = new QMimeData;
        // The same picture is offered in two ways, as its PNG bytes or as the address of its file.
        if (kind == u"data"_s)
            offered->setData(u"image/png"_s, file_bytes(png));
        else
            offered->setUrls({QUrl::fromLocalFile(png)});
        QApplication::clipboard()->setMimeData(offered);

        h.window->upload_clipboard();
        // The link replaces the picture that was offered, so the clipboard changes just once the
        // upload has succeeded.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), LINK, 20000);
        const auto sent = h.server.requests_to("/api/upload.php");
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].parts.back().file_name, name);
        QTRY_COMPARE(notifications.service.notifications.size(), 1);
        QCOMPARE(notifications.service.notifications[0].summary, u"Link kopiert"_s);
        // No action where the service shows none.
        QCOMPARE(notifications.service.notifications[0].actions, QStringList());
        // Waits for the end of the round before looking for boxes.
        QTRY_COMPARE(h.status_label()->text(), u"Bereit"_s);
        QCOMPARE(h.boxes.boxes().size(), 0);
        // The temporary folder made for the picture may be removed a little after the upload, so
        // this waits for it and does not check at once.
        QTRY_COMPARE(paste_dirs(), QStringList());
    }

    void clipboardWithoutPictureSaysSoAndUploadsNothing_data() {
        QTest::addColumn<QString>("text"); // empty: an empty clipboard
        QTest::newRow("empty") << QString();
        QTest::newRow("text only") << u"nur Text"_s;
    }

    void clipboardWithoutPictureSaysSoAndUploadsNothing() {
        QFETCH(QString, text);
        WindowHarness h;
        open_accepting(h);
        // The clipboard outlives a single test, so what the previous one left there has to go
        // first.
        QApplication::clipboard()->clear();
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text);
        h.window->upload_clipboard();
        QTRY_COMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(
            h.boxes.boxes()[0].text,
            u"Die Zwischenablage enthält kein Bild und keine Bilddatei: nichts hochgeladen."_s);
        QCOMPARE(uploads(h), std::size_t(0));
        // A text in the clipboard has to survive the failed attempt; in the empty row it stays
        // empty.
        QCOMPARE(QApplication::clipboard()->text(), text);
    }

    void failedUploadIsNotifiedAndShown() {
        NotificationStandIn notifications;
        WindowHarness h;
        open_accepting(h, false);
        auto* offered = new QMimeData;
        offered->setData(u"image/png"_s, file_bytes(make_png(h.dir, u"a.png"_s)));
        QApplication::clipboard()->setMimeData(offered);
        h.window->upload_clipboard();
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);
        QTRY_COMPARE(notifications.service.notifications.size(), 1);
        QCOMPARE(notifications.service.notifications[0].summary,
                 u"Korvelo: Upload fehlgeschlagen"_s);
        // Both carry the same message, so the notification alone tells the reason.
        QCOMPARE(notifications.service.notifications[0].body, h.boxes.boxes()[0].text);
        // The picture is still in the clipboard, which has no text, so no link was put there.
        QCOMPARE(QApplication::clipboard()->text(), QString());
    }

    // Ctrl+V and drops keep the clipboard as it is: only a picture asked for from outside puts
    // its link there.
    void pasteInTheWindowCopiesNoLink() {
        WindowHarness h;
        open_accepting(h);
        // Qt triggers shortcuts in the active window, so the window is shown and activated before
        // the key press.
        QVERIFY(h.show_active());
        auto* offered = new QMimeData;
        offered->setData(u"image/png"_s, file_bytes(make_png(h.dir, u"a.png"_s)));
        QApplication::clipboard()->setMimeData(offered);
        QTest::keyClick(h.window.get(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(h), std::size_t(1), 20000);
        QTRY_COMPARE(h.status_label()->text(), u"Bereit"_s);
        // Checked after the status is ready again; earlier, a link could still have been on its
        // way.
        QVERIFY(QApplication::clipboard()->text() != LINK);
    }

    void trayMenuOffersTheJobsAndTheLastFiveLinks() {
        WindowHarness h;
        open_accepting(h);
        // The window owns the tray icon as a child object, so it is found even where the desktop
        // has no tray.
        auto* tray = h.window->findChild<TrayIcon*>();
        QVERIFY(tray != nullptr);
        // Leaves out the separators, so positions in this list differ from those in actions().
        const auto texts = [tray] {
            QStringList list;
            for (const QAction* action : tray->menu()->actions())
                if (!action->isSeparator())
                    list << action->text();
            return list;
        };
        // Before the first upload one entry stands in for the links.
        QCOMPARE(texts(),
                 (QStringList{u"Bildschirmfoto hochladen"_s, u"Zwischenablage hochladen"_s,
                              u"Noch keine Links"_s, u"Fenster anzeigen"_s, u"Beenden"_s}));
        for (int i = 1; i <= 6; ++i)
            tray->add_link(u"https://i.korvelo.de/%1.webp"_s.arg(i));
        // Known already, so it moves to the front instead of appearing twice. After the loop the
        // list is 6, 5, 4, 3, 2, as the sixth link pushed out the first; now it is 3, 6, 5, 4, 2.
        tray->add_link(u"https://i.korvelo.de/3.webp"_s);
        QCOMPARE(tray->links(),
                 (QStringList{u"https://i.korvelo.de/3.webp"_s, u"https://i.korvelo.de/6.webp"_s,
                              u"https://i.korvelo.de/5.webp"_s, u"https://i.korvelo.de/4.webp"_s,
                              u"https://i.korvelo.de/2.webp"_s}));
        QCOMPARE(texts().size(), 9);
        // Choosing a link copies it.
        tray->menu()->actions().at(4)->trigger();
        // Index 4 counts the separator: two jobs at 0 and 1, the separator at 2, link 3 at 3 and
        // link 6 at 4.
        QCOMPARE(QApplication::clipboard()->text(), u"https://i.korvelo.de/6.webp"_s);
        // An upload adds its link.
        h.window->upload_files({QFile::encodeName(make_png(h.dir, u"a.png"_s))});
        // value(0) gives an empty string for an empty list, so the wait would be harmless without
        // links.
        QTRY_COMPARE_WITH_TIMEOUT(tray->links().value(0), LINK, 20000);

        // "Beenden" closes the window, which ends the program.
        h.window->show();
        QVERIFY(h.window->isVisible());
        // The entry is taken as the last action, so one added after it would be triggered here
        // instead.
        tray->menu()->actions().last()->trigger();
        QTRY_VERIFY(!h.window->isVisible());
    }
};

QTEST_MAIN(TestWindowCapture)
#include "test_window_capture.moc"
