#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Shows notifications through the desktop's notification service on the session bus
// (org.freedesktop.Notifications). Without a session bus, or without the service on it, nothing
// happens and nothing is reported: a notification is a courtesy, never a failure.
class DesktopNotifier : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotifier)

public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Sends the notification without waiting for the service. The body is plain text. Where the
    // service shows actions, one copies link, when there is one.
    void notify(const QString& summary, const QString& body, const QString& link = {});

Q_SIGNALS:
    // The user chose "Link kopieren" on the last notification.
    void copy_link_requested(const QString& link);

private Q_SLOTS:
    // The service's ActionInvoked signal; D-Bus signals reach a slot by its name only.
    void action_invoked(uint id, const QString& action);

private:
    struct Capabilities {
        bool body_markup = false;
        bool actions = false;
    };
    void send(const QString& summary, const QString& body, const QString& link);

    // What the service can do; unknown until it has been asked once.
    std::optional<Capabilities> capabilities;
    // The last notification that offers to copy a link, by the id the service gave it.
    uint link_notification = 0;
    QString offered_link;
};
