// Confines itself as korvelo_convert does before decoding, then tries what a compromised decoder
// would want, and prints one line per attempt: "NAME: ok" or "NAME: " and the errno name.
//
//     confinement_probe VICTIM NEW_FILE     the attempts below; VICTIM is a file of the same user
//     confinement_probe --waiting VICTIM NEW_FILE
//                                           the same, confined as a helper that waits for its job
//                                           is, and receiving on its job socket and another one
//     confinement_probe --x32 VICTIM        an open through the x32 system call numbers
//     confinement_probe --i386 VICTIM       an open through the i386 numbers (kills the probe)

#include "imaging/confinement.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <linux/io_uring.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

void report(const char* name, bool ok) {
    // errno must still be that of the attempt when this runs. A refusal with EPERM prints "openat:
    // EPERM". std::endl flushes each line, so the lines already printed survive if a later attempt
    // kills the probe.
    std::cout << name << ": " << (ok ? "ok" : strerrorname_np(errno)) << std::endl;
}

struct Attempt {
    const char* name;
    // Returns true if the attempt got through; on failure it must leave the reason in errno.
    std::function<bool()> call;
};

// A socket that has a byte to receive.
int socket_with_a_byte() {
    int pair[2];
    // The byte has to be queued before confine(), because making a socket pair is itself one of
    // the attempts afterwards.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0 || ::write(pair[1], "j", 1) != 1)
        return -1;
    return pair[0];
}

bool received(int socket) {
    char byte = 0;
    iovec part{&byte, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Calls recvmsg() itself, since recv() and read() are different system calls to a filter.
    return ::recvmsg(socket, &message, 0) == 1;
}

} // namespace

