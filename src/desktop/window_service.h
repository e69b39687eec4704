#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>

// One window per configuration in a user session. The first start claims a name on the session
// bus that is made from its configuration folder; a later start with the same folder finds the
// name taken, hands its files to that window and ends. Without a session bus every start keeps a
// window of its own, as a program without this service would.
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

    // True when a window of this configuration runs already and took files: this start ends then.
    // Otherwise this start holds the name, or runs without one when there is no session bus.
    bool pass_to_running_window(const QList<QByteArray>& files);

    // Takes the name and answers Open under it.
    Claim claim();
    // Sends files to the window that holds the name; false when no program answers for it.
    bool hand_over(const QList<QByteArray>& files);
    // Gives the name up, so that the next start runs on its own (this one failed to start).
    void release();

    // Requests wait until the window can take them: from this call on, the waiting ones and every
    // later one are emitted as open_requested.
    void deliver();

    static QString bus_name(const QString& config_dir);

public Q_SLOTS:
    // The method on the bus, named as D-Bus names its methods: brings the window forward and
    // uploads files, which are absolute paths as the file system has them (bytes: "aay").
    Q_SCRIPTABLE void Open(const QList<QByteArray>& files);

Q_SIGNALS:
    void open_requested(const QList<QByteArray>& files);

private:
    QDBusConnection bus;
    const QString name;
    bool owner = false;
    bool delivering = false;
    bool request_waiting = false;
    QList<QByteArray> waiting_files;
};
