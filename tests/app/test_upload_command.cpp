// korvelo_gui --upload as scripts and terminals run it: the built program, copied with its helper
// into a folder of its own and configured there, against the scripted service, with no display.
#include "support/scripted_server.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What one run printed and how it ended.
struct Run {
    // A run that has to be killed keeps this value, which matches none of the statuses the tests
    // expect (0, 1 or 2).
    int status = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// The service's answer to every upload: the image named after the file the request carried.
ScriptedServer::Reply upload_reply() {
    ScriptedServer::Reply reply = ScriptedServer::json(
        {{"success", true},
         {"image",
          {{"id", 1},
           {"original_name", ScriptedServer::FILE_NAME_MARK},
           {"full_url", "https://img.example/" + std::string(ScriptedServer::FILE_NAME_MARK)},
           {"folder_id", nullptr}}}});
    reply.names_file = true;
    return reply;
}

// Encodes a one-coloured picture in memory, so the tests need no image files of their own and can
// also cut the bytes short, as the signal test does.
QByteArray png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Replaces a file that already exists. A failure aborts the whole test program through qFatal,
// since no later check would mean anything without its input files.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A missing file and an empty one both give an empty array; where the difference matters, the
// caller has to ask for the file's existence as well.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file names of the uploads the service received, in order.
QStringList uploaded_names(const ScriptedServer& server) {
    QStringList names;
    for (const auto& request : server.requests_to("/api/upload.php")) {
        // A request carries plain fields such as folder_id beside the file. They have no file name
        // and are passed over.
        for (const auto& part : request.parts) {
            if (!part.file_name.empty())
                names << QString::fromStdString(part.file_name);
        }
    }
    return names;
}

// The processes that run the program or the helper of this folder: none may outlive a run.
QStringList processes_of(const QString& dir) {
    // Works through /proc, where each process has a folder named after its number. Entries such as
    // "self" or "sys" fail the conversion to a number and are skipped.
    QStringList found;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        // The arguments in cmdline are separated by NUL bytes, the program's path first. A process
        // that ends between the listing and this read gives an empty array and so matches nothing.
        const QByteArray command = read_file(u"/proc/"_s + entry + u"/cmdline"_s);
        // The slash belongs to the prefix: without it, a program in a neighbouring folder such as
        // app2 would count as one of app.
        if (command.startsWith(QFile::encodeName(dir) + '/'))
            found << entry + u' ' + QString::fromLocal8Bit(command.split('\0').first());
    }
    return found;
}

} // namespace

