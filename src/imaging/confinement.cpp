#include "confinement.h"

#include <seccomp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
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

// Everything that reaches new files, the network, other programs or other processes. The decoders
// need none of it once their input and output are open.
constexpr const char* DENIED[] = {
    "open",
    "openat",
    "openat2",
    "creat",
    "open_by_handle_at",
    "name_to_handle_at",
    "socket",
    "socketpair",
    "connect",
    "bind",
    "listen",
    "accept",
    "accept4",
    "execve",
    "execveat",
    "fork",
    "vfork",
    "ptrace",
    "process_vm_readv",
    "process_vm_writev",
    "pidfd_open",
    "pidfd_getfd",
    "pidfd_send_signal",
    "tkill",
    "rt_sigqueueinfo",
    "rt_tgsigqueueinfo",
    "link",
    "linkat",
    "symlink",
    "symlinkat",
    "unlink",
    "unlinkat",
    "rename",
    "renameat",
    "renameat2",
    "mkdir",
    "mkdirat",
    "rmdir",
    "mknod",
    "mknodat",
    "truncate",
    "chmod",
    "fchmodat",
    "chown",
    "lchown",
    "fchownat",
    "utime",
    "utimes",
    "utimensat",
    "futimesat",
    "mount",
    "umount2",
    "open_tree",
    "move_mount",
    "fsopen",
    "fsmount",
    "fspick",
    "pivot_root",
    "chroot",
    "unshare",
    "setns",
    "io_uring_setup",
    "io_uring_enter",
    "io_uring_register",
    "bpf",
    "perf_event_open",
    "userfaultfd",
    "keyctl",
    "add_key",
    "request_key",
    "init_module",
    "finit_module",
    "delete_module",
    "kexec_load",
    "kexec_file_load",
    "memfd_secret",
    "inotify_add_watch",
    "fanotify_init",
    "fanotify_mark",
    "quotactl",
    "swapon",
    "swapoff",
    "reboot",
    "acct",
    "personality",
};

} // namespace

void confine() {
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer stops the process with ptrace to check at exit, which is forbidden below;
    // sanitizer builds check for what has leaked so far instead.
    __lsan_do_leak_check();
#endif
    // Also keeps a set-user-id program from gaining rights, should one ever be reached.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail("PR_SET_NO_NEW_PRIVS", errno);

    // Allowed unless listed; calls of another architecture's numbering (x32, i386) are killed.
    const std::unique_ptr<void, FilterRelease> filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter)
        fail("seccomp_init", ENOMEM);
    const auto deny = [&](int syscall, auto... conditions) {
        const int result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), syscall,
                                            sizeof...(conditions), conditions...);
        if (result != 0)
            fail("seccomp_rule_add", result);
    };
    for (const char* name : DENIED) {
        const int syscall = seccomp_syscall_resolve_name(name);
        // Names this architecture does not have (such as open on some) need no rule.
        if (syscall != __NR_SCMP_ERROR)
            deny(syscall);
    }

    // Threads (CLONE_THREAD) are how the decoders work in parallel; a new process is not.
    deny(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    // clone3 hides its flags in memory the filter cannot read. Reporting it as missing makes the
    // C library fall back to clone, whose flags are checked above.
    if (const int result =
            seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
        result != 0)
        fail("seccomp_rule_add", result);
    // abort() and raise() signal this process itself; no other process may be signalled.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    deny(SCMP_SYS(kill), SCMP_A0(SCMP_CMP_NE, self));
    deny(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_NE, self));

    if (const int result = seccomp_load(filter.get()); result != 0)
        fail("seccomp_load", result);
}