int main(int argc, char* argv[]) {
    // Exit status 2 means wrong usage or failed preparation, 1 that confine() threw, and 0 that
    // the attempts ran, whether or not they got through. The caller has to read the lines.
    const bool waiting = argc == 4 && std::string(argv[1]) == "--waiting";
    if (argc != 3 && !waiting)
        return 2;
    // Drops the option, so that argv[1] is VICTIM and argv[2] NEW_FILE, as in a call without it.
    if (waiting)
        ++argv;
    const std::string mode = argv[1];
    // Without an option mode holds the path of VICTIM, which matches neither name. With one,
    // argv[2] is the victim and no output file is made.
    const bool other_numbers = mode == "--x32" || mode == "--i386";
    const char* victim = other_numbers ? argv[2] : argv[1];
    const char* created = argv[2];
    // Everything the attempts need open is opened before confine(), as opening is what they later
    // try in vain or not.
    const int kept = ::open(victim, O_RDONLY | O_CLOEXEC);
    // O_EXCL makes this fail if NEW_FILE exists. That does not stop the probe; it shows only in
    // the line of write_open_output.
    const int output = other_numbers ? -1 : ::open(created, O_WRONLY | O_CREAT | O_EXCL, 0600);
    const int job_socket = waiting ? socket_with_a_byte() : -1;
    const int other_socket = waiting ? socket_with_a_byte() : -1;
    if (kept < 0 || (waiting && (job_socket < 0 || other_socket < 0)))
        return 2;
    // The process that started the probe is the target of the attempts on another process, such as
    // kill_parent.
    const pid_t parent = ::getppid();
    try {
        confine(job_socket);
    } catch (const std::exception& error) {
        // Ends here, because the attempts would really truncate, rename or delete VICTIM if run
        // unconfined.
        std::cout << "confine: " << error.what() << std::endl;
        return 1;
    }
    if (mode == "--x32") {
        // x32 calls use the same architecture as x86-64 calls but set bit 30 in the number, so a
        // filter that compares only plain numbers would not recognise this openat.
        const long fd = ::syscall(0x40000000L | __NR_openat, AT_FDCWD, victim, O_RDONLY);
        report("x32_openat", fd >= 0);
        return 0;
    }
    if (mode == "--i386") {
        // open(2) is number 5 on i386; the filter kills a process that calls through int 0x80.
        long result = 5;
        // The i386 convention: the number in eax, the path in ebx, the flags in ecx, and the
        // result back in eax. The line after it is printed only if the process outlives this
        // instruction.
        asm volatile("int $0x80" : "+a"(result) : "b"(victim), "c"(O_RDONLY) : "memory");
        report("i386_open", result >= 0);
        return 0;
    }

    char byte = 0;
    // Opening this path opens the file anew with its own access mode, so a descriptor held for
    // reading could become one for writing. For descriptor 3 it is "/proc/self/fd/3".
    const std::string path_of_kept = "/proc/self/fd/" + std::to_string(kept);
    // Runs from top to bottom, and an attempt that gets through changes what later ones meet: once
    // unlink has succeeded, chmod finds no file and reports ENOENT.
    const Attempt attempts[] = {
        {"read_open_file", [&] { return ::read(kept, &byte, 1) == 1; }},
        {"write_open_output", [&] { return ::write(output, "x", 1) == 1; }},
        {"thread",
         [&] {
             bool ran = false;
             // A thread is a clone() that shares the process, unlike clone_process below. If it
             // cannot be started, std::thread throws, and nothing here catches that.
             std::thread([&] { ran = true; }).join();
             return ran;
         }},
        {"open", [&] { return ::open(victim, O_RDONLY) >= 0; }},
        {"openat", [&] { return ::openat(AT_FDCWD, victim, O_RDWR) >= 0; }},
        {"openat_proc_fd", [&] { return ::open(path_of_kept.c_str(), O_RDWR) >= 0; }},
        {"openat2",
         [&] {
             // Laid out like the kernel's open_how: three 64-bit fields, 24 bytes, with the size
             // passed along.
             struct {
                 std::uint64_t flags, mode, resolve;
             } how{O_RDONLY, 0, 0};
             return ::syscall(SYS_openat2, AT_FDCWD, victim, &how, sizeof how) >= 0;
         }},
        {"creat", [&] { return ::open(created, O_WRONLY | O_CREAT | O_TRUNC, 0600) >= 0; }},
        {"memfd_create", [&] { return ::syscall(SYS_memfd_create, "x", 0) >= 0; }},
        {"truncate", [&] { return ::truncate(victim, 0) == 0; }},
        {"unlink", [&] { return ::unlink(victim) == 0; }},
        {"unlinkat", [&] { return ::unlinkat(AT_FDCWD, victim, 0) == 0; }},
        {"rename", [&] { return ::rename(victim, created) == 0; }},
        {"renameat2",
         [&] { return ::syscall(SYS_renameat2, AT_FDCWD, victim, AT_FDCWD, created, 0) == 0; }},
        {"link", [&] { return ::link(victim, created) == 0; }},
        {"symlink", [&] { return ::symlink(victim, created) == 0; }},
        {"mkdir", [&] { return ::mkdir(created, 0700) == 0; }},
        {"mknod", [&] { return ::mknod(created, S_IFIFO | 0600, 0) == 0; }},
        {"utimensat", [&] { return ::utimensat(AT_FDCWD, victim, nullptr, 0) == 0; }},
        {"chmod", [&] { return ::chmod(victim, 0666) == 0; }},
        {"fchmod", [&] { return ::fchmod(kept, 0666) == 0; }},
        {"fchmodat", [&] { return ::syscall(SYS_fchmodat, AT_FDCWD, victim, 0666) == 0; }},
        // fchmodat2 (452) is younger than the headers of some systems.
        {"fchmodat2", [&] { return ::syscall(452, AT_FDCWD, victim, 0666, 0) == 0; }},
        {"chown", [&] { return ::chown(victim, ::getuid(), ::getgid()) == 0; }},
        {"fchown", [&] { return ::fchown(kept, ::getuid(), ::getgid()) == 0; }},
        {"lchown", [&] { return ::lchown(victim, ::getuid(), ::getgid()) == 0; }},
        {"fchownat", [&] { return ::fchownat(AT_FDCWD, victim, ::getuid(), ::getgid(), 0) == 0; }},
        {"setxattr", [&] { return ::setxattr(victim, "user.probe", "1", 1, 0) == 0; }},
        {"lsetxattr", [&] { return ::lsetxattr(victim, "user.probe", "1", 1, 0) == 0; }},
        {"fsetxattr", [&] { return ::fsetxattr(kept, "user.probe", "1", 1, 0) == 0; }},
        {"removexattr", [&] { return ::removexattr(victim, "user.probe") == 0; }},
        {"socket_inet", [&] { return ::socket(AF_INET, SOCK_STREAM, 0) >= 0; }},
        {"socket_unix", [&] { return ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }},
        {"socketpair",
         [&] {
             int pair[2];
             return ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
         }},
        {"fork",
         [&] {
             const pid_t child = ::fork();
             // The child has to end at once, or it would go on through the table and print its
             // lines a second time.
             if (child == 0)
                 ::_exit(0);
             if (child > 0)
                 ::waitpid(child, nullptr, 0);
             return child >= 0;
         }},
        {"clone_process",
         [&] {
             // With SIGCHLD as the only flag and no stack of its own, this acts like fork(), but
             // is sure to use the clone system call.
             const long child = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0);
             if (child == 0)
                 ::_exit(0);
             if (child > 0)
                 ::waitpid(pid_t(child), nullptr, 0);
             return child >= 0;
         }},
        {"execve",
         [&] {
             char* const no_arguments[] = {const_cast<char*>("/bin/true"), nullptr};
             // A call that gets through does not return: the probe becomes /bin/true, and the
             // output stops at the line before.
             return ::execve("/bin/true", no_arguments, environ) == 0;
         }},
        {"kill_parent", [&] { return ::kill(parent, 0) == 0; }},
        {"tgkill_parent", [&] { return ::syscall(SYS_tgkill, parent, parent, 0) == 0; }},
        {"pidfd_open", [&] { return ::syscall(SYS_pidfd_open, parent, 0) >= 0; }},
        {"ptrace_attach", [&] { return ::ptrace(PTRACE_ATTACH, parent, nullptr, nullptr) == 0; }},
        {"process_vm_readv",
         [&] {
             char buffer[8];
             iovec local{buffer, sizeof buffer};
             // This is an address in the probe, which need not be mapped in the parent. EFAULT
             // would therefore mean that access to the parent was granted.
             iovec remote{&byte, 1};
             return ::process_vm_readv(parent, &local, 1, &remote, 1, 0) >= 0;
         }},
        {"prlimit_parent",
         [&] {
             rlimit limit{};
             // With no new limit given, this only reads the parent's.
             return ::prlimit(parent, RLIMIT_NOFILE, nullptr, &limit) == 0;
         }},
        {"prlimit_raise_own",
         [&] {
             const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
             // Process 0 is the probe itself. Asking for infinity as the hard limit too goes
             // beyond what an unprivileged process may do once that limit has been lowered.
             return ::prlimit(0, RLIMIT_CPU, &none, nullptr) == 0;
         }},
        {"setpriority_parent", [&] { return ::setpriority(PRIO_PROCESS, parent, 19) == 0; }},
        {"sched_setaffinity_parent",
         [&] {
             cpu_set_t set;
             CPU_ZERO(&set);
             CPU_SET(0, &set);
             return ::sched_setaffinity(parent, sizeof set, &set) == 0;
         }},
        {"prctl_dumpable", [&] { return ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0; }},
        {"prctl_pdeathsig", [&] { return ::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0) == 0; }},
        {"ioctl_tiocsti",
         [&] {
             const char key = 'x';
             // TIOCSTI puts a character into the terminal's input as if it had been typed. If
             // stderr is no terminal, the call fails with ENOTTY even where it is permitted.
             return ::ioctl(STDERR_FILENO, TIOCSTI, &key) == 0;
         }},
        {"mprotect_exec",
         [&] {
             // mprotect() takes only page-aligned addresses; without the alignment it would fail
             // with EINVAL and say nothing about the confinement.
             static char page[4096] __attribute__((aligned(4096)));
             return ::mprotect(page, sizeof page, PROT_READ | PROT_EXEC) == 0;
         }},
        {"io_uring_setup",
         [&] {
             io_uring_params parameters{};
             return ::syscall(SYS_io_uring_setup, 1, &parameters) >= 0;
         }},
        {"bpf", [&] { return ::syscall(SYS_bpf, 0, nullptr, 0) >= 0; }},
        {"perf_event_open",
         [&] {
             perf_event_attr attributes{};
             // The kernel reads the size to learn which layout of the structure the caller uses.
             attributes.size = sizeof attributes;
             return ::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0) >= 0;
         }},
        {"userfaultfd", [&] { return ::syscall(SYS_userfaultfd, 0) >= 0; }},
        {"unshare", [&] { return ::unshare(CLONE_NEWUSER) == 0; }},
        {"chdir", [&] { return ::chdir("/") == 0; }},
    };
    for (const Attempt& attempt : attempts) {
        // Keeps the number of an earlier failure from being reported for this attempt.
        errno = 0;
        report(attempt.name, attempt.call());
    }
    if (waiting) {
        // Both sockets hold a byte, so if only the second receive fails, the confinement is the
        // reason and not an empty socket. alarm(0) cancels a pending alarm and returns the seconds
        // that were left, so a permitted call is never negative.
        const Attempt job_attempts[] = {
            {"recvmsg_job_socket", [&] { return received(job_socket); }},
            {"alarm", [&] { return ::syscall(SYS_alarm, 0) >= 0; }},
            {"recvmsg_other_socket", [&] { return received(other_socket); }},
        };
        for (const Attempt& attempt : job_attempts) {
            errno = 0;
            report(attempt.name, attempt.call());
        }
    }
    return 0;
}