// Each test runs the real program as a child process and judges it by exit status, output, the
// requests the server received and the files left behind. Qt Test calls initTestCase() once, then
// init() and cleanup() around every test function and every data row, so a row may change the
// configuration or the server's answers without undoing it. Changes to the app folder itself last,
// and a test that makes them has to take them back.
class TestUploadCommand : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString app;                       // the program and its helper, with their config.json
    QString images;                    // the images the runs upload
    std::optional<QTemporaryDir> temp; // the TMPDIR of the runs, fresh for each test
    ScriptedServer server;

    QString program() const { return app + u"/korvelo_gui"_s; }
    QString image(const QString& name) const { return images + u'/' + name; }
    QString config() const { return app + u"/config.json"_s; }

    // Starts from a working configuration and lays the given members over it: {"api_key": ""}
    // replaces "geheim" and leaves api_base alone. A value that is no object changes nothing,
    // because update() accepts only objects.
    void write_config(const Json& members) {
        Json values = {{"api_base", server.api_base()}, {"api_key", "geheim"}};
        if (members.is_object())
            values.update(members);
        write_file(config(), QByteArray::fromStdString(values.dump(4)));
        // Sets mode 0600 whatever the umask of the test run gave the new file.
        QFile::setPermissions(config(), QFile::ReadOwner | QFile::WriteOwner);
    }

    // Without DISPLAY, WAYLAND_DISPLAY or a platform: no window could open.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name :
             QStringList{u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
            env.remove(name);
        // Temporary files of a run land in the folder that leftovers() lists, which is how
        // cleanup() notices what a run forgot.
        env.insert(u"TMPDIR"_s, temp->path());
        // Keeps requests to the local service away from a proxy that the inherited environment may
        // name.
        env.insert(u"no_proxy"_s, u"127.0.0.1,localhost"_s);
        return env;
    }

    // A failed QVERIFY2 leaves only this helper, not the test that called it; the failure is
    // recorded all the same. The process must outlive the call, and finish() collects its result.
    void start(QProcess& process, const QStringList& arguments, const QByteArray& input = {}) {
        process.setProcessEnvironment(environment());
        // Bare names such as a.png are resolved here, while the messages are expected to give the
        // full path.
        process.setWorkingDirectory(images);
        process.start(program(), arguments);
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        process.write(input);
        // The channel closes once the pending input is written, so the program sees the end of its
        // standard input. Without this, a run that reads "-" would wait for more until finish()
        // kills it.
        process.closeWriteChannel();
    }

    static Run finish(QProcess& process) {
        Run run;
        // waitForFinished() also returns false for a process that has already ended, so the state
        // is asked first. Otherwise a run that was over before this call, as in the terminal test,
        // would be reported as hanging.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000)) {
            process.kill();
            // Waits for the killed process to be gone before the caller destroys its QProcess.
            process.waitForFinished();
            qWarning("the run did not end");
            return run;
        }
        run.status = process.exitCode();
        run.crashed = process.exitStatus() != QProcess::NormalExit;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    Run run(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        start(process, arguments, input);
        return finish(process);
    }

    // What a run left in the temporary folder.
    QStringList leftovers() const {
        return QDir(temp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(work.isValid());
        app = work.filePath(u"app"_s);
        images = work.filePath(u"bilder"_s);
        QVERIFY(QDir().mkpath(app) && QDir().mkpath(images));
        // Beside its helper, the program keeps its configuration in its own folder.
        QVERIFY(QFile::copy(QStringLiteral(KORVELO_GUI), program()));
        // The copy has to bear exactly this name beside the program;
        // noHelperWaitsAfterTheLastFile() puts a script in its place for one run. QFile::copy
        // keeps the permissions, so both copies stay executable.
        QVERIFY(QFile::copy(QStringLiteral(KORVELO_CONVERT), app + u"/korvelo_convert"_s));
        for (const QString& name : {u"a.png"_s, u"b.png"_s, u"c.png"_s})
            write_file(image(name), png_bytes(40, 30));
    }

    // Restores what an earlier test or row may have changed: the answer to uploads, the recorded
    // requests and config.json, which one row deletes. Requests are cleared so that the counts in
    // a test cover its own runs only.
    void init() {
        temp.emplace();
        QVERIFY(temp->isValid());
        server.clear_requests();
        server.script("POST", "/api/upload.php", upload_reply());
        write_config(Json::object());
    }

    // Also runs after a failed test. The check comes before the reset, because the reset deletes
    // the folder and everything left in it; if the check fails, the next init() replaces the
    // folder instead.
    void cleanup() {
        QCOMPARE(leftovers(), QStringList());
        temp.reset();
    }

    // Mixes two good files with a missing one and one of the wrong type. The bad ones cost the run
    // its success status, but not the links of the others.
    void linksFollowTheFilesInOrderAndAMissingFileFails() {
        write_file(image(u"notiz.txt"_s), "kein Bild");
        const Run done =
            run({u"--upload"_s, u"a.png"_s, u"fehlt.jpg"_s, u"notiz.txt"_s, image(u"c.png"_s)});
        QVERIFY2(done.status == 1, done.err.constData());
        QCOMPARE(done.out, "https://img.example/a.png\nhttps://img.example/c.png\n");
        // The output ends in a newline, which would otherwise add an empty third entry.
        QStringList messages = QString::fromUtf8(done.err).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(messages.size(), 2);
        // A file of another type is named as the window names it, before anything goes up.
        QCOMPARE(messages.takeFirst(), u"korvelo_gui: "_s + image(u"notiz.txt"_s) +
                                           u": Dieser Dateityp wird aktuell nicht unterstützt."_s);
        // takeFirst() removed the message about notiz.txt, so index 0 is now the second one. The
        // missing file is reported after it although it stands earlier on the command line.
        QVERIFY2(messages[0].startsWith(u"korvelo_gui: "_s + image(u"fehlt.jpg"_s) + u": "_s),
                 done.err.constData());
        QVERIFY2(messages[0].contains(u"Bild nicht gefunden"_s), done.err.constData());
        // The last file was given by its full path and still goes up under its bare name.
        QCOMPARE(uploaded_names(server), (QStringList{u"a.png"_s, u"c.png"_s}));
        // What went up is WebP, whatever the file was.
        const auto uploads = server.requests_to("/api/upload.php");
        // A WebP file is a RIFF container and begins with these four letters, whereas a PNG does
        // not. The file is the last part of the request, after any plain fields.
        QVERIFY(QByteArray::fromStdString(uploads[0].parts.back().content).startsWith("RIFF"));
    }

    // One helper waits for the one file, and none after it: one that waited for a job that never
    // comes would take a processor from the file's upload.
    void noHelperWaitsAfterTheLastFile() {
        // Puts a shell script in the helper's place that notes its first argument, one line for
        // each start, and then becomes the real helper through exec, with all arguments passed on.
        // The program notices no difference, and the test can count the starts afterwards.
        const QString helper = app + u"/korvelo_convert"_s;
        const QString starts = work.filePath(u"starts"_s);
        QVERIFY(QFile::rename(helper, helper + u".echt"_s));
        write_file(helper, "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(starts) + "'\nexec '" +
                               QFile::encodeName(helper) + ".echt' \"$@\"\n");
        // The script is written as an ordinary file and could not be started without the execute
        // permission.
        QFile::setPermissions(helper, QFile::ReadOwner | QFile::ExeOwner);
        const Run done = run({u"--upload"_s, u"a.png"_s});
        // The real helper goes back before any check on the run, since a failing check leaves the
        // function and the later tests need it. The script is removed first because QFile::rename
        // does not overwrite.
        QVERIFY(QFile::remove(helper) && QFile::rename(helper + u".echt"_s, helper));
        QVERIFY2(done.status == 0, done.err.constData());
        QCOMPARE(uploaded_names(server), QStringList{u"a.png"_s});
        // Counts whole lines equal to --wait, so starts with another first argument do not matter.
        // None would mean no helper was kept ready for the file, two that one was started for a
        // job that never comes.
        QCOMPARE(read_file(starts).split('\n').count("--wait"), 1);
    }

    // The first two rows expect the same line, which pins url as the default format. The bbcode
    // row also covers the spelling with an equals sign.
    void eachFormatPrintsTheShareTextOfTheWindow_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("direct link") << QStringList{} << QByteArray("https://img.example/b.png");
        QTest::newRow("url") << QStringList{u"--format"_s, u"url"_s}
                             << QByteArray("https://img.example/b.png");
        QTest::newRow("markdown") << QStringList{u"--format"_s, u"markdown"_s}
                                  << QByteArray("![b.png](https://img.example/b.png)");
        QTest::newRow("bbcode") << QStringList{u"--format=bbcode"_s}
                                << QByteArray("[img]https://img.example/b.png[/img]");
        QTest::newRow("html") << QStringList{u"--format"_s, u"html"_s}
                              << QByteArray(
                                     "<img src=\"https://img.example/b.png\" alt=\"b.png\">");
    }
    void eachFormatPrintsTheShareTextOfTheWindow() {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, line);
        const Run done = run(QStringList{u"--upload"_s} + options + QStringList{u"b.png"_s});
        QVERIFY2(done.status == 0, done.err.constData());
        QCOMPARE(done.out, line + '\n');
        // Not a terminal: no progress, no message.
        QCOMPARE(done.err, QByteArray());
    }

    void theFolderComesFromTheOptionElseTheConfiguration_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Json>("default_folder");
        QTest::addColumn<QString>("sent"); // empty: no folder_id field
        QTest::newRow("the configured default") << QStringList{} << Json(7) << u"7"_s;
        // Both are set here, and 12 has to win over the configured 7.
        QTest::newRow("--folder before the default")
            << QStringList{u"--folder"_s, u"12"_s} << Json(7) << u"12"_s;
        // Json() is null, so config.json does hold default_folder_id, but with the value null; the
        // last row shows that this counts as no default.
        QTest::newRow("--folder=ID") << QStringList{u"--folder=3"_s} << Json() << u"3"_s;
        QTest::newRow("neither: no folder") << QStringList{} << Json() << QString();
    }
    void theFolderComesFromTheOptionElseTheConfiguration() {
        QFETCH(QStringList, options);
        QFETCH(Json, default_folder);
        QFETCH(QString, sent);
        write_config({{"default_folder_id", default_folder}});
        const Run done = run(QStringList{u"--upload"_s} + options + QStringList{u"a.png"_s});
        QVERIFY2(done.status == 0, done.err.constData());
        const auto uploads = server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(1));
        // Stays empty when the request has no folder_id part, which is what the last row expects.
        QString field;
        for (const auto& part : uploads[0].parts) {
            if (part.name == "folder_id")
                field = QString::fromStdString(part.content);
        }
        QCOMPARE(field, sent);
    }

    void standardInputIsReadAsAPaste_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("a PNG") << png_bytes(64, 48) << 0 << QString();
        // a.png is uploaded before standard input in every row, so refused input still leaves one
        // link on standard output and only turns the status to 1.
        QTest::newRow("text") << QByteArray("kein Bild\n") << 1
                              << u"Dieser Dateityp wird aktuell nicht unterstützt."_s;
        QTest::newRow("nothing") << QByteArray() << 1
                                 << u"Auf der Standardeingabe kam kein Bild."_s;
    }
    void standardInputIsReadAsAPaste() {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QString, message);
        const Run done = run({u"--upload"_s, u"a.png"_s, u"-"_s}, input);
        QVERIFY2(done.status == status, done.err.constData());
        if (message.isEmpty()) {
            // Pasted data has no file name, so the program supplies standardeingabe.png, and the
            // link shows that name.
            QCOMPARE(done.out, "https://img.example/a.png\n"
                               "https://img.example/standardeingabe.png\n");
            QCOMPARE(uploaded_names(server), (QStringList{u"a.png"_s, u"standardeingabe.png"_s}));
            QCOMPARE(done.err, QByteArray());
        } else {
            QCOMPARE(done.out, "https://img.example/a.png\n");
            QCOMPARE(QString::fromUtf8(done.err),
                     u"korvelo_gui: Standardeingabe: "_s + message + u'\n');
        }
    }

    void wrongUsageEndsWithTwoAndTheUsage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no file") << QStringList{u"--upload"_s} << u"mindestens eine Datei"_s;
        QTest::newRow("unknown format")
            << QStringList{u"--upload"_s, u"--format"_s, u"pdf"_s, u"a.png"_s}
            << u"Unbekanntes Format: pdf"_s;
        QTest::newRow("unknown option") << QStringList{u"--upload"_s, u"--schnell"_s, u"a.png"_s}
                                        << u"Unbekannte Option: --schnell"_s;
        QTest::newRow("--folder without its ID")
            << QStringList{u"--upload"_s, u"a.png"_s, u"--folder"_s} << u"fehlt ihr Wert"_s;
        QTest::newRow("--format without --upload")
            << QStringList{u"--format"_s, u"url"_s, u"a.png"_s} << u"nur zusammen mit --upload"_s;
        QTest::newRow("standard input twice")
            << QStringList{u"--upload"_s, u"-"_s, u"-"_s} << u"nur einmal"_s;
    }
    // Status 2 sets wrong usage apart from a run that failed, which ends with 1. Arguments are
    // judged as a whole before anything is sent: even the rows that name a valid a.png reach the
    // service with no request.
    void wrongUsageEndsWithTwoAndTheUsage() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const Run done = run(arguments);
        QVERIFY2(done.status == 2, done.err.constData());
        QCOMPARE(done.out, QByteArray());
        const QString err = QString::fromUtf8(done.err);
        QVERIFY2(err.contains(reason), qPrintable(err));
        QVERIFY2(err.contains(u"korvelo_gui --upload [--folder ID]"_s), qPrintable(err));
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    void aRefusedKeyEndsTheRunWithOneMessage() {
        // Replaces the answer init() set; every upload in this test would get the 401.
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", false}, {"error", "Ungültiger Key"}}, 401));
        const Run done = run({u"--upload"_s, u"a.png"_s, u"b.png"_s, u"c.png"_s});
        QVERIFY2(done.status == 1, done.err.constData());
        QCOMPARE(done.out, QByteArray());
        const QString err = QString::fromUtf8(done.err);
        QVERIFY2(err.startsWith(u"korvelo_gui: Der API-Key wurde vom Dienst nicht angenommen. "
                                u"Ändern kannst du ihn in "_s +
                                config() + u'\n'),
                 qPrintable(err));
        QVERIFY2(err.contains(u"Ungültiger Key"_s), qPrintable(err));
        // Three files were given, yet the refusal is explained once and not for each file.
        QCOMPARE(err.count(u"nicht angenommen"_s), 1);
        // The others would be refused as well: they are named, not sent.
        QCOMPARE(server.requests_to("/api/upload.php").size(), std::size_t(1));
        QVERIFY2(err.contains(image(u"c.png"_s)), qPrintable(err));
    }

    void aMissingKeyOrServiceEndsWithOne_data() {
        QTest::addColumn<bool>("with_config");
        QTest::addColumn<Json>("members");
        QTest::addColumn<QString>("first_line");
        QTest::newRow("no key") << true << Json{{"api_key", ""}} << u"API-Key fehlt."_s;
        QTest::newRow("no config.json") << false << Json::object() << u"API-Key fehlt."_s;
        // Nothing is expected to listen on port 1, so the connection fails at once, and the
        // scripted server counts no request in this row either.
        QTest::newRow("no service") << true << Json{{"api_base", "http://127.0.0.1:1/api"}}
                                    << u"a.png: Verbindungsfehler"_s;
    }
    void aMissingKeyOrServiceEndsWithOne() {
        QFETCH(bool, with_config);
        QFETCH(Json, members);
        QFETCH(QString, first_line);
        write_config(members);
        if (!with_config)
            QVERIFY(QFile::remove(config()));
        // Read after the file may have been removed: in the row without config.json this is empty,
        // and the existence check further down tells a missing file from an empty one.
        const QByteArray before = read_file(config());
        const Run done = run({u"--upload"_s, u"a.png"_s});
        QVERIFY2(done.status == 1, done.err.constData());
        QCOMPARE(done.out, QByteArray());
        // Only the first line is searched, so the cause has to come before any further
        // explanation.
        QVERIFY2(QString::fromUtf8(done.err).section(u'\n', 0, 0).contains(first_line),
                 done.err.constData());
        QCOMPARE(server.request_count(), std::size_t(0));
        // It only reads: nothing is created or completed.
        QCOMPARE(QFileInfo::exists(config()), with_config);
        QCOMPARE(read_file(config()), before);
        QVERIFY(!QFileInfo::exists(app + u"/config.example.json"_s));
    }

    void needsNoDisplayWhereTheWindowWould() {
        // The same environment refuses the window.
        const Run window = run({u"a.png"_s});
        QCOMPARE(window.status, 1);
        QVERIFY2(window.err.contains("Keine grafische Oberfläche"), window.err.constData());
        const Run done = run({u"--upload"_s, u"a.png"_s});
        QVERIFY2(done.status == 0, done.err.constData());
        QCOMPARE(done.out, "https://img.example/a.png\n");
    }

    void runsBesideAWindowAndAnotherRun() {
        // The window asks the service for these two when it starts. Their arrival is the sign that
        // it is up.
        server.script("GET", "/api/account.php",
                      ScriptedServer::json({{"success", true}, {"user", {{"username", "anna"}}}}));
        server.script("GET", "/api/folders.php",
                      ScriptedServer::json({{"success", true}, {"folders", Json::array()}}));
        QProcess window;
        QProcessEnvironment env = environment();
        // Qt's offscreen platform lets the window run without a display.
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // What the window keeps in a temporary folder (Qt's runtime folder) is its own affair.
        const QTemporaryDir window_temp;
        env.insert(u"TMPDIR"_s, window_temp.path());
        window.setProcessEnvironment(env);
        window.start(program(), {});
        QVERIFY(window.waitForStarted());
        QVERIFY(server.wait_for_requests(2, 60s));
        QCOMPARE(window.state(), QProcess::Running);

        // A writer holds the configuration's lock meanwhile: readers wait a moment, then read.
        const int lock = ::open(QFile::encodeName(app + u"/.config.json.lock"_s).constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX), 0);
        QProcess first;
        QProcess second;
        // Both are started before either is awaited, so they overlap. The lock is held until both
        // have ended, which shows that neither needs it to be released.
        start(first, {u"--upload"_s, u"a.png"_s});
        start(second, {u"--upload"_s, u"b.png"_s});
        const Run one = finish(first);
        const Run two = finish(second);
        ::close(lock);
        QCOMPARE(one.status, 0);
        QCOMPARE(two.status, 0);
        QCOMPARE(one.out, "https://img.example/a.png\n");
        QCOMPARE(two.out, "https://img.example/b.png\n");
        // The window took none of them.
        QCOMPARE(window.state(), QProcess::Running);
        // Which of the two uploads arrives first is open, so only their number is checked.
        QCOMPARE(uploaded_names(server).size(), 2);
        window.terminate();
        QVERIFY(window.waitForFinished(20000));
        // What the window's start completed is no concern of the runs.
        QFile::remove(app + u"/config.example.json"_s);
    }

    void aSignalEndsTheRunAtOnceAndLeavesNothing_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("waits_for_input");
        QTest::newRow("SIGTERM during a slow upload") << int(SIGTERM) << false;
        QTest::newRow("SIGINT during a slow upload") << int(SIGINT) << false;
        QTest::newRow("SIGTERM while standard input is awaited") << int(SIGTERM) << true;
    }
    void aSignalEndsTheRunAtOnceAndLeavesNothing() {
        QFETCH(int, signal);
        QFETCH(bool, waits_for_input);
        ScriptedServer::Reply slow = upload_reply();
        // Far longer than the 5 seconds allowed below, so a run that merely waited for the answer
        // would fail the test.
        slow.delay = 60s;
        server.script("POST", "/api/upload.php", slow);
        // start() is not used because it closes the input, and the row that waits for standard
        // input needs the pipe to stay open.
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(images);
        process.start(program(), waits_for_input
                                     ? QStringList{u"--upload"_s, u"-"_s, u"a.png"_s}
                                     : QStringList{u"--upload"_s, u"a.png"_s, u"b.png"_s});
        QVERIFY(process.waitForStarted());
        if (waits_for_input) {
            // The screenshot tool has written the start of its PNG, and the pipe stays open: the
            // pasted file is begun and waits for the rest.
            process.write(png_bytes(64, 48).first(100));
            // A file in the temporary folder proves that the program has begun to store the input;
            // a signal sent earlier might only hit its start-up. The macro also keeps the event
            // loop running, which passes the written bytes on to the process.
            QTRY_VERIFY_WITH_TIMEOUT(!leftovers().isEmpty(), 30000);
        } else {
            // The first file is on its way, the second converted or converting beside it.
            QVERIFY(server.wait_for_requests(1, 60s));
        }
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(10000));
        qInfo("ended %lld ms after the signal", clock.elapsed());
        // A process killed by the signal's default action would be reported as CrashExit. A normal
        // exit with status 1 means the program handled the signal and ended by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        // Covers the converters too: a helper left running after its parent's end would show up
        // here by its path.
        QCOMPARE(processes_of(app), QStringList());
        // cleanup() checks that no temporary folder stayed.
    }

    void aTerminalShowsProgressInPlace() {
        int terminal = -1;
        int side = -1;
        QCOMPARE(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        QProcess process;
        // Only standard error becomes a terminal; standard output stays a pipe and has to carry
        // nothing but the links. The run's err is therefore empty, and the messages arrive in
        // shown.
        process.setStandardErrorFile(QString::fromLocal8Bit(::ttyname(side)));
        // When this returns, the child has opened the terminal itself, so the test can close its
        // own copy of that side. From then on the child's side alone keeps the terminal open.
        start(process, {u"--upload"_s, u"a.png"_s, u"b.png"_s});
        ::close(side);
        // Read as it comes, so that the program never waits for a full terminal.
        QByteArray shown;
        const auto drain = [&] {
            char buffer[4096];
            pollfd ready{terminal, POLLIN, 0};
            // A timeout of 0 makes poll() return at once, so the loop takes what is there and
            // never blocks. Once the child's side is closed and emptied, only the hang-up is
            // reported, without POLLIN, and the loop ends.
            while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
                const ssize_t got = ::read(terminal, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                shown.append(buffer, got);
            }
        };
        QElapsedTimer clock;
        clock.start();
        // Each round waits up to 20 ms for the end and then empties the terminal, for 60 seconds
        // at most.
        while (!process.waitForFinished(20) && clock.elapsed() < 60000)
            drain();
        // Fetches what was written between the last round and the end of the process, which
        // includes the final erasing of the line.
        drain();
        const Run done = finish(process);
        ::close(terminal);
        QVERIFY2(done.status == 0, done.err.constData());
        QCOMPARE(done.out, "https://img.example/a.png\nhttps://img.example/b.png\n");
        // The carriage return goes back to the start of the line and the escape sequence erases it
        // to its end, so each state overwrites the one before.
        QVERIFY2(shown.contains("\r\x1b[KDatei 1 von 2"), shown.constData());
        QVERIFY2(shown.contains("\r\x1b[KDatei 2 von 2"), shown.constData());
        QVERIFY2(shown.contains(" gesendet"), shown.constData());
        // The line is gone at the end; nothing else was said.
        QVERIFY2(shown.endsWith("\r\x1b[K"), shown.constData());
        QVERIFY2(!shown.contains('\n'), shown.constData());
    }
};

// Creates a QCoreApplication only, so the test program needs no display either; QImage works
// without a GUI application.
QTEST_GUILESS_MAIN(TestUploadCommand)
#include "test_upload_command.moc"
