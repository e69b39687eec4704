#pragma once

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;
class QWidget;

// Ends the program on SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C in a terminal) as closing
// its window does: the window closes and the event loop ends, so that the window's destruction
// stops the running round and removes what it made, with no helper left running. A second signal
// while that goes on ends the program at once. A signal that was ignored when the program started
// (SIGHUP under nohup) stays ignored. One object at a time; what handled the signals before comes
// back when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    explicit TerminationSignals(QWidget& window);
    ~TerminationSignals() override;

private:
    void received();
    void restore();

    QWidget& window;
    QSocketNotifier* notifier = nullptr;
    std::array<struct sigaction, 3> previous{};
    std::array<bool, 3> handled{};
};
