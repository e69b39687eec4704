#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>

// One window per configuration in a user session. A start whose window can take files claims a
// name on the session bus that is made from its configuration folder (as the file system
// resolves it, links and all); a later start with the same folder finds the name taken, hands
// its files to that window and ends once the window has answered that it took them. Without a
// session bus, or without an answer in time, every start keeps a window of its own.
class WindowService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.korvelo.korvelo_gui.Window")
    Q_DISABLE_COPY_MOVE(WindowService)

public:
    enum class Claim { Owner, Taken, NoBus };

    explicit WindowService(const QString& config_dir,
                           const QDBusConnection& bus = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);
    ~WindowService() override;

    // True when a window of this configuration runs already and answered that it took the files
    // (and the picture to capture, "screenshot" or "clipboard", where one is named): this start
    // ends then. Otherwise this start opens a window of its own.
    bool pass_to_running_window(const QList<QByteArray>& files, const QString& capture = {});

    // Takes the name and answers Open under it: call it once the window can take files.
    Claim claim();
    // Sends files to the window that holds the name; true once it has answered that it took them.
    bool hand_over(const QList<QByteArray>& files, const QString& capture = {});
    // Gives the name up, so that the next start opens a window of its own: the window is gone.
    void release();

    // Requests wait until the window can take them: from this call on, the waiting ones and every
    // later one are emitted as open_requested and paths_refused, after Open has answered.
    void deliver();

    static QString bus_name(const QString& config_dir);

public Q_SLOTS:
    // The method on the bus, named as D-Bus names its methods: brings the window forward and
    // uploads files, absolute paths as the file system has them (bytes: "aay"). Answers at once,
    // with the number of paths it took: a path that holds a NUL byte (but for one at its end,
    // which GLib's byte strings carry) or is not absolute is refused, and the window says so.
    Q_SCRIPTABLE uint Open(const QList<QByteArray>& files);
    // Open for a later start of the program, which gives up waiting for the answer at deadline
    // (milliseconds since the epoch) and opens a window of its own: a window that was stopped
    // and gets the request later drops it, so that no file is uploaded twice.
    Q_SCRIPTABLE uint OpenBefore(const QList<QByteArray>& files, qint64 deadline);
    // OpenBefore, and then takes a picture and uploads it: capture is "screenshot" (the user
    // chooses a part of the screen) or "clipboard" (what the clipboard holds, as Ctrl+V). Answers
    // with 1 when it took the picture's job, 0 when it did not know it or the deadline passed.
    Q_SCRIPTABLE uint CaptureBefore(const QList<QByteArray>& files, const QString& capture,
                                    qint64 deadline);

Q_SIGNALS:
    void open_requested(const QList<QByteArray>& files);
    // Why paths of a request were refused, a German line each.
    void paths_refused(const QStringList& reasons);
    // A later start asked for a screenshot or for the clipboard's picture, after its files.
    void screenshot_requested();
    void clipboard_requested();

private:
    struct Request {
        QList<QByteArray> files;
        QStringList refused;
        QString capture;
    };
    void emit_request(const Request& request);
    uint take(const QList<QByteArray>& files, const QString& capture);

    QDBusConnection bus;
    const QString name;
    bool owner = false;
    bool delivering = false;
    QList<Request> waiting;
};
