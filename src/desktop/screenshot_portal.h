#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusServiceWatcher;

// What a start says where no screenshot portal answers and the program's own chooser cannot run
// (Wayland lets no program read the screen by itself).
QString no_screenshot_text();

// The desktop's screenshot portal (org.freedesktop.portal.Screenshot on the session bus): the
// desktop itself lets the user choose a region or a window, under Wayland and X11 alike. One
// request at a time; its answer comes later, as one of the signals, whenever the user is done.
class ScreenshotPortal : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScreenshotPortal)

public:
    explicit ScreenshotPortal(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);
    // A request still open is closed: the desktop takes its chooser down.
    ~ScreenshotPortal() override;

    // Whether a portal answers on bus within timeout_ms: it is asked for the version of its
    // screenshot interface (which starts it where the bus starts services).
    static bool answers(const QDBusConnection& bus, int timeout_ms);

    // Asks for an interactive screenshot without waiting. False while a request is open.
    bool request();
    bool requesting() const { return open; }

Q_SIGNALS:
    // The screenshot, a local file the portal wrote (the user's own: it stays).
    void taken(const QByteArray& path);
    // The user cancelled: nothing to report.
    void cancelled();
    // The portal failed, or gave no local file, or went away before it answered: why, in German.
    void failed(const QString& reason);
    // No portal answers on the bus: the program's own chooser may take over.
    void unavailable();

private Q_SLOTS:
    // The Response signal of the request object; D-Bus signals reach a slot by its name only.
    void on_response(uint response, const QVariantMap& results);

private:
    void listen(const QString& path);
    void stop_listening();
    void finish();

    QDBusConnection bus;
    QDBusServiceWatcher* watcher = nullptr;
    bool open = false;
    QString request_path;
    int serial = 0;
};
