// Uploads that the user asked for from outside the window (the command line, the tray, a key of
// the desktop): a screenshot, or what the clipboard holds. Their link goes onto the clipboard and
// a notification says so.
#include "main_window.h"

#include "first_frame.h"
#include "region_chooser.h"
#include "tray_icon.h"
#include "upload/clipboard_image.h"
#include "upload/share_links.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QImage>
#include <QScreen>
#include <QUrl>

#include <exception>

using namespace Qt::Literals::StringLiterals;

// Turns a screenshot or clipboard request into an upload whose link is wanted. The portal is asked
// for a screenshot first; if it is unavailable under xcb, choosers over grabbed screens take its
// place and the chosen region is saved before it is uploaded. Both routes meet in upload_for_link,
// which marks the paths in links_wanted; link_upload_ended takes the mark off again when the
// upload succeeds or fails. This setup has to run before an upload can succeed, since
// on_upload_success uses tray unchecked.
void MainWindow::setup_capture() {
    connect(&portal, &ScreenshotPortal::taken, this,
            [this](const QByteArray& path) { upload_for_link({path}); });
    connect(&portal, &ScreenshotPortal::cancelled, this,
            [this] { log(u"Bildschirmfoto abgebrochen."_s); });
    // A failed portal is logged: the user saw its dialog, or nothing at all, and a box after it
    // would only be in the way.
    connect(&portal, &ScreenshotPortal::failed, this,
            [this](const QString& reason) { log(u"FEHLER: "_s + reason); });
    // Under X11 a client can grab the screens itself; on other platforms the request ends here
    // with a report.
    connect(&portal, &ScreenshotPortal::unavailable, this, [this] {
        if (QGuiApplication::platformName() == u"xcb"_s)
            open_region_choosers();
        else
            report_capture_failure(no_screenshot_text());
    });
    connect(&notifier, &DesktopNotifier::open_link_requested, this, &MainWindow::open_in_browser);

    tray = new TrayIcon(this);
    connect(tray, &TrayIcon::screenshot_requested, this, &MainWindow::take_screenshot);
    connect(tray, &TrayIcon::clipboard_requested, this, &MainWindow::upload_clipboard);
    connect(tray, &TrayIcon::link_chosen, this, &MainWindow::copy_to_clipboard);
    // An empty list only brings the window forward: upload_files returns at once on it.
    connect(tray, &TrayIcon::show_window_requested, this, [this] { open_files({}); });
    connect(tray, &TrayIcon::quit_requested, this, &QWidget::close);
    after_first_frame(this, [this] { tray->show_icon(); });
}

// The choosers are not given this window when they are made, so they are closed here by hand.
void MainWindow::closeEvent(QCloseEvent* event) {
    close_region_choosers();
    close_preview();
    QMainWindow::closeEvent(event);
}

void MainWindow::take_screenshot() {
    // One chooser at a time: a second request brings the open one forward.
    if (!region_choosers.empty()) {
        for (RegionChooser* chooser : region_choosers)
            chooser->raise();
        return;
    }
    if (!portal.request())
        log(u"Ein Bildschirmfoto wird schon aufgenommen."_s);
}

void MainWindow::open_region_choosers() {
    // Every monitor is taken before any chooser covers it.
    std::vector<std::pair<QScreen*, QImage>> frozen;
    for (QScreen* screen : QGuiApplication::screens()) {
        QImage picture = screen->grabWindow(0).toImage();
        // A screen that gives no picture gets no chooser; the request fails only if no screen
        // gives one.
        if (!picture.isNull())
            frozen.emplace_back(screen, std::move(picture));
    }
    if (frozen.empty()) {
        report_capture_failure(u"Der Bildschirm ließ sich nicht aufnehmen."_s);
        return;
    }
    const QPoint pointer = QCursor::pos();
    for (auto& [screen, picture] : frozen) {
        auto* chooser = new RegionChooser(screen, std::move(picture));
        region_choosers.push_back(chooser);
        connect(chooser, &RegionChooser::chosen, this, &MainWindow::region_chosen);
        connect(chooser, &RegionChooser::cancelled, this, [this] {
            close_region_choosers();
            log(u"Bildschirmfoto abgebrochen."_s);
        });
        // The pointer is only compared here, never followed, as the chooser is already being
        // destroyed.
        connect(chooser, &QObject::destroyed, this,
                [this, chooser] { std::erase(region_choosers, chooser); });
    }
    // A second loop, so that the count is final. With two monitors and the pointer on the second,
    // the choosers get false and true; a lone chooser gets true wherever the pointer is.
    for (RegionChooser* chooser : region_choosers)
        chooser->open(chooser->geometry().contains(pointer) || region_choosers.size() == 1);
}

