// SIGTERM, SIGINT and SIGHUP end the program as closing its window does, sent for real to a
// process of its own: this executable started again with --child, which opens a window as the
// program's start does, starts a round and waits in the event loop.
#include "desktop/termination_signals.h"
#include "helper/helper_program.h"
#include "support/private_temp_dir.h"
#include "support/window_harness.h"
#include "upload/clipboard_image.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char CHILD[] = "--child";
constexpr char READY[] = "bereit";
constexpr char CLOSING[] = "schliesse";

QString make_jpeg(const QString& path) {
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    image.save(path, "JPEG");
    return path;
}

// The child: a window over a service that never answers an upload, a round of two photos and a
// pasted picture, and the program's handling of signals. It prints READY once the round stands
// at the stage asked for: "converting" (the first file's helper runs: the one given on the
// command line, which never ends), "uploading" (the first upload waits for its answer),
// "waiting" (and the second file is converted and waits its turn).
int run_child(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString stage = QString::fromUtf8(argv[2]);
    if (argc > 3)
        set_converter_path(argv[3]);
    WindowHarness h;
    sample::script_start(h.server);
    auto never = ScriptedServer::json({{"success", true}, {"image", sample::image(1, 7)}});
    never.delay = std::chrono::hours(1);
    h.server.script("POST", "/api/upload.php", never);
    h.open();
    const TerminationSignals close_on_signals([&h] {
        std::printf("%s\n", CLOSING);
        std::fflush(stdout);
        h.window->close();
    });

    QImage shot(30, 20, QImage::Format_RGB32);
    shot.fill(Qt::darkCyan);
    h.window->upload_files({QFile::encodeName(make_jpeg(h.dir.filePath(u"a.jpg"_s))),
                            QFile::encodeName(make_jpeg(h.dir.filePath(u"b.jpg"_s))),
                            save_clipboard_image(shot)});

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        const bool uploading = !h.server.requests_to("/api/upload.php").empty();
        const bool converted = h.log_lines().filter(u"WebP erstellt: "_s).size() == 2;
        const bool ready = stage == u"converting"_s || (stage == u"uploading"_s && uploading) ||
                           (stage == u"waiting"_s && uploading && converted);
        if (!ready)
            return;
        poll.stop();
        std::printf("%s\n", READY);
        std::fflush(stdout);
    });
    // The converting stage is reached when the helper says so; the parent waits for that.
    poll.start(10);
    return QApplication::exec();
}

} // namespace

class TestWindowSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signalEndsTheProgramAsClosingTheWindowDoes_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("second"); // sent right after the first, as a logout does; 0: none
        for (const auto& [signal, name] :
             {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
              std::pair{SIGHUP, "SIGHUP"}}) {
            for (const char* stage : {"converting", "uploading", "waiting"})
                QTest::addRow("%s while %s", name, stage)
                    << signal << QString::fromUtf8(stage) << 0;
        }
        // The clean-up of the first finishes all the same.
        for (const char* stage : {"converting", "uploading", "waiting"})
            QTest::addRow("SIGTERM and SIGHUP while %s", stage)
                << SIGTERM << QString::fromUtf8(stage) << SIGHUP;
    }

    void signalEndsTheProgramAsClosingTheWindowDoes() {
        QFETCH(int, signal);
        QFETCH(QString, stage);
        QFETCH(int, second);
        PrivateTempDir temp;
        QTemporaryDir dir;
        QStringList arguments{QString::fromUtf8(CHILD), stage};
        const QString pid_file = dir.filePath(u"pid"_s);
        if (stage == u"converting"_s) {
            const QString helper = dir.filePath(u"haengt.sh"_s);
            QFile script(helper);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(pid_file) + ".neu' && mv '" +
                         QFile::encodeName(pid_file) + ".neu' '" + QFile::encodeName(pid_file) +
                         "'\nexec sleep 60\n");
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            arguments << helper;
        }

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // LeakSanitizer's guess at the layout of glibc's dynamic TLS goes wrong in this process
        // now and then, and its leak check then crashes on the way out (google/sanitizers#1322):
        // the child's leak check does without the dynamic TLS.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (environment.contains(u"ASAN_OPTIONS"_s))
            environment.insert(u"ASAN_OPTIONS"_s, environment.value(u"ASAN_OPTIONS"_s) +
                                                      u":intercept_tls_get_addr=0"_s);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForStarted());
        QDeadlineTimer deadline(30'000);
        while (!child.canReadLine() && child.state() == QProcess::Running && !deadline.hasExpired())
            child.waitForReadyRead(100);
        QCOMPARE(child.readLine().trimmed(), QByteArray(READY));
        pid_t helper = 0;
        if (stage == u"converting"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pid_file), 20'000);
            QFile file(pid_file);
            QVERIFY(file.open(QIODevice::ReadOnly));
            helper = pid_t(file.readAll().trimmed().toInt());
            QVERIFY(helper > 0 && ::kill(helper, 0) == 0);
        }
        QVERIFY(!temp.dirs().filter(u"korvelo_gui_"_s).isEmpty());

        QCOMPARE(::kill(pid_t(child.processId()), signal), 0);
        if (second != 0) {
            // Once the first has been taken: the program is on its way out.
            QDeadlineTimer taken(10'000);
            while (!child.canReadLine() && child.state() == QProcess::Running &&
                   !taken.hasExpired())
                child.waitForReadyRead(100);
            QCOMPARE(child.readLine().trimmed(), QByteArray(CLOSING));
            QCOMPARE(::kill(pid_t(child.processId()), second), 0);
        }
        QVERIFY2(child.waitForFinished(10'000), "the program did not end");
        // As a closed window ends it.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        if (helper > 0)
            QVERIFY2(::kill(helper, 0) != 0 && errno == ESRCH, "the helper still runs");
        QCOMPARE(temp.dirs().filter(u"korvelo_gui_"_s), QStringList());
    }

    void aSignalIgnoredAtTheStartStaysIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction before {};
        QCOMPARE(::sigaction(SIGHUP, &ignore, &before), 0);
        struct sigaction term_before {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &term_before), 0);
        {
            const TerminationSignals close_on_signals;
            struct sigaction now {};
            QCOMPARE(::sigaction(SIGHUP, nullptr, &now), 0);
            QVERIFY(now.sa_handler == SIG_IGN);
            QCOMPARE(::sigaction(SIGTERM, nullptr, &now), 0);
            QVERIFY(now.sa_handler != term_before.sa_handler && now.sa_handler != SIG_IGN);
        }
        // What handled the signals before comes back.
        struct sigaction after {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &after), 0);
        QVERIFY(after.sa_handler == term_before.sa_handler);
        QCOMPARE(::sigaction(SIGHUP, &before, nullptr), 0);
    }
};

int main(int argc, char* argv[]) {
    if (argc >= 3 && std::strcmp(argv[1], CHILD) == 0)
        return run_child(argc, argv);
    QApplication app(argc, argv);
    TestWindowSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_signals.moc"
