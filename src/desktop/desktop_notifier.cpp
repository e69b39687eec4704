/*
 * Sends desktop notifications as asynchronous D-Bus calls and turns the user's choice of their
 * action back into Qt signals. The first notify() asks the service what it can do and sends from
 * the reply's handler; once that answer is held in capabilities, notify() goes straight to send().
 * send() files an offer under the id the service returned, and action_invoked() finds the link
 * again by that id. The replies come through the event loop, so nothing is shown or offered until
 * it runs.
 */
#include "desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString NOTIFY_SERVICE = u"org.freedesktop.Notifications"_s;
const QString NOTIFY_PATH = u"/org/freedesktop/Notifications"_s;
const QString NOTIFY_INTERFACE = u"org.freedesktop.Notifications"_s;
// The program's name as its window, menu entry and AppStream data give it, and its icon's.
const QString APP_NAME = u"Korvelo Linux Client"_s;
const QString ICON = u"korvelo_gui"_s;
// These keys go out with the notification and come back in ActionInvoked, where action_invoked()
// compares them; the labels beside them are only shown.
const QString COPY_LINK = u"copy-link"_s;
const QString OPEN_LINK = u"open-link"_s;
// Notifications whose action still does what it says: older ones have long left the screen.
constexpr qsizetype OFFERS_KEPT = 8;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(NOTIFY_SERVICE, NOTIFY_PATH, NOTIFY_INTERFACE, method);
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString& summary, const QString& body, const QString& link,
                             LinkAction action) {
    // The bus is only reached for the first notification: a window that never notifies never
    // starts a notification service.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    if (capabilities) {
        send(summary, body, link, action);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call(u"GetCapabilities"_s)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, link, action](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QStringList> reply = *finished;
                // The notification is dropped and capabilities stays empty, so the next notify()
                // asks again.
                if (reply.isError())
                    return;
                capabilities = Capabilities{reply.value().contains(u"body-markup"_s),
                                            reply.value().contains(u"actions"_s)};
                if (capabilities->actions)
                    QDBusConnection::sessionBus().connect(
                        NOTIFY_SERVICE, NOTIFY_PATH, NOTIFY_INTERFACE, u"ActionInvoked"_s, this,
                        SLOT(action_invoked(uint, QString)));
                send(summary, body, link, action);
            });
}

// Needs capabilities to be set: it is dereferenced here without a check.
void DesktopNotifier::send(const QString& summary, const QString& body, const QString& link,
                           LinkAction action) {
    // A flat list of key and label in turn, for example "copy-link", "Link kopieren"; an empty
    // list means no button.
    QStringList actions;
    if (capabilities->actions && !link.isEmpty()) {
        if (action == LinkAction::Copy)
            actions << COPY_LINK << u"Link kopieren"_s;
        else
            actions << OPEN_LINK << u"Im Browser öffnen"_s;
    }
    // Notify takes its arguments by position and exact type: the unsigned 0 replaces no earlier
    // notification, the signed -1 leaves the display time to the service. A service that reads
    // markup gets "a<b" as "a&lt;b"; another would show the escape itself.
    QDBusMessage message = call(u"Notify"_s);
    // The desktop entry named in the hints leads a service that reads it to the same icon.
    message << APP_NAME << 0u << ICON << summary
            << (capabilities->body_markup ? body.toHtmlEscaped() : body) << actions
            << QVariantMap{{u"desktop-entry"_s, u"korvelo_gui"_s}} << -1;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, link, action, offered = !actions.isEmpty()](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> id = *finished;
                // Valid ids are above zero, so 0 names nothing that could be acted on.
                if (id.isError() || !offered || id.value() == 0)
                    return;
                // A restarted service may hand out the same id again; with the old offer left in,
                // one choice would also act on the old link.
                offers.removeIf([&id](const Offer& offer) { return offer.id == id.value(); });
                offers << Offer{id.value(), link, action};
                // The list is in order of arrival: a ninth offer pushes out the first.
                if (offers.size() > OFFERS_KEPT)
                    offers.removeFirst();
            });
}

// The service reports choices on other programs' notifications too; an id without an offer here is
// passed over. The key must also fit the offer's own action before a signal goes out.
void DesktopNotifier::action_invoked(uint id, const QString& action) {
    for (const Offer& offer : offers) {
        if (offer.id != id)
            continue;
        if (action == COPY_LINK && offer.action == LinkAction::Copy)
            Q_EMIT copy_link_requested(offer.link);
        else if (action == OPEN_LINK && offer.action == LinkAction::Open)
            Q_EMIT open_link_requested(offer.link);
    }
}

#include "moc_desktop_notifier.cpp"