void MainWindow::close_region_choosers() {
    // The member is emptied before the first close, so a chooser destroyed during the loop erases
    // from the member and not from the list being walked.
    for (RegionChooser* chooser : std::exchange(region_choosers, {}))
        chooser->close();
}

void MainWindow::region_chosen(const QImage& picture) {
    close_region_choosers();
    const QString name =
        u"Bildschirmfoto_"_s + QDateTime::currentDateTime().toString(u"yyyy-MM-dd_HH-mm-ss"_s);
    screenshot_saving.post([this, picture, name] {
        QByteArray path;
        QString failure;
        // An exception is carried back as text; an empty failure stands for success.
        try {
            path = save_screenshot_image(picture, name);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // A window that is gone meanwhile drops this; the file goes when the program ends.
        QMetaObject::invokeMethod(
            this,
            [this, path, failure] {
                if (failure.isEmpty())
                    upload_for_link({path});
                else
                    show_error(failure);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::upload_clipboard() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    // No value means that clipboard_files has already shown an error; an empty list means that
    // nothing has been said yet.
    const std::optional<QList<QByteArray>> paths = clipboard_files();
    if (!paths)
        return;
    if (paths->isEmpty()) {
        report_capture_failure(
            u"Die Zwischenablage enthält kein Bild und keine Bilddatei: nichts hochgeladen."_s);
        return;
    }
    upload_for_link(*paths);
}

void MainWindow::upload_for_link(const QList<QByteArray>& paths) {
    // Marked before the upload starts, so that files which upload_files makes wait for the folders
    // or a key keep their mark.
    for (const QByteArray& path : paths)
        links_wanted.insert(path);
    upload_files(paths);
}

bool MainWindow::link_upload_ended(const QByteArray& path, const UploadReceipt* receipt,
                                   const QString& failure) {
    // The erase is test and removal in one: false tells that nobody asked for this file's link.
    if (links_wanted.erase(path) == 0)
        return false;
    // Failures count too, as they also notify. on_round_finished resets the count and leaves out
    // its summary when it reaches the total: with 3 files, 2 linked ones still get a summary, 3 do
    // not.
    ++linked_uploads;
    const QString link = receipt != nullptr ? share_links(receipt->image).direct : QString();
    // A receipt can come without a link; failure is then empty and the receipt's own problem is
    // the text.
    if (link.isEmpty()) {
        notifier.notify(u"Korvelo: Upload fehlgeschlagen"_s,
                        failure.isEmpty() ? QString::fromStdString(receipt->problem) : failure);
        return true;
    }
    // Each link replaces the one before, so after several files the clipboard holds that of the
    // last to succeed.
    copy_to_clipboard(link);
    // Only a link a browser can be handed as it stands is offered to open.
    notifier.notify(u"Link kopiert"_s, link + u'\n' + receipt->image.name(u"bild.webp"_s),
                    receipt->image.browser_link(), DesktopNotifier::LinkAction::Open);
    return true;
}

// Told twice, because the request may have come while the window was out of sight.
void MainWindow::report_capture_failure(const QString& message) {
    notifier.notify(u"Korvelo: Nichts hochgeladen"_s, message);
    show_error(message);
}

void MainWindow::open_in_browser(const QString& link) {
    // Strict parsing makes a malformed link invalid instead of mending it, and openUrl then
    // returns false.
    if (!QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode))) {
        show_error(u"Der Link ließ sich nicht im Browser öffnen: "_s + link);
        return;
    }
    log(u"Im Browser geöffnet: "_s + link);
}
