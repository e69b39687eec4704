#include "waiting_helper.h"

#include "helper/helper_program.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

struct WaitingHelper::Process {
    Process(std::string program, StartedChild child, int socket)
        : program(std::move(program))
        , pid(child.pid)
        , error_output(child.error_output)
        , socket(socket) {}
    Process(Process&& other) noexcept
        : program(std::move(other.program))
        , pid(std::exchange(other.pid, -1))
        , error_output(std::exchange(other.error_output, -1))
        , socket(std::exchange(other.socket, -1)) {}
    Process& operator=(Process&&) = delete;
    // Ends and reaps the helper unless it was handed on.
    ~Process() {
        if (socket >= 0)
            ::close(socket);
        if (error_output >= 0)
            ::close(error_output);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Whether it has ended; a helper that has is reaped here.
    bool ended() {
        const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
        if (result == 0)
            return false;
        if (result == pid)
            pid = -1;
        return true;
    }

    // The helper, to be waited for by wait_for_child: this object lets go of it.
    StartedChild hand_on() {
        if (socket >= 0)
            ::close(std::exchange(socket, -1));
        return {std::exchange(pid, -1), std::exchange(error_output, -1)};
    }

    std::string program;
    pid_t pid;
    int error_output;
    int socket;
};

namespace {

// How long a helper may take to say that it waits: a helper still starting says so once it has
// loaded its libraries and confined itself.
constexpr int START_MILLISECONDS = 10'000;
// How long a helper that waits may take to take its job: microseconds when it is well. One that
// is stopped or hangs is replaced after this, not after its start's allowance.
constexpr int TAKE_MILLISECONDS = 300;

// Waits up to milliseconds for the helper's byte on the socket and tells whether it was expected.
// The wait ends with the stop, whose callback has killed the helper.
bool answered(const WaitingHelper::Process& helper, char expected, int milliseconds) {
    pollfd answer_fd{helper.socket, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&answer_fd, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    char answer = 0;
    return ready > 0 && ::read(helper.socket, &answer, 1) == 1 && answer == expected;
}

// Waits until the helper waits, sends the job in one message and waits for the answer that the
// helper has it. A stop request ends the helper, and with it the wait.
bool hand_over(WaitingHelper::Process& helper, const std::string& text,
               const std::vector<int>& descriptors, std::stop_token stop) {
    std::atomic<bool> stopped = false;
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    const pid_t pid = helper.pid;
    on_stop.emplace(stop, [&] {
        stopped = true;
        ::kill(pid, SIGKILL);
    });
    if (!answered(helper, helper::HELPER_WAITING, START_MILLISECONDS) || stopped)
        return false;

    iovec part{const_cast<char*>(text.data()), text.size()};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    ssize_t sent = 0;
    do {
        sent = ::sendmsg(helper.socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(text.size()))
        return false;
    const bool taken = answered(helper, helper::JOB_TAKEN, TAKE_MILLISECONDS);
    on_stop.reset();
    return taken && !stopped;
}

} // namespace

struct WaitingHelper::State {
    explicit State(Mode mode) : mode(mode) {}

    const Mode mode;
    std::mutex mutex;
    std::condition_variable wanted_or_ending;
    bool wanted = false;
    bool ending = false;
    // How many more helpers may start; below zero, any number.
    int starts_left = -1;
    std::optional<Process> waiting;
    // Starts the helpers: a child ends with the thread that started it (PR_SET_PDEATHSIG), and
    // this one lives as long as the process.
    std::thread starter;

    ConversionLimits limits() const {
        return mode == Mode::Thumbnails ? THUMBNAIL_LIMITS : ConversionLimits{};
    }
};

WaitingHelper& WaitingHelper::of(Mode mode) {
    static WaitingHelper webp(Mode::Webp);
    static WaitingHelper thumbnails(Mode::Thumbnails);
    return mode == Mode::Thumbnails ? thumbnails : webp;
}

WaitingHelper::WaitingHelper(Mode mode) : state(std::make_unique<State>(mode)) {}

WaitingHelper::~WaitingHelper() {
    {
        const std::lock_guard lock(state->mutex);
        state->ending = true;
    }
    state->wanted_or_ending.notify_all();
    if (state->starter.joinable())
        state->starter.join();
    state->waiting.reset();
}

void WaitingHelper::prepare() {
    const std::lock_guard lock(state->mutex);
    if (state->ending)
        return;
    // One of another program (tests name stand-ins) would never get a job.
    if (state->waiting && !state->waiting->ended() && state->waiting->program == converter_path())
        return;
    state->waiting.reset();
    state->wanted = true;
    if (!state->starter.joinable())
        state->starter = std::thread([this] { start_helpers(); });
    state->wanted_or_ending.notify_all();
}

void WaitingHelper::limit_starts(int count) {
    const std::lock_guard lock(state->mutex);
    state->starts_left = count;
}

void WaitingHelper::start_helpers() {
    const char* mode =
        state->mode == Mode::Thumbnails ? helper::WAIT_FOR_THUMBNAILS : helper::WAIT_FOR_WEBP;
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wanted_or_ending.wait(lock, [&] { return state->wanted || state->ending; });
        if (state->ending)
            return;
        state->wanted = false;
        if (state->waiting || state->starts_left == 0)
            continue;
        if (state->starts_left > 0)
            --state->starts_left;
        lock.unlock();
        std::optional<Process> started;
        const std::string program = converter_path();
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0) {
            try {
                const StartedChild child =
                    start_child({program, helper::OPTION_WAIT, mode}, state->limits(),
                                {.input = sockets[1], .waiting = true});
                started.emplace(program, child, sockets[0]);
            } catch (const std::exception&) {
                // A helper that cannot start is reported by the one a job then starts itself.
                ::close(sockets[0]);
            }
            ::close(sockets[1]);
        }
        lock.lock();
        if (started)
            state->waiting.emplace(std::move(*started));
    }
}

bool WaitingHelper::available(const ConversionLimits& limits) {
    const std::lock_guard lock(state->mutex);
    return state->waiting && limits == state->limits() &&
           state->waiting->program == converter_path();
}

std::optional<ChildOutcome> WaitingHelper::run(const std::vector<std::string>& arguments,
                                               const std::vector<int>& descriptors,
                                               const ConversionLimits& limits,
                                               std::stop_token stop) {
    std::string text;
    for (const std::string& argument : arguments)
        (text += argument) += '\0';
    if (text.size() > helper::MAX_JOB_BYTES || descriptors.size() > helper::MAX_JOB_DESCRIPTORS)
        return std::nullopt;
    std::optional<Process> taken;
    {
        const std::lock_guard lock(state->mutex);
        if (!state->waiting || limits != state->limits())
            return std::nullopt;
        taken.emplace(std::move(*state->waiting));
        state->waiting.reset();
    }
    if (taken->program != converter_path() || !hand_over(*taken, text, descriptors, stop)) {
        taken.reset();
        prepare();
        if (!stop.stop_requested())
            return std::nullopt;
        ChildOutcome outcome;
        outcome.stopped = true;
        return outcome;
    }
    ChildOutcome outcome = wait_for_child(taken->hand_on(), limits, stop);
    // The next one starts once this one has ended: started beside it, it took the processor from
    // the conversion, whose photo of 16 megapixels then took a third longer on two cores.
    prepare();
    return outcome;
}

namespace {

// Looks every LOOK_MILLISECONDS, up to LOOKS times, whether a window of this process is on the
// screen, and prepares the helpers at the next idle moment after that: their start takes the
// processor, which the window's first frame must not wait for.
constexpr int LOOK_MILLISECONDS = 20;
constexpr int LOOKS = 100;

void prepare_once_a_window_is_shown(int looks_left) {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    const bool shown =
        std::ranges::any_of(windows, [](const QWindow* w) { return w->isExposed(); });
    if (!shown && looks_left > 0) {
        QTimer::singleShot(LOOK_MILLISECONDS,
                           [looks_left] { prepare_once_a_window_is_shown(looks_left - 1); });
        return;
    }
    QTimer::singleShot(0, [] {
        WaitingHelper::of(WaitingHelper::Mode::Webp).prepare();
        WaitingHelper::of(WaitingHelper::Mode::Thumbnails).prepare();
    });
}

} // namespace

void prepare_waiting_helpers_when_idle() {
    QTimer::singleShot(0, [] { prepare_once_a_window_is_shown(LOOKS); });
}
