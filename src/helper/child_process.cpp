#include "child_process.h"

#include "base/descriptor.h"
#include "conversion/resource_limits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

[[noreturn]] void fail_start(const std::string& program, int error) {
    throw std::runtime_error("Die Bildumwandlung konnte nicht gestartet werden: " + program +
                             "\nFehler: " + std::strerror(error));
}

// Only async-signal-safe calls between vfork and exec, and no writes but to this frame's own
// variables: the child borrows the parent's memory until it execs, and the parent has other
// threads, whose locks it would meet in whatever state they were.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp,
                             int input_fd, int null_fd, int error_fd,
                             const ConversionLimits& limits, rlim_t cpu_seconds_used,
                             pid_t parent) {
    // The child ends with the thread that started it, which waits for it to the end: a window
    // that is killed or crashes leaves no helper behind. Had the parent gone before this, the
    // child would never get the signal; it must not start then.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(EXEC_FAILED);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(input_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 ||
        ::dup2(error_fd, STDERR_FILENO) < 0)
        ::_exit(EXEC_FAILED);
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    if (!lower_resource_limits(limits, cpu_seconds_used))
        ::_exit(EXEC_FAILED);
    ::execve(program, argv, envp);
    ::_exit(EXEC_FAILED);
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// What a helper that waits takes from this process's environment: only how the sanitizers of a
// test build are to behave, no setting of the user's and nothing the window was given.
std::vector<std::string> waiting_environment() {
    std::vector<std::string> kept;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry = *variable;
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name.ends_with("SAN_OPTIONS") &&
            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string_view::npos)
            kept.emplace_back(entry);
    }
    return kept;
}

} // namespace

StartedChild start_child(const std::vector<std::string>& arguments, const ConversionLimits& limits,
                         const ChildSetup& setup) {
    const std::string& program = arguments.at(0);
    if (::access(program.c_str(), X_OK) != 0)
        fail_start(program, errno);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> kept =
        setup.waiting ? waiting_environment() : std::vector<std::string>();
    std::vector<char*> envp;
    for (const std::string& variable : kept)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    const Descriptor null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0)
        fail_start(program, errno);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        fail_start(program, errno);
    Descriptor read_end(pipe_fds[0]);
    const Descriptor write_end(pipe_fds[1]);

    const pid_t parent = ::getpid();
    // A second of the limit for the start of a helper that waits; it counts the job's from then.
    const rlim_t cpu_seconds_used = setup.waiting ? 1 : 0;
    // vfork: copying the window's page tables for a child that execs at once took about 20 ms
    // of every conversion; this thread waits meanwhile, the others run on.
    const pid_t pid = ::vfork();
    if (pid < 0)
        fail_start(program, errno);
    if (pid == 0)
        exec_child(program.c_str(), argv.data(), setup.waiting ? envp.data() : environ,
                   setup.input >= 0 ? setup.input : null_fd.get(), null_fd.get(), write_end.get(),
                   limits, cpu_seconds_used, parent);
    return {pid, read_end.release()};
}

ChildOutcome wait_for_child(StartedChild child, const ConversionLimits& limits,
                            std::stop_token stop) {
    const pid_t pid = child.pid;
    const Descriptor read_end(child.error_output);
    ChildOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(limits.wall_seconds);

    // The child stays unreaped until the end of this function, so its pid cannot be reused
    // by another process while these may still signal it.
    std::atomic<bool> stopped = false;
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    on_stop.emplace(stop, [&] {
        stopped = true;
        ::kill(pid, SIGKILL);
    });
    const Descriptor exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    bool killed = false;
    bool exited = false;
    bool output_open = true;
    char buffer[4096];
    while (output_open || !exited) {
        pollfd fds[2] = {{read_end.get(), POLLIN, 0}, {exit_fd.get(), POLLIN, 0}};
        const bool watch_exit = exit_fd.get() >= 0 && !exited;
        // Without a pidfd (old kernels) the end of the output stands for the end of the child.
        if (!output_open && !watch_exit)
            break;
        pollfd* first = output_open ? &fds[0] : &fds[1];
        const nfds_t count = (output_open ? 1 : 0) + (watch_exit ? 1 : 0);
        const int ready = ::poll(first, count, killed ? -1 : milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            outcome.timed_out = true;
            continue;
        }
        if (output_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                output_open = false;
            else if (outcome.error_output.size() < MAX_ERROR_OUTPUT)
                outcome.error_output.append(
                    buffer, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                  MAX_ERROR_OUTPUT - outcome.error_output.size()));
        }
        if (watch_exit && (fds[1].revents & POLLIN) != 0)
            exited = true;
    }
    // Destroying the callback waits for one that is running, so no kill can follow the reaping.
    on_stop.reset();

    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto seconds = [](timeval time) { return double(time.tv_sec) + time.tv_usec / 1e6; };
    outcome.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    outcome.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.stopped = stopped;
    outcome.exited = WIFEXITED(status);
    outcome.exit_code = outcome.exited ? WEXITSTATUS(status) : 0;
    outcome.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

ChildOutcome run_child(const std::vector<std::string>& arguments, const ConversionLimits& limits,
                       std::stop_token stop) {
    if (stop.stop_requested()) {
        ChildOutcome outcome;
        outcome.stopped = true;
        return outcome;
    }
    return wait_for_child(start_child(arguments, limits), limits, stop);
}
