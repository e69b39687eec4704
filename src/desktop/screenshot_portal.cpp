/*
 * Takes a screenshot through the portal's two-step protocol: the method call only yields a request
 * object, and the result follows as that object's Response signal. request() marks the request
 * open, listens on the expected object path and then sends the call. A response, an error reply or
 * the end of the service closes it through finish(), and one signal tells the outcome. finish()
 * comes before the signal, so a slot may start the next request at once.
 */
#include "screenshot_portal.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QUrl>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString PORTAL_SERVICE = u"org.freedesktop.portal.Desktop"_s;
const QString PORTAL_PATH = u"/org/freedesktop/portal/desktop"_s;
const QString SCREENSHOT_INTERFACE = u"org.freedesktop.portal.Screenshot"_s;
const QString REQUEST_INTERFACE = u"org.freedesktop.portal.Request"_s;

// The errors that say that nobody serves the interface, as against a portal that failed.
bool no_portal(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::Disconnected:
        return true;
    default:
        // Failures of the bus to start a service, such as
        // org.freedesktop.DBus.Error.Spawn.ChildExited, have no type of their own in QDBusError
        // and are told by their name.
        return error.name().startsWith(u"org.freedesktop.DBus.Error.Spawn"_s);
    }
}

} // namespace

QString no_screenshot_text() {
    return u"Kein Bildschirmfoto möglich: Unter Wayland nimmt nur das Bildschirmfoto-Portal der "
           u"Arbeitsfläche (org.freedesktop.portal.Screenshot, etwa aus xdg-desktop-portal-gnome "
           u"oder xdg-desktop-portal-kde) ein Bildschirmfoto auf, und es antwortet nicht auf dem "
           u"Sitzungsbus. Bitte das Portal der Arbeitsfläche installieren oder das Bild mit einem "
           u"anderen Programm aufnehmen und „korvelo_gui --clipboard“ verwenden."_s;
}

ScreenshotPortal::ScreenshotPortal(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , bus(bus) {}

ScreenshotPortal::~ScreenshotPortal() {
    if (!open)
        return;
    bus.send(QDBusMessage::createMethodCall(PORTAL_SERVICE, request_path, REQUEST_INTERFACE,
                                            u"Close"_s));
    stop_listening();
}

bool ScreenshotPortal::answers(const QDBusConnection& bus, int timeout_ms) {
    if (!bus.isConnected())
        return false;
    // Reading a property shows no chooser to the user. An error reply and a timeout both come back
    // as an error message and so count as no answer.
    QDBusMessage get = QDBusMessage::createMethodCall(
        PORTAL_SERVICE, PORTAL_PATH, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << SCREENSHOT_INTERFACE << u"version"_s;
    return bus.call(get, QDBus::BlockWithGui, timeout_ms).type() == QDBusMessage::ReplyMessage;
}

bool ScreenshotPortal::request() {
    if (open)
        return false;
    open = true;
    if (!bus.isConnected()) {
        // Queued, so that the signal comes after request() has returned, as with a real answer;
        // open stays set until then and a second request is refused.
        QMetaObject::invokeMethod(
            this, [this] { finish(), Q_EMIT unavailable(); }, Qt::QueuedConnection);
        return true;
    }
    // The portal names the request object after this connection and the token: listening
    // before the call, no answer can come before the listener.
    const QString token = u"korvelo_%1_%2"_s.arg(::getpid()).arg(++serial);
    // The portal's rule for the path: the unique name ":1.42" loses its colon and becomes "1_42",
    // so process 4711's first request is expected at .../request/1_42/korvelo_4711_1.
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    listen(u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(sender, token));

    // Made once and kept for later requests, hence the check of open in its slot: the portal may
    // also go while nothing is asked of it.
    if (watcher == nullptr) {
        // A portal that ends before it answered will never answer.
        watcher = new QDBusServiceWatcher(PORTAL_SERVICE, bus,
                                          QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            if (!open)
                return;
            finish();
            Q_EMIT failed(u"Das Bildschirmfoto-Portal hat sich beendet, ohne zu antworten."_s);
        });
    }

    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH,
                                                       SCREENSHOT_INTERFACE, u"Screenshot"_s);
    // The empty string names no parent window. The token must be the one in the path listened to
    // above, and "interactive" lets the user choose what is taken.
    call << QString() << QVariantMap{{u"handle_token"_s, token}, {u"interactive"_s, true}};
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, expected = serial](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                // The Response may overtake this reply, and a new request may have begun since.
                // The serial captured at the call keeps a late reply from ending or redirecting
                // the newer request.
                if (!open || expected != serial)
                    return;
                if (reply.isError()) {
                    const bool missing = no_portal(reply.error());
                    const QString message = reply.error().message();
                    finish();
                    if (missing)
                        Q_EMIT unavailable();
                    else
                        Q_EMIT failed(u"Das Bildschirmfoto-Portal meldet einen Fehler: "_s +
                                      message);
                    return;
                }
                // Portals before version 0.9 chose the object's name themselves.
                if (reply.value().path() != request_path) {
                    // In this order, because listen() overwrites request_path, which is needed to
                    // drop the old subscription.
                    stop_listening();
                    listen(reply.value().path());
                }
            });
    return true;
}

// Keeps the path as well, since stop_listening() and the destructor's Close need the same one.
void ScreenshotPortal::listen(const QString& path) {
    request_path = path;
    bus.connect(PORTAL_SERVICE, path, REQUEST_INTERFACE, u"Response"_s, this,
                SLOT(on_response(uint, QVariantMap)));
}

void ScreenshotPortal::stop_listening() {
    // Empty when the request never got as far as listening, as without a bus connection; finish()
    // can then still be called.
    if (request_path.isEmpty())
        return;
    bus.disconnect(PORTAL_SERVICE, request_path, REQUEST_INTERFACE, u"Response"_s, this,
                   SLOT(on_response(uint, QVariantMap)));
    request_path.clear();
}

void ScreenshotPortal::finish() {
    stop_listening();
    open = false;
}

// The portal answers 0 for success, 1 for a cancel by the user and other values for a request that
// ended otherwise.
void ScreenshotPortal::on_response(uint response, const QVariantMap& results) {
    if (!open)
        return;
    finish();
    if (response == 1) {
        Q_EMIT cancelled();
        return;
    }
    if (response != 0) {
        Q_EMIT failed(u"Das Bildschirmfoto-Portal konnte kein Bildschirmfoto aufnehmen."_s);
        return;
    }
    const QString uri = results.value(u"uri"_s).toString();
    const QUrl url(uri, QUrl::StrictMode);
    const QString host = url.host();
    if (!url.isValid() || !url.isLocalFile() ||
        !(host.isEmpty() || host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) ||
        url.toLocalFile().isEmpty()) {
        Q_EMIT failed(u"Das Bildschirmfoto-Portal gab keine lokale Datei zurück: "_s + uri);
        return;
    }
    Q_EMIT taken(QFile::encodeName(url.toLocalFile()));
}

#include "moc_screenshot_portal.cpp"
