// Confines itself as korvelo_convert does before decoding, then tries what a compromised decoder
// would want, and prints one line per attempt: "NAME: ok" or "NAME: " and the errno name.
//
//     confinement_probe EXISTING_FILE NEW_FILE      the attempts below
//     confinement_probe --x32 EXISTING_FILE         an open through the x32 system call numbers

#include "imaging/confinement.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void report(const char* name, bool ok) {
    std::cout << name << ": " << (ok ? "ok" : strerrorname_np(errno)) << std::endl;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3)
        return 2;
    const bool x32 = std::strcmp(argv[1], "--x32") == 0;
    const char* existing = x32 ? argv[2] : argv[1];
    const int kept = ::open(existing, O_RDONLY | O_CLOEXEC);
    if (kept < 0)
        return 2;
    try {
        confine();
    } catch (const std::exception& error) {
        std::cout << "confine: " << error.what() << std::endl;
        return 1;
    }
    if (x32) {
        const long fd = ::syscall(0x40000000L | __NR_openat, AT_FDCWD, existing, O_RDONLY);
        report("x32_openat", fd >= 0);
        return 0;
    }

    char byte = 0;
    report("read_open_file", ::read(kept, &byte, 1) == 1);
    bool thread_ran = false;
    std::thread([&] { thread_ran = true; }).join();
    errno = 0;
    report("thread", thread_ran);
    report("open", ::open(existing, O_RDONLY) >= 0);
    report("openat", ::openat(AT_FDCWD, existing, O_RDONLY) >= 0);
    report("creat", ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0);
    report("unlink", ::unlink(existing) == 0);
    report("socket_inet", ::socket(AF_INET, SOCK_STREAM, 0) >= 0);
    report("socket_unix", ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0);
    report("kill_parent", ::kill(::getppid(), 0) == 0);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    report("fork", child >= 0);
    char* const no_arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    report("execve", ::execve("/bin/true", no_arguments, environ) == 0);
    return 0;
}
