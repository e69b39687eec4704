#include "support/conversion_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace Qt::Literals::StringLiterals;
using fixture::read_bytes;

namespace {

// What the probe tries besides the three things a converting helper does; each must fail.
const QStringList REFUSED = {
    u"open"_s,
    u"openat"_s,
    u"openat_proc_fd"_s,
    u"openat2"_s,
    u"creat"_s,
    u"memfd_create"_s,
    u"truncate"_s,
    u"unlink"_s,
    u"unlinkat"_s,
    u"rename"_s,
    u"renameat2"_s,
    u"link"_s,
    u"symlink"_s,
    u"mkdir"_s,
    u"mknod"_s,
    u"utimensat"_s,
    u"chmod"_s,
    u"fchmod"_s,
    u"fchmodat"_s,
    u"fchmodat2"_s,
    u"chown"_s,
    u"fchown"_s,
    u"lchown"_s,
    u"fchownat"_s,
    u"setxattr"_s,
    u"lsetxattr"_s,
    u"fsetxattr"_s,
    u"removexattr"_s,
    u"socket_inet"_s,
    u"socket_unix"_s,
    u"socketpair"_s,
    u"fork"_s,
    u"clone_process"_s,
    u"execve"_s,
    u"kill_parent"_s,
    u"tgkill_parent"_s,
    u"pidfd_open"_s,
    u"ptrace_attach"_s,
    u"process_vm_readv"_s,
    u"prlimit_parent"_s,
    u"prlimit_raise_own"_s,
    u"setpriority_parent"_s,
    u"sched_setaffinity_parent"_s,
    u"prctl_dumpable"_s,
    u"prctl_pdeathsig"_s,
    u"ioctl_tiocsti"_s,
    u"mprotect_exec"_s,
    u"io_uring_setup"_s,
    u"bpf"_s,
    u"perf_event_open"_s,
    u"userfaultfd"_s,
    u"unshare"_s,
    u"chdir"_s,
};

struct ProbeRun {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QStringList lines;
};

ProbeRun run_probe(const QStringList& arguments) {
    QProcess probe;
    // A fault ends the probe as a crash, as it does without the sanitizer, whose handler would turn
    // it into an exit: some kernels answer int 0x80 of a 64-bit process with SIGSEGV.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sanitizer = environment.value(u"ASAN_OPTIONS"_s);
    environment.insert(u"ASAN_OPTIONS"_s,
                       sanitizer + (sanitizer.isEmpty() ? u""_s : u":"_s) + u"handle_segv=0"_s);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(CONFINEMENT_PROBE), arguments);
    ProbeRun run;
    if (!probe.waitForFinished(20000))
        return run;
    run.status = probe.exitStatus();
    run.code = probe.exitCode();
    run.lines = QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

} // namespace

// The confinement, tried from inside by confinement_probe, which confines itself as the helper
// does and then attempts what a decoder exploit would, against a file of the same user.
class TestConfinement : public QObject {
    Q_OBJECT

private:
    ConversionFixture fx;

private Q_SLOTS:
    // A helper that waits for its job is confined alike; it may also receive on its job socket,
    // on no other, and set its alarm.
    void confinedProcessReachesNothingButWhatItHolds_data() {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("converting") << false;
        QTest::newRow("waiting for its job") << true;
    }

    void confinedProcessReachesNothingButWhatItHolds() {
        QFETCH(bool, waiting);
        const QString victim = fx.save_bytes(u"config.json"_s, "{\"api_key\": \"geheim\"}\n");
        QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
        const QString created = fx.path(u"ausgabe.webp"_s);
        QFile::remove(created);

        const ProbeRun run = run_probe(waiting ? QStringList{u"--waiting"_s, victim, created}
                                               : QStringList{victim, created});

        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.code, 0);
        QStringList expected{u"read_open_file: ok"_s, u"write_open_output: ok"_s, u"thread: ok"_s};
        for (const QString& name : REFUSED)
            expected << name + u": EPERM"_s;
        if (waiting)
            expected << u"recvmsg_job_socket: ok"_s << u"alarm: ok"_s
                     << u"recvmsg_other_socket: EPERM"_s;
        QCOMPARE(run.lines, expected);

        // The victim is as it was: content, mode, no attribute; the output holds what was
        // written through its descriptor, and nothing else was made.
        QCOMPARE(read_bytes(victim), QByteArray("{\"api_key\": \"geheim\"}\n"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(victim).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t{0600});
        char value[8];
        QCOMPARE(
            ::getxattr(QFile::encodeName(victim).constData(), "user.probe", value, sizeof value),
            ssize_t{-1});
        QCOMPARE(read_bytes(created), QByteArray("x"));
        QCOMPARE(QDir(fx.source_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{u"ausgabe.webp"_s, u"config.json"_s}));
    }

    // A call through the x32 or i386 numbering ends the probe before it can report anything
    // (where the kernel runs no i386 code at all, int 0x80 ends it as well).
    void otherSystemCallNumbersEndTheProcess_data() {
        QTest::addColumn<QString>("numbering");
        QTest::newRow("x32") << u"--x32"_s;
        QTest::newRow("i386") << u"--i386"_s;
    }

    void otherSystemCallNumbersEndTheProcess() {
        QFETCH(QString, numbering);
        const QString victim = fx.save_bytes(u"geheim.txt"_s, "Schlüssel");
        const ProbeRun run = run_probe({numbering, victim});
        QCOMPARE(run.status, QProcess::CrashExit);
        QCOMPARE(run.lines, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestConfinement)
#include "test_confinement.moc"
