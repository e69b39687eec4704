/*
 * Decides in steps, cheapest first, whether a running window can take this start's job: the
 * command line is checked before a bus connection is opened, and the bus name before the window is
 * asked.
 */
#include "hand_over_door.h"

#include "desktop/window_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

using namespace Qt::Literals::StringLiterals;

HandOver hand_over_before_display(const CommandLine& command, const QString& config_dir,
                                  char* program) {
    if (command.capture == CommandLine::Capture::Screenshot ||
        (command.capture == CommandLine::Capture::None && command.files.isEmpty()))
        return HandOver::NoWindow;
    // QCoreApplication keeps references to argc and argv, so both are declared outside its block
    // and outlive it.
    int argc = 1;
    char* argv[] = {program, nullptr};
    HandOver result = HandOver::NoWindow;
    {
        const QCoreApplication app(argc, argv);
        // A connection of its own, closed before the window's QApplication opens the session
        // bus's shared one.
        const QString connection = u"korvelo_gui hand-over"_s;
        {
            const QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
            WindowService service(config_dir, bus);
            // interface() is null without a connection, and a failed name query yields false; both
            // leave the result at NoWindow.
            if (bus.isConnected() && bus.interface() != nullptr &&
                bus.interface()->isServiceRegistered(WindowService::bus_name(config_dir)).value())
                result = service.hand_over(command.files, capture_name(command.capture))
                             ? HandOver::Taken
                             : HandOver::NoAnswer;
        }
        // The connection closes only when no QDBusConnection object refers to it, so the inner
        // block ends bus and service first.
        QDBusConnection::disconnectFromBus(connection);
    }
    return result;
}

QString capture_name(CommandLine::Capture capture) {
    switch (capture) {
    case CommandLine::Capture::Screenshot:
        return u"screenshot"_s;
    case CommandLine::Capture::Clipboard:
        return u"clipboard"_s;
    case CommandLine::Capture::None:
        break;
    }
    return {};
}
