#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Stand-ins for the desktop's services on the session bus (run the test under dbus-run-session),
// each on a connection of its own and owning the service's name while it lives.

// What org.freedesktop.Notifications does for the window, recording every call.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        QString app_name;
        QString app_icon;
        QStringList actions;
        QString summary;
        QString body;
        QVariantMap hints;
        int expire_timeout = 0;
    };

    QStringList calls;
    QList<Notification> notifications;
    bool markup = false;
    bool actions = false;

public Q_SLOTS:
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints,
                             int expire_timeout);
    Q_SCRIPTABLE QString GetServerInformation();
};

class NotificationStandIn {
public:
    NotificationStandIn();
    ~NotificationStandIn();
    NotificationStandIn(const NotificationStandIn&) = delete;
    NotificationStandIn& operator=(const NotificationStandIn&) = delete;

    NotificationService service;

    // What the desktop sends when the user chooses an action of notification id.
    void invoke(uint id, const QString& action);

private:
    QDBusConnection bus;
};

// The desktop's screenshot portal (org.freedesktop.portal.Screenshot): answers each request
// with a file, a cancel, a failure, or never.
class ScreenshotPortalStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)

public:
    enum class Answer { File, Cancel, Fail, Never };

    ScreenshotPortalStandIn();
    ~ScreenshotPortalStandIn() override;
    ScreenshotPortalStandIn(const ScreenshotPortalStandIn&) = delete;
    ScreenshotPortalStandIn& operator=(const ScreenshotPortalStandIn&) = delete;

    Answer answer = Answer::File;
    QString uri; // the answer's "uri"
    QList<QVariantMap> requests;

    uint version() const { return 2; }
    // Gives the portal's name up, as a portal that ends does.
    void end();

public Q_SLOTS:
    Q_SCRIPTABLE QDBusObjectPath Screenshot(const QString& parent_window,
                                            const QVariantMap& options,
                                            const QDBusMessage& message);

private:
    QDBusConnection bus;
    bool ended = false;
};
