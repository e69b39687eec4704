/*
 * Talks to the session bus in asynchronous calls whose answers arrive in watchers. Nothing is sent
 * before the service has told what it can do: notify() asks, keeps the answer in capabilities and
 * hands its arguments to send(), which later notifications reach directly. send() stores the id
 * that the service returns together with the link, and action_invoked() checks incoming signals
 * against that pair before the link is handed out.
 */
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
// The program's name as its window, menu entry and AppStream data give it, and its icon's.
const QString APP_NAME = u"Korvelo Linux Client"_s;
const QString ICON = u"korvelo_gui"_s;
const QString COPY_LINK = u"copy-link"_s;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString& summary, const QString& body, const QString& link) {
    // The bus is only reached for the first notification: a window that never notifies never
    // starts a notification service.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    if (capabilities) {
        send(summary, body, link);
        return;
    }
    // The watcher is a child of this object, so an answer that comes after its destruction runs
    // nothing. The texts are captured by value, as the caller's strings may be gone by then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call(u"GetCapabilities"_s)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, link](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QStringList> reply = *finished;
                // capabilities stays unset on an error: this notification is dropped and the next
                // one asks again.
                if (reply.isError())
                    return;
                capabilities = Capabilities{reply.value().contains(u"body-markup"_s),
                                            reply.value().contains(u"actions"_s)};
                if (capabilities->actions)
                    QDBusConnection::sessionBus().connect(SERVICE, PATH, INTERFACE,
                                                          u"ActionInvoked"_s, this,
                                                          SLOT(action_invoked(uint, QString)));
                send(summary, body, link);
            });
}

void DesktopNotifier::send(const QString& summary, const QString& body, const QString& link) {
    QStringList actions;
    // The list alternates key and label; the key is what ActionInvoked sends back.
    if (capabilities->actions && !link.isEmpty())
        actions << COPY_LINK << u"Link kopieren"_s;
    // Position and type of the arguments are fixed by the interface: 0u, unsigned, replaces no
    // earlier notification, and -1 leaves the display time to the service.
    QDBusMessage message = call(u"Notify"_s);
    // The desktop entry named in the hints leads a service that reads it to the same icon.
    message << APP_NAME << 0u << ICON << summary
            << (capabilities->body_markup ? body.toHtmlEscaped() : body) << actions
            << QVariantMap{{u"desktop-entry"_s, u"korvelo_gui"_s}} << -1;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, link, offers = !actions.isEmpty()](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> id = *finished;
                // A notification without the action leaves the stored pair alone, so the button of
                // an earlier one keeps working.
                if (id.isError() || !offers)
                    return;
                link_notification = id.value();
                offered_link = link;
            });
}

void DesktopNotifier::action_invoked(uint id, const QString& action) {
    // The signal may concern another program's notification, hence the comparison of ids; 0 stands
    // for none stored yet.
    if (action == COPY_LINK && id != 0 && id == link_notification)
        Q_EMIT copy_link_requested(offered_link);
}

#include "moc_desktop_notifier.cpp"
