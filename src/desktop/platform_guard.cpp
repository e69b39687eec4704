/*
 * Collects Qt's log lines while the guard lives and replays them at its end, or ends the process
 * at the first fatal one. The message handler is a plain function, so guard and handler share the
 * two variables below.
 */
#include "platform_guard.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

struct HeldLine {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QString failure_message;
QList<HeldLine> held;

void watch(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(failure_message.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        // The toolkit is half made: nothing of it may run its clean-up.
        std::_Exit(1);
    }
    // The category is copied because the context is only good during this call.
    held.push_back({type, QByteArray(context.category), text});
}

} // namespace

PlatformGuard::PlatformGuard(QString message) {
    failure_message = std::move(message);
    held.clear();
    previous = qInstallMessageHandler(watch);
}

PlatformGuard::~PlatformGuard() {
    // The earlier handler must be back first, or the replayed lines would land in held again.
    qInstallMessageHandler(previous);
    for (const HeldLine& line : std::exchange(held, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, line.category.constData());
        qt_message_output(line.type, context, line.text);
    }
}
