#include "desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString SERVICE = u"org.freedesktop.Notifications"_s;
const QString PATH = u"/org/freedesktop/Notifications"_s;
const QString INTERFACE = u"org.freedesktop.Notifications"_s;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
    // The bus is only reached for the first notification: a window that never notifies never
    // starts a notification service.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    if (body_markup) {
        send(summary, body);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call(u"GetCapabilities"_s)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QStringList> capabilities = *finished;
                if (capabilities.isError())
                    return;
                body_markup = capabilities.value().contains(u"body-markup"_s);
                send(summary, body);
            });
}

void DesktopNotifier::send(const QString& summary, const QString& body) {
    QDBusMessage message = call(u"Notify"_s);
    // No icon of its own: the desktop entry named in the hints leads the service to the program's.
    message << u"Korvelo"_s << 0u << QString() << summary
            << (*body_markup ? body.toHtmlEscaped() : body) << QStringList()
            << QVariantMap{{u"desktop-entry"_s, u"korvelo_gui"_s}} << -1;
    QDBusConnection::sessionBus().asyncCall(message);
}
