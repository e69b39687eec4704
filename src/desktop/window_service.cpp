#include "window_service.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFile>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString OBJECT_PATH = u"/de/korvelo/korvelo_gui/Window"_s;
const QString INTERFACE = u"de.korvelo.korvelo_gui.Window"_s;

// A window that is busy with a request to the service (up to a minute) answers late, but the
// files wait for it in its queue: the later start need not wait as long.
constexpr int HAND_OVER_TIMEOUT_MS = 1500;

// The window that held the name may end while a later start reaches for it: that start then
// claims the name itself.
constexpr int HAND_OVER_ATTEMPTS = 3;

} // namespace

WindowService::WindowService(const QString& config_dir, const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , bus(bus)
    , name(bus_name(config_dir)) {
    // Paths travel as bytes ("aay"), as the file system has them.
    qDBusRegisterMetaType<QList<QByteArray>>();
}

WindowService::~WindowService() {
    release();
}

QString WindowService::bus_name(const QString& config_dir) {
    // A name element may not start with a digit and holds no "/": the folder goes in as a digest.
    const QByteArray digest = QCryptographicHash::hash(
        QFile::encodeName(QDir::cleanPath(config_dir)), QCryptographicHash::Sha256);
    return u"de.korvelo.korvelo_gui.Config"_s + QString::fromLatin1(digest.toHex().left(16));
}

bool WindowService::pass_to_running_window(const QList<QByteArray>& files) {
    for (int attempt = 0; attempt < HAND_OVER_ATTEMPTS; ++attempt) {
        if (claim() != Claim::Taken)
            return false;
        if (hand_over(files))
            return true;
    }
    return false;
}

WindowService::Claim WindowService::claim() {
    if (owner)
        return Claim::Owner;
    if (!bus.isConnected() || bus.interface() == nullptr)
        return Claim::NoBus;
    // The object is there before the name, so that whoever sees the name finds the method.
    if (!bus.registerObject(OBJECT_PATH, this, QDBusConnection::ExportScriptableSlots))
        return Claim::NoBus;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        owner = true;
        return Claim::Owner;
    }
    bus.unregisterObject(OBJECT_PATH);
    return reply.isValid() ? Claim::Taken : Claim::NoBus;
}

bool WindowService::hand_over(const QList<QByteArray>& files) {
    QDBusMessage call = QDBusMessage::createMethodCall(name, OBJECT_PATH, INTERFACE, u"Open"_s);
    call << QVariant::fromValue(files);
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, HAND_OVER_TIMEOUT_MS);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // No answer: a window that is busy still has the files in its queue and still holds the name;
    // one that ended meanwhile has neither.
    return reply.errorName() == u"org.freedesktop.DBus.Error.NoReply"_s &&
           bus.interface()->isServiceRegistered(name).value();
}

void WindowService::release() {
    if (!owner)
        return;
    owner = false;
    bus.interface()->unregisterService(name);
    bus.unregisterObject(OBJECT_PATH);
}

void WindowService::deliver() {
    delivering = true;
    if (std::exchange(request_waiting, false))
        Q_EMIT open_requested(std::exchange(waiting_files, {}));
}

void WindowService::Open(const QList<QByteArray>& files) {
    if (delivering) {
        Q_EMIT open_requested(files);
        return;
    }
    request_waiting = true;
    waiting_files += files;
}
