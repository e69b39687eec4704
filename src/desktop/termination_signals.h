#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <functional>

class QSocketNotifier;

// Ends the program on SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C in a terminal) as closing
// its window does: on_signal runs on the thread that made this object (it closes the window), and
// every event loop that runs then ends, that of an open box or dialog included. A start that is
// still setting up asks received() before it goes on. From the first signal on the others are
// ignored, so that its clean-up (helpers ended, temporary files removed) always finishes, however
// quickly a logout sends the next. A signal that was ignored when the program started stays
// ignored. One object at a time; what handled the signals before comes back when it goes, unless
// a signal came.
class TerminationSignals : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    explicit TerminationSignals(std::function<void()> on_signal = {});
    ~TerminationSignals() override;

    // Whether a signal came: the program is ending.
    bool received() const { return came; }

private:
    void take_signal();
    void restore();

    std::function<void()> on_signal;
    QSocketNotifier* notifier = nullptr;
    std::array<struct sigaction, 3> previous{};
    std::array<bool, 3> handled{};
    bool came = false;
};
