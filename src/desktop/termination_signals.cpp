#include "termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> SIGNALS{SIGTERM, SIGINT, SIGHUP};

// The handler may only do what is safe at any point of any thread: it wakes the event loop
// through this socket, and the object's thread does the rest.
int wake_fds[2] = {-1, -1};

void on_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fds[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> on_signal)
    : on_signal(std::move(on_signal)) {
    // Without the socket the signals keep their default: they end the program as before.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, wake_fds) != 0)
        return;
    notifier = new QSocketNotifier(wake_fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::take_signal);

    struct sigaction action {};
    action.sa_handler = ::on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
        if (::sigaction(SIGNALS[i], nullptr, &previous[i]) != 0 ||
            previous[i].sa_handler == SIG_IGN)
            continue;
        handled[i] = ::sigaction(SIGNALS[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    // After a signal the program is ending: the later ones stay ignored to its last step.
    if (!came)
        restore();
    if (wake_fds[0] < 0)
        return;
    delete notifier;
    ::close(wake_fds[0]);
    ::close(wake_fds[1]);
    wake_fds[0] = wake_fds[1] = -1;
}

void TerminationSignals::restore() {
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
        if (handled[i])
            ::sigaction(SIGNALS[i], &previous[i], nullptr);
        handled[i] = false;
    }
}

void TerminationSignals::take_signal() {
    char bytes[16];
    while (::read(wake_fds[0], bytes, sizeof bytes) > 0) {
    }
    if (came)
        return;
    came = true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
        if (handled[i])
            ::sigaction(SIGNALS[i], &ignore, nullptr);
    }
    if (on_signal)
        on_signal();
    // Ends every event loop that runs, that of a box or dialog of the start too, before the
    // program's own loop runs (where quit() would do nothing).
    QCoreApplication::exit(0);
}

#include "moc_termination_signals.cpp"
