/*
 * Puts a notification service and a screenshot portal on the session bus for tests. The
 * constructors export an object and then claim its well-known name; the exported slots record what
 * callers send and answer from public fields that the test sets beforehand. What a desktop would
 * send later, a chosen action or the outcome of a screenshot, leaves as a signal on the same
 * connection.
 */
#include "support/desktop_stand_ins.h"

#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString NOTIFICATIONS = u"org.freedesktop.Notifications"_s;
const QString NOTIFICATIONS_PATH = u"/org/freedesktop/Notifications"_s;
const QString PORTAL = u"org.freedesktop.portal.Desktop"_s;
const QString PORTAL_PATH = u"/org/freedesktop/portal/desktop"_s;

} // namespace

QStringList NotificationService::GetCapabilities() {
    calls << u"GetCapabilities"_s;
    QStringList capabilities{u"body"_s};
    if (markup)
        capabilities << u"body-markup"_s;
    if (actions)
        capabilities << u"actions"_s;
    return capabilities;
}

uint NotificationService::Notify(const QString& app_name, uint /*replaces_id*/,
                                 const QString& app_icon, const QString& summary,
                                 const QString& body, const QStringList& actions,
                                 const QVariantMap& hints, int expire_timeout) {
    calls << u"Notify"_s;
    // Here actions is the caller's list; the parameter hides the flag of the same name that
    // GetCapabilities() reads.
    notifications << Notification{app_name, app_icon, actions,       summary,
                                  body,     hints,    expire_timeout};
    // The count after appending serves as the id, so the first notification gets 1 and
    // notification id sits at index id - 1. A call that names an id to replace is recorded as a
    // new one too.
    return uint(notifications.size());
}

QString NotificationService::GetServerInformation() {
    calls << u"GetServerInformation"_s;
    return u"Stand-in"_s;
}

NotificationStandIn::NotificationStandIn()
    : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"notification stand-in"_s)) {
    // The object goes first, so a client that sees the name appear can call it at once. A name
    // that is already taken ends the test program here.
    if (!bus.registerObject(NOTIFICATIONS_PATH, &service, QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(NOTIFICATIONS))
        qFatal("the stand-in notification service could not be registered");
}

NotificationStandIn::~NotificationStandIn() {
    bus.unregisterService(NOTIFICATIONS);
    bus.unregisterObject(NOTIFICATIONS_PATH);
    QDBusConnection::disconnectFromBus(u"notification stand-in"_s);
}

// The id is sent as given and not compared with the recorded notifications.
void NotificationStandIn::invoke(uint id, const QString& action) {
    QDBusMessage signal =
        QDBusMessage::createSignal(NOTIFICATIONS_PATH, NOTIFICATIONS, u"ActionInvoked"_s);
    signal << id << action;
    bus.send(signal);
}

ScreenshotPortalStandIn::ScreenshotPortalStandIn()
    : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"portal stand-in"_s)) {
    if (!bus.registerObject(PORTAL_PATH, this,
                            QDBusConnection::ExportScriptableSlots |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(PORTAL))
        qFatal("the stand-in screenshot portal could not be registered");
}

ScreenshotPortalStandIn::~ScreenshotPortalStandIn() {
    // Through end(), so that a test which has already ended the portal does not release the name
    // twice.
    end();
    bus.unregisterObject(PORTAL_PATH);
    QDBusConnection::disconnectFromBus(u"portal stand-in"_s);
}

void ScreenshotPortalStandIn::end() {
    // The first call alone releases the name; the object stays exported until the destructor.
    if (!std::exchange(ended, true))
        bus.unregisterService(PORTAL);
}

QDBusObjectPath ScreenshotPortalStandIn::Screenshot(const QString& /*parent_window*/,
                                                    const QVariantMap& options,
                                                    const QDBusMessage& message) {
    requests << options;
    // A sender ":1.42" becomes "1_42", so with the token "t" the request path ends in "1_42/t".
    // The client can work this path out itself and listen for the signal before it calls.
    QString sender = message.service().mid(1);
    sender.replace(u'.', u'_');
    const QString path = u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(
        sender, options.value(u"handle_token"_s).toString());
    // With Never the caller still gets a request path, but no Response follows on it.
    if (answer != Answer::Never) {
        const uint response = answer == Answer::File ? 0 : answer == Answer::Cancel ? 1 : 2;
        QVariantMap results;
        if (answer == Answer::File)
            results.insert(u"uri"_s, uri);
        // After the method's answer, as the portal sends it once the user is done.
        QTimer::singleShot(0, this, [this, path, response, results] {
            QDBusMessage signal = QDBusMessage::createSignal(
                path, u"org.freedesktop.portal.Request"_s, u"Response"_s);
            signal << response << results;
            bus.send(signal);
        });
    }
    return QDBusObjectPath(path);
}
