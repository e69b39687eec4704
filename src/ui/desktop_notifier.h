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

    // Sends the notification without waiting for the service. The body is plain text.
    void notify(const QString& summary, const QString& body);

private:
    void send(const QString& summary, const QString& body);

    // Whether the service reads bodies as markup, in which "&" and "<" must be escaped; unknown
    // until it has been asked once.
    std::optional<bool> body_markup;
};
