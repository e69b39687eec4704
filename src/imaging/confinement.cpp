#include "confinement.h"

#include "base/sanitizers.h"

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(KORVELO_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct FilterRelease {
    void operator()(void* filter) const { seccomp_release(filter); }
};

[[noreturn]] void fail(const char* step, int error) {
    throw std::runtime_error(std::string("Die Bildumwandlung konnte nicht abgeschottet werden (") +
                             step + ").\nFehler: " + std::strerror(error < 0 ? -error : error));
}

// The system calls a confined helper may make without conditions, and why it needs each. They
// act only on this process, its threads and the descriptors it holds; none names a file, reaches
// another process or the network. Everything not allowed here or below fails with EPERM.
constexpr const char* ALLOWED[] = {
    "read",      // the open input, through libvips' source
    "pread64",   // the header and BMP readers, which leave the input's offset as it is
    "lseek",     // rewinding the input when the decoder opens it once more, shrinking on load
    "write",     // the WebP to the open output, the message to standard error
    "close",     // descriptors libvips dups and closes again
    "dup",       // libvips reads the input through a duplicate of its descriptor
    "ftruncate", // empties the open output when a conversion fails halfway
    // Metadata of open descriptors (glibc passes an empty path with AT_EMPTY_PATH). They
    // can only read metadata, never change it.
    "newfstatat",
    "statx",
    "brk", // the heap
    "munmap",
    "mremap",
    "madvise",         // returning freed memory, as allocators and sanitizers do
    "futex",           // locks and condition variables of the decoder threads
    "set_robust_list", // set up by glibc for every new thread
    "rseq",
    "sched_getaffinity", // how many threads libvips and the sanitizers start
    "sched_yield",
    "gettid",
    "getpid",
    "getrandom",    // GLib seeds its hash tables
    "eventfd2",     // wake-ups of GLib's thread pools
    "pipe2",        // the address sanitizer probes memory through a pipe of its own
    "umask",        // harmless: this process creates no file any more
    "rt_sigaction", // glibc's and the sanitizers' own signal handling
    "rt_sigprocmask",
    "rt_sigreturn",
    "sigaltstack",
    "clock_gettime",
    "clock_nanosleep",
    "nanosleep",
    "exit",
    "exit_group",
};

} // namespace

void confine(int job_socket) {
#if defined(KORVELO_ADDRESS_SANITIZER)
    // LeakSanitizer stops the process with ptrace to check at exit, which is forbidden below;
    // sanitizer builds check for what has leaked so far instead.
    __lsan_do_leak_check();
#endif
    // Also keeps a set-user-id program from gaining rights, should one ever be reached.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail("PR_SET_NO_NEW_PRIVS", errno);

    // An allow-list: a system call the kernel adds later is refused until it is named here.
    const std::unique_ptr<void, FilterRelease> filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!filter)
        fail("seccomp_init", ENOMEM);
    // Calls through another architecture's numbering (i386 through int 0x80) kill the process;
    // x32 numbers match no rule and fail like every unnamed call.
    if (const int result =
            seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
        result != 0)
        fail("seccomp_attr_set", result);
    const auto add = [&](uint32_t action, int syscall, auto... conditions) {
        const int result =
            seccomp_rule_add(filter.get(), action, syscall, sizeof...(conditions), conditions...);
        if (result != 0)
            fail("seccomp_rule_add", result);
    };
    // A condition on one argument of a call. libseccomp's SCMP_A0 ... macros build it as a compound
    // literal, which is C only.
    using cmp = scmp_arg_cmp;
    const auto allow = [&](int syscall, auto... conditions) {
        add(SCMP_ACT_ALLOW, syscall, conditions...);
    };
    for (const char* name : ALLOWED) {
        const int syscall = seccomp_syscall_resolve_name(name);
        // Names this architecture does not have need no rule.
        if (syscall != __NR_SCMP_ERROR)
            allow(syscall);
    }

    // Memory. libvips compiles its fastest scaling loops (ORC) into fresh executable memory as it
    // goes, which saves a tenth of the conversion's time, so new mappings may be executable; pages
    // that exist already (the heap, the stacks, the program) never become so.
    allow(SCMP_SYS(mmap));
    allow(SCMP_SYS(mprotect), cmp{2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0});
    // Threads (CLONE_THREAD) are how the decoders work in parallel; a new process is not.
    allow(SCMP_SYS(clone), cmp{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD});
    // clone3 hides its flags in memory the filter cannot read. Reporting it as missing makes the
    // C library fall back to clone, whose flags are checked above.
    add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    // Threads name themselves ("libvips worker"); no other prctl.
    allow(SCMP_SYS(prctl), cmp{0, SCMP_CMP_EQ, PR_SET_NAME, 0});
    allow(SCMP_SYS(prctl), cmp{0, SCMP_CMP_EQ, PR_GET_NAME, 0});
    // abort() and raise() signal this process itself; no other process may be signalled.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    allow(SCMP_SYS(kill), cmp{0, SCMP_CMP_EQ, self, 0});
    allow(SCMP_SYS(tgkill), cmp{0, SCMP_CMP_EQ, self, 0});
    // glibc reads its own limits through prlimit64 with pid 0 and no new limit; the limits of this
    // process stay as set, another process's are out of reach.
    allow(SCMP_SYS(prlimit64), cmp{0, SCMP_CMP_EQ, 0, 0}, cmp{2, SCMP_CMP_EQ, 0, 0});

    if (job_socket >= 0) {
        allow(SCMP_SYS(recvmsg), cmp{0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(job_socket), 0});
        allow(SCMP_SYS(alarm));
    }

    if (const int result = seccomp_load(filter.get()); result != 0)
        fail("seccomp_load", result);
}
