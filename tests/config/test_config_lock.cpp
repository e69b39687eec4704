/*
 * Checks ConfigLock from outside: by what its constructor throws, by how long it waits and by what
 * it leaves on disk. The tests work in fresh temporary folders and get the path to lock from
 * config_file. Refusals are read through failure_of, where an empty string stands for a call that
 * went through. Locks are held in std::optional where a test has to let go midway, and by a thread
 * or a child process where somebody else has to wait or hold.
 */
#include "config/config.h"
#include "config/config_lock.h"
#include "support/failure_of.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace Qt::Literals::StringLiterals;

using namespace std::chrono_literals;

namespace {

QString held_message(const QString& file) {
    return u"config.json wird gerade von einem anderen laufenden korvelo_gui benutzt. Bitte "
           u"später erneut starten.\nDatei: %1"_s.arg(file);
}

} // namespace

class TestConfigLock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heldLockRefusesASecondOneNamingTheFile() {
        QTemporaryDir dir;
        const QString file = config_file(dir.path());
        std::optional<ConfigLock> first(std::in_place, file);
        // With 0ms the second lock gives up at once; a longer patience would be spent in vain, as
        // this same thread holds the first. Two locks in one process must exclude each other here,
        // which flock(2) on separately opened files does and per-process fcntl locks do not.
        QCOMPARE(failure_of([&] { ConfigLock second(file, 0ms); }), held_message(file));
        first.reset();
        QCOMPARE(failure_of([&] { ConfigLock second(file, 0ms); }), QString());
    }

    void readersShareTheLockAndAreNeverRefused() {
        QTemporaryDir dir;
        const QString file = config_file(dir.path());
        // A reader makes no lock file; once a writer has made one, readers take it.
        { const ConfigLock reader(file, ConfigLock::Shared{}, 0ms); }
        QVERIFY(!QFileInfo::exists(ConfigLock::lock_file(file)));
        { const ConfigLock writer(file, 0ms); }
        std::optional<ConfigLock> reader(std::in_place, file, ConfigLock::Shared{}, 0ms);
        // Another reader at once; a writer waits for both.
        QCOMPARE(failure_of([&] { ConfigLock second(file, ConfigLock::Shared{}, 0ms); }),
                 QString());
        // The second reader ended with its lambda, so this refusal is due to the one in the
        // optional.
        QCOMPARE(failure_of([&] { ConfigLock writer(file, 0ms); }), held_message(file));
        reader.reset();

        // A writer holds it: the reader waits its patience, then reads without it.
        std::optional<ConfigLock> writer(std::in_place, file);
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(failure_of([&] { ConfigLock late(file, ConfigLock::Shared{}, 300ms); }),
                 QString());
        QVERIFY(waited.elapsed() >= 300);
        // Once the writer is done, the reader has it at once.
        std::atomic<bool> taken = false;
        std::thread waiting([&] {
            const ConfigLock patient(file, ConfigLock::Shared{}, 10s);
            taken = true;
        });
        QTest::qWait(50);
        QVERIFY(!taken);
        // The release has to come before the join. Joined first, the thread would wait out its 10
        // s and then read without the lock.
        writer.reset();
        waiting.join();
        QVERIFY(taken);
    }

    // Another process holds the lock file with flock(1), as a second korvelo_gui would.
    void lockHeldByAnotherProcessIsRespected() {
        QTemporaryDir dir;
        const QString file = config_file(dir.path());
        QProcess holder;
        // flock starts sh once it has the lock, so the echoed line tells that the lock is held.
        // The read then keeps the shell, and with it the lock, until a newline arrives.
        holder.start(u"flock"_s, {u"--exclusive"_s, ConfigLock::lock_file(file), u"sh"_s, u"-c"_s,
                                  u"echo gesperrt; read line"_s});
        QVERIFY(holder.waitForReadyRead(10'000));
        QCOMPARE(holder.readLine(), QByteArray("gesperrt\n"));
        QCOMPARE(failure_of([&] { ConfigLock mine(file, 0ms); }), held_message(file));
        holder.write("\n");
        QVERIFY(holder.waitForFinished(10'000));
        QCOMPARE(failure_of([&] { ConfigLock mine(file, 0ms); }), QString());
    }

    void waitingLockTakesItOnceTheHolderLetsGo() {
        QTemporaryDir dir;
        const QString file = config_file(dir.path());
        std::optional<ConfigLock> first(std::in_place, file);
        std::atomic<bool> taken = false;
        std::thread second([&] {
            const ConfigLock lock(file);
            taken = true;
        });
        QVERIFY(!taken);
        first.reset();
        // The thread gets the lock some unknown moment after the release, so the flag is polled
        // instead of read once.
        QTRY_VERIFY(taken);
        second.join();
    }

    void loadingTakesTheLockBesideConfigJson() {
        QTemporaryDir dir;
        const QString file = config_file(dir.path());
        QFile config(file);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"api_key": "k"})");
        config.close();
        load_config(dir.path());
        const QString lock = ConfigLock::lock_file(file);
        QCOMPARE(lock, dir.filePath(u".config.json.lock"_s));
        QVERIFY(QFileInfo(lock).isFile());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(lock).constData(), &info), 0);
        // The mask drops the file type: 0100600 for a regular file becomes 0600.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // Let go again once loaded: a later start takes it at once.
        QCOMPARE(failure_of([&] { ConfigLock later(file, 0ms); }), QString());
    }

    void lockFileIsNeverFollowedThroughALink() {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString file = config_file(dir.path());
        const QString target = elsewhere.filePath(u"opfer"_s);
        // The link dangles. An open that creates files and follows links would make the target, so
        // its absence afterwards shows that the link was not followed.
        QVERIFY(QFile::link(target, ConfigLock::lock_file(file)));
        { const ConfigLock lock(file, 0ms); }
        QVERIFY(!QFileInfo::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestConfigLock)
#include "test_config_lock.moc"
