#include "window_service.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString OBJECT_PATH = u"/de/korvelo/korvelo_gui/Window"_s;
const QString INTERFACE = u"de.korvelo.korvelo_gui.Window"_s;

// A window answers Open at once, whatever it is doing: one that has not answered by then is
// stopped or hangs, and this start opens its own.
constexpr int HAND_OVER_TIMEOUT_MS = 2000;
constexpr int ANSWER_ALLOWANCE_MS = 250;

const QString CAPTURE_SCREENSHOT = u"screenshot"_s;
const QString CAPTURE_CLIPBOARD = u"clipboard"_s;

// The folder as the file system resolves it: its links followed, as far as it exists.
QString resolved(const QString& dir) {
    QString rest;
    QString existing = QDir::cleanPath(dir);
    while (!QFileInfo::exists(existing) && existing != u"/"_s && !existing.isEmpty()) {
        rest = u'/' + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? existing : canonical) + rest);
}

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
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(resolved(config_dir)),
                                                       QCryptographicHash::Sha256);
    return u"de.korvelo.korvelo_gui.Config"_s + QString::fromLatin1(digest.toHex().left(16));
}

bool WindowService::pass_to_running_window(const QList<QByteArray>& files, const QString& capture) {
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(name).value())
        return false;
    return hand_over(files, capture);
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

bool WindowService::hand_over(const QList<QByteArray>& files, const QString& capture) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        name, OBJECT_PATH, INTERFACE, capture.isEmpty() ? u"OpenBefore"_s : u"CaptureBefore"_s);
    call << QVariant::fromValue(files);
    if (!capture.isEmpty())
        call << capture;
    // The window must have taken them a little before this start stops waiting: its answer
    // travels too.
    call << QDateTime::currentMSecsSinceEpoch() + HAND_OVER_TIMEOUT_MS - ANSWER_ALLOWANCE_MS;
    // Only the window's answer says that it took the files: a name whose owner is stopped, or is
    // not this program's window at all, never answers.
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, HAND_OVER_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    return capture.isEmpty() || reply.arguments().value(0).toUInt() == 1;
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
    for (const Request& request : std::exchange(waiting, {}))
        emit_request(request);
}

void WindowService::emit_request(const Request& request) {
    // After the answer: what the window does with the files (a box that waits for the user)
    // never holds up the caller, nor the next call.
    QMetaObject::invokeMethod(
        this,
        [this, request] {
            if (!request.refused.isEmpty())
                Q_EMIT paths_refused(request.refused);
            if (!request.files.isEmpty() || request.capture.isEmpty())
                Q_EMIT open_requested(request.files);
            if (request.capture == CAPTURE_SCREENSHOT)
                Q_EMIT screenshot_requested();
            else if (request.capture == CAPTURE_CLIPBOARD)
                Q_EMIT clipboard_requested();
        },
        Qt::QueuedConnection);
}

uint WindowService::OpenBefore(const QList<QByteArray>& files, qint64 deadline) {
    if (QDateTime::currentMSecsSinceEpoch() > deadline)
        return 0;
    return Open(files);
}

uint WindowService::CaptureBefore(const QList<QByteArray>& files, const QString& capture,
                                  qint64 deadline) {
    if (QDateTime::currentMSecsSinceEpoch() > deadline ||
        (capture != CAPTURE_SCREENSHOT && capture != CAPTURE_CLIPBOARD))
        return 0;
    take(files, capture);
    return 1;
}

uint WindowService::Open(const QList<QByteArray>& files) {
    return take(files, {});
}

uint WindowService::take(const QList<QByteArray>& files, const QString& capture) {
    Request request;
    request.capture = capture;
    for (QByteArray path : files) {
        if (path.endsWith('\0'))
            path.chop(1);
        const QString shown = QFile::decodeName(QByteArray(path).replace('\0', "\\0"));
        if (path.contains('\0'))
            request.refused << u"Ein Dateiname kann kein Nullbyte enthalten: %1"_s.arg(shown);
        else if (!path.startsWith('/'))
            request.refused << u"Nur absolute Pfade werden angenommen: %1"_s.arg(shown);
        else
            request.files << path;
    }
    const uint taken = uint(request.files.size());
    if (delivering)
        emit_request(request);
    else
        waiting << std::move(request);
    return taken;
}

#include "moc_window_service.cpp"
