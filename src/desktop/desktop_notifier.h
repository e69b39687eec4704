#pragma once

#include <QList>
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

    // What a notification's one action does with its link.
    enum class LinkAction { Copy, Open };

    // Sends the notification without waiting for the service. The body is plain text. Where the
    // service shows actions, one copies link ("Link kopieren") or opens it in the browser ("Im
    // Browser öffnen"), when there is one.
    void notify(const QString& summary, const QString& body, const QString& link = {},
                LinkAction action = LinkAction::Copy);

Q_SIGNALS:
    // The user chose "Link kopieren" on one of the recent notifications.
    void copy_link_requested(const QString& link);
    // The user chose "Im Browser öffnen" on one of the recent notifications.
    void open_link_requested(const QString& link);

private Q_SLOTS:
    // The service's ActionInvoked signal; D-Bus signals reach a slot by its name only.
    void action_invoked(uint id, const QString& action);

private:
    struct Capabilities {
        bool body_markup = false;
        bool actions = false;
    };
    struct Offer {
        uint id = 0;
        QString link;
        LinkAction action = LinkAction::Copy;
    };
    void send(const QString& summary, const QString& body, const QString& link, LinkAction action);

    // What the service can do; unknown until it has been asked once.
    std::optional<Capabilities> capabilities;
    // The latest notifications that offer an action, by the id the service gave them.
    QList<Offer> offers;
};
