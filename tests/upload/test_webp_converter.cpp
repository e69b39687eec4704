/*
 * Tests the calling side of a WebP conversion with real helper processes, and with small shell
 * scripts put in the helper's place where an exact exit, signal or delay is needed. Qt Test calls
 * a slot's data function once, then init, the slot and cleanup for each row, so files made in a
 * data function have to outlast the fixture's begin and end of a test. The slots share one fixture
 * and the process-wide converter path, which scripts replace and cleanup puts back. Most error
 * cases go through one function that turns the exception into text, and then check that no upload
 * folder is left.
 */
#include "conversion/helper_contract.h"
#include "conversion/resource_limits.h"
#include "helper/helper_program.h"
#include "helper/temp_dir.h"
#include "helper/waiting_helper.h"
#include "support/conversion_fixture.h"
#include "support/environment_variable.h"
#include "support/helper_processes.h"
#include "upload/webp_converter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <stdexcept>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace fixture;
using helper_processes::running;
using helper_processes::status_line;

namespace {

const QString LIMIT = QString::fromUtf8(helper::LIMIT_MESSAGE);
const QString CANCELLED = u"Die Umwandlung wurde abgebrochen."_s;

// Runs a conversion that is expected to fail and returns the exception's text. An empty string
// means that it succeeded, in which case the WebP and its folder stay behind. Only
// std::runtime_error is turned into text; an exception of another type passes through to the
// caller.
QString failure(const std::string& path, const ConversionLimits& limits = {},
                std::stop_token stop = {}) {
    try {
        // Size and quality are the defaults, spelled out because the stop token and the limits
        // come after them in the parameter list.
        convert_to_webp(path, helper::DEFAULT_MAX_SIZE, helper::DEFAULT_QUALITY, stop, limits);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Puts a path in single quotes for the scripts below, so that spaces and dollar signs reach the
// shell unchanged. The path itself must not contain a single quote, which would end the quoting.
QByteArray quoted(const QString& path) {
    return "'" + QFile::encodeName(path) + "'";
}

pid_t prepared_helper() {
    return helper_processes::prepared_helper(WaitingHelper::Mode::Webp);
}

// By default looks for helpers started by this process; another parent is passed to see those of a
// separate runner.
QList<pid_t> waiting_helpers(pid_t parent = ::getpid()) {
    return helper_processes::waiting_helpers("webp", parent);
}

} // namespace

// The upload side of a conversion: the folder it goes into, the helper it starts, the limits it
// sets, how every end of the helper becomes a message, stopping, and one helper at a time.
class TestWebpConverter : public QObject {
    Q_OBJECT

private:
    ConversionFixture fx;

private Q_SLOTS:
    // Each test sees the upload folders it made, and only those.
    void init() { fx.begin_test(); }

    // Runs after a failed test too, so a script set as the converter never reaches the next test.
    void cleanup() {
        set_converter_path(KORVELO_CONVERT);
        fx.end_test();
    }

    void webpFileName_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("last suffix only") << u"Urlaub.2024.jpg"_s << u"Urlaub.2024.webp"_s;
        QTest::newRow("upper case suffix") << u"Foto.PNG"_s << u"Foto.webp"_s;
        QTest::newRow("webp keeps its name") << u"bild.webp"_s << u"bild.webp"_s;
        QTest::newRow("no suffix") << u"scan"_s << u"scan.webp"_s;
        // A dot at the start belongs to the stem: \".bild\" has no suffix to replace and gets one
        // appended, while \"..bild.bmp\" loses only \".bmp\".
        QTest::newRow("leading dot is no suffix") << u".bild"_s << u".bild.webp"_s;
        QTest::newRow("leading dots and suffix") << u"..bild.bmp"_s << u"..bild.webp"_s;
        QTest::newRow("umlauts and spaces") << u"Grüße vom Meer.jpeg"_s << u"Grüße vom Meer.webp"_s;
        // The stem may have up to 100 bytes, not counting \".webp\". This row sits exactly on the
        // border, the next ones above it.
        QTest::newRow("stem of 100 bytes is kept")
            << QString(100, u'a') + u".png"_s << QString(100, u'a') + u".webp"_s;
        // 251 letters and \".jpg\" make a name of 255 bytes, the longest that common Linux file
        // systems take. The stem is cut to 100, which leaves room for the new suffix.
        QTest::newRow("longest name is cut")
            << QString(251, u'a') + u".jpg"_s << QString(100, u'a') + u".webp"_s;
        QTest::newRow("longest name without suffix is cut")
            << QString(255, u'a') << QString(100, u'a') + u".webp"_s;
        // The 100th byte would be the first of an "ü".
        QTest::newRow("cut between characters")
            << u"a"_s + QString(125, u'ü') + u".png"_s << u"a"_s + QString(49, u'ü') + u".webp"_s;
        // Newline, tab and the delete character 0x7f each become one underscore; the space and
        // umlauts of the earlier row stay as they are.
        QTest::newRow("control characters")
            << u"Zeile\neins\tzwei\x7f.jpg"_s << u"Zeile_eins_zwei_.webp"_s;
    }

    void webpFileName() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        // toStdString gives UTF-8, so the length limit counts bytes. With \"a\" and 125 two-byte
        // letters, 1 + 49 * 2 = 99 bytes are kept, because a 50th \"ü\" would take bytes 100 and
        // 101.
        QCOMPARE(QString::fromStdString(webp_file_name(source.toStdString())), expected);
    }

    void conversionLandsInAPrivateUploadFolder() {
        const QString path = fx.make_image(u"Urlaub.2024.jpg"_s, 64, 48);
        // A maximum size of 32 halves the 64 x 48 image, which is why 32 x 24 is expected below.
        const QString webp = QFile::decodeName(convert_to_webp(native(path), 32).c_str());

        QCOMPARE(QFileInfo(webp).fileName(), u"Urlaub.2024.webp"_s);
        QCOMPARE(fx.upload_dirs().size(), 1);
        QVERIFY(fx.upload_dirs().value(0).startsWith(u"korvelo_gui_upload_"_s));
        QCOMPARE(QFileInfo(webp).absolutePath(),
                 QDir(fx.temp_root()).filePath(fx.upload_dirs().value(0)));
        const WebpFile file = read_webp(webp);
        QCOMPARE(QSize(file.width, file.height), QSize(32, 24));
    }

    // Converts the same source twice. Both results carry the same file name, so they can only
    // exist side by side if each has a folder of its own.
    void eachConversionGetsItsOwnPrivateDirectory() {
        const std::string path = native(fx.make_image(u"Urlaub.2024.jpg"_s, 64, 48));
        const QString first = QFile::decodeName(convert_to_webp(path).c_str());
        const QString second = QFile::decodeName(convert_to_webp(path).c_str());

        QCOMPARE(fx.upload_dirs().size(), 2);
        QVERIFY(QFileInfo(first).absolutePath() != QFileInfo(second).absolutePath());
        for (const QString& webp : {first, second}) {
            QCOMPARE(QFileInfo(webp).fileName(), u"Urlaub.2024.webp"_s);
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(QFileInfo(webp).absolutePath()).constData(), &info),
                     0);
            // The mask 07777 keeps the set-user, set-group and sticky bits as well, so the mode
            // has to be exactly 0700 and not merely contain it.
            QCOMPARE(info.st_mode & 07777, mode_t{0700});
            // The folder lists the result and nothing else, so no intermediate file is left next
            // to it under a visible name.
            QCOMPARE(QDir(QFileInfo(webp).absolutePath()).entryList(QDir::Files),
                     QStringList{u"Urlaub.2024.webp"_s});
        }
    }

    void removeUploadDirRemovesOnlyUploadDirectories() {
        const std::string webp = convert_to_webp(native(fx.make_image(u"weg.png"_s, 16, 16)));
        // The argument is the path of the WebP, not of its folder; the folder goes along with the
        // file.
        QVERIFY(remove_upload_dir(webp));
        QVERIFY(fx.upload_dirs().isEmpty());

        QVERIFY(QDir(fx.temp_root()).mkdir(u"fremd"_s));
        const QString foreign = QDir(fx.temp_root()).filePath(u"fremd/bild.webp"_s);
        QVERIFY(write_bytes(foreign, "RIFF"));
        // A folder that no conversion made is refused by the return value, and its file has to be
        // still there.
        QVERIFY(!remove_upload_dir(native(foreign)));
        QVERIFY(QFileInfo::exists(foreign));

        const QString kept = QFile::decodeName(
            convert_to_webp(native(fx.make_image(u"bleibt.png"_s, 16, 16))).c_str());
        // With a second file in a genuine upload folder the call reports false and that file
        // survives. Whether the WebP itself is gone by then is left open here.
        const QString other = QFileInfo(kept).absolutePath() + u"/anderes.txt"_s;
        QVERIFY(write_bytes(other, "x"));
        QVERIFY(!remove_upload_dir(native(kept)));
        QVERIFY(QFileInfo::exists(other));
    }

    // Rows for inputs that fail for different reasons. The sources are written here, once, and
    // each row's test converts its path twice.
    void failedConversionsLeaveNoFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        // The name says PNG but the content is plain text, so the refusal has to come from the
        // content. Both %1 in the expected message are filled by the single arg call.
        const QString text = fx.save_bytes(u"notiz.png"_s, "Das ist kein Bild.\n");
        QTest::newRow("no image") << text
                                  << u"Das Dateiformat wird nicht unterstützt: %1\n"
                                     u"VipsForeignLoad: \"%1\" is not a known file format"_s.arg(
                                         text);
        QTest::newRow("missing file")
            << fx.path(u"fehlt.jpg"_s) << u"Bild nicht gefunden: "_s + fx.path(u"fehlt.jpg"_s);
        QTest::newRow("directory")
            << fx.source_dir() << u"Das ist keine gewöhnliche Datei: "_s + fx.source_dir();
        // A symbolic link that points to itself cannot be resolved, and opening it fails with the
        // system's \"Too many levels of symbolic links\". It must be reported as unreadable, not
        // as missing.
        const QString loop = fx.path(u"schleife.jpg"_s);
        QVERIFY(QFile::link(loop, loop));
        QTest::newRow("a link to itself")
            << loop
            << u"Das Bild konnte nicht gelesen werden: %1\nFehler: Too many levels of symbolic "
               u"links"_s.arg(loop);
        // Here a regular file stands where a folder is needed. The system has a separate error for
        // that, but the user gets the same message as for a missing file.
        QTest::newRow("a path through a file")
            << text + u"/bild.jpg"_s << u"Bild nicht gefunden: "_s + text + u"/bild.jpg"_s;
        // The owner's permissions do not bind root, as whom tests may run.
        if (::geteuid() != 0) {
            const QString locked = fx.save_qimage(photo(16, 16), u"gesperrt.png"_s, "PNG");
            // An empty set of permissions takes reading away from the owner too, so the open fails
            // although the file exists.
            QVERIFY(QFile::setPermissions(locked, {}));
            QTest::newRow("a file that may not be read")
                << locked
                << u"Das Bild konnte nicht gelesen werden: %1\nFehler: Permission denied"_s.arg(
                       locked);
        }
    }

    void failedConversionsLeaveNoFolder() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QCOMPARE(failure(native(path)), message);
        QCOMPARE(fx.upload_dirs(), QStringList());
        // A helper that waits gets the files opened by this process, which says the same.
        const pid_t waiting = prepared_helper();
        QVERIFY(waiting > 0);
        QCOMPARE(failure(native(path)), message);
        QCOMPARE(fx.upload_dirs(), QStringList());
        // Only the text file can be opened, so only that row is expected to use up the waiting
        // helper. For the other rows nothing is claimed about it.
        if (message.startsWith(u"Das Dateiformat"_s))
            QTRY_VERIFY(!running(waiting)); // it had the job
    }

    // One row per input format, plus a BMP with an alpha channel. Some images are larger than
    // others and some upright, so scaling is compared along with the decoding.
    void waitingHelperGivesTheSameWebp_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("jpeg") << fx.save_qimage(photo(640, 480), u"gleich.jpg"_s, "JPEG", 90);
        QTest::newRow("png") << fx.make_image(u"gleich.png"_s, 900, 300);
        QTest::newRow("webp") << fx.make_image(u"gleich.webp"_s, 300, 900);
        QTest::newRow("bmp") << fx.save_qimage(photo(1000, 700), u"gleich.bmp"_s, "BMP");
        QVERIFY(write_bytes(fx.path(u"alpha.bmp"_s), bmp_with_alpha(9, 7, QColor(1, 2, 3, 4))));
        QTest::newRow("bmp with alpha") << fx.path(u"alpha.bmp"_s);
    }

    // Converts one file with a helper that was already waiting and again with one started for the
    // job, and requires the two results to be identical byte by byte.
    void waitingHelperGivesTheSameWebp() {
        QFETCH(QString, path);
        const pid_t waiting = prepared_helper();
        QVERIFY(waiting > 0);
        const std::string warm = convert_to_webp(native(path));
        // It had the job, and the next one waits already.
        QTRY_VERIFY(!running(waiting));
        QTRY_COMPARE(waiting_helpers().size(), 1);
        // The count alone could be met by the old helper, so the process id has to differ as well.
        QVERIFY(waiting_helpers().value(0) != waiting);

        // A conversion with other limits than the mode's own starts a helper of its own.
        ConversionLimits other;
        // One changed value is enough to make the limits differ; the time itself plays no part in
        // the result.
        other.wall_seconds = 59;
        const std::string cold = convert_to_webp(native(path), 800, 82, {}, other);
        // Still one waiting helper: the conversion with its own limits has neither taken it nor
        // left a further one.
        QCOMPARE(waiting_helpers().size(), 1);

        // Two files that could not be read would both give empty bytes and compare equal, so the
        // first is checked for content.
        const QByteArray bytes = read_bytes(QFile::decodeName(warm.c_str()));
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(bytes, read_bytes(QFile::decodeName(cold.c_str())));
    }

    // While it waits, a helper has nothing of this process's: no setting of the environment, no
    // descriptor but its socket and the pipe for its message, and it is confined already, within
    // the limits of a conversion.
    void waitingHelperHoldsNothing() {
        // One started while this process has a setting of its own.
        for (const pid_t earlier : waiting_helpers()) {
            // Helpers from earlier tests were started before the variable below was set and would
            // prove nothing about it. They have to be gone before a new one is prepared.
            QCOMPARE(::kill(earlier, SIGKILL), 0);
            QTRY_VERIFY(!running(earlier));
        }
        qputenv("KORVELO_TEST_SECRET", "geheim");
        const pid_t pid = prepared_helper();
        // Taken back before the first check, since a failing check returns from the slot at once
        // and would leave the variable set for the following tests.
        qunsetenv("KORVELO_TEST_SECRET");
        QVERIFY(pid > 0);
        QCOMPARE(status_line(pid, "NoNewPrivs"), QByteArray("1"));
        // State \"S\" is a sleeping process: the helper is blocked waiting for its job and does
        // not spin.
        QCOMPARE(status_line(pid, "State").left(1), QByteArray("S"));
        // The kernel separates the entries with a zero byte and ends the last one with it, so the
        // split yields an empty piece that has to be allowed. Names ending in SAN_OPTIONS, the
        // settings of sanitizer builds, are the one exception.
        for (const QByteArray& variable : read_bytes(u"/proc/%1/environ"_s.arg(pid)).split('\0'))
            QVERIFY2(variable.isEmpty() || variable.split('=').value(0).endsWith("SAN_OPTIONS"),
                     variable.constData());
        QStringList open;
        // Each entry is a link such as \"socket:[123]\". Qt reads that as a relative target and
        // puts the folder in front, and section cuts off the changing number at the bracket.
        // QDir::System is needed because sockets, pipes and devices are not listed as ordinary
        // files.
        const QString fd_dir = u"/proc/%1/fd"_s.arg(pid);
        for (const QString& fd : QDir(fd_dir).entryList(QDir::System | QDir::NoDotAndDotDot))
            open << fd + u" "_s +
                        QFileInfo(fd_dir + u"/"_s + fd).symLinkTarget().section(u'[', 0, 0);
        // Sorted so that the comparison does not depend on the order in which the folder lists its
        // entries.
        open.sort();
        QCOMPARE(open, (QStringList{u"0 "_s + fd_dir + u"/socket:"_s, u"1 /dev/null"_s,
                                    u"2 /dev/null"_s, u"3 "_s + fd_dir + u"/pipe:"_s}));
        const QString limits = QString::fromUtf8(read_bytes(u"/proc/%1/limits"_s.arg(pid)));
        // These are regular expressions: \" +\" stands for the run of spaces that pads the
        // columns. The two numbers are the soft and the hard limit; 67108864 bytes are 64 MiB.
        for (const QString& limit :
             {u"Max file size +67108864 +67108864 "_s, u"Max core file size +0 +0 "_s})
            QVERIFY2(limits.contains(QRegularExpression(limit)), qPrintable(limits));
    }

    // The waiting helper dies before it gets a job. The next conversion has to succeed without an
    // exception, so the loss never reaches the user.
    void deadWaitingHelperIsReplacedWithoutAWord() {
        const pid_t pid = prepared_helper();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGKILL), 0);
        QTRY_VERIFY(!running(pid));
        const std::string webp = convert_to_webp(native(fx.make_image(u"ersatz.jpg"_s, 64, 48)));
        QCOMPARE(read_webp(QFile::decodeName(webp.c_str())).width, 64);
    }

    // Unlike a killed helper, a stopped one still exists and keeps its socket open, but never
    // answers. The conversion has to give up on it quickly and use another.
    void stoppedWaitingHelperIsReplacedAtOnce() {
        const pid_t pid = prepared_helper();
        QVERIFY(pid > 0);
        // Stopped once it waits for its job, as a waiting helper does most of its life.
        QTRY_COMPARE(status_line(pid, "State").left(1), QByteArray("S"));
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        QTRY_COMPARE(status_line(pid, "State").left(1), QByteArray("T"));
        QElapsedTimer took;
        took.start();
        const std::string webp = convert_to_webp(native(fx.make_image(u"gestoppt.jpg"_s, 64, 48)));
        // A helper's start, not the ten seconds that a helper still starting may take.
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(read_webp(QFile::decodeName(webp.c_str())).width, 64);
        // The stopped helper must not be left behind; SIGKILL, unlike most signals, also ends a
        // process in this state.
        QTRY_VERIFY(!running(pid));
    }

    void waitingHelperEndsWithTheProcessThatStartedIt() {
        QProcess runner;
        // With the helper's path as its only argument the runner is used for its waiting helper;
        // the tests further down add an image to have it convert.
        runner.start(QStringLiteral(CONVERSION_RUNNER), {QStringLiteral(KORVELO_CONVERT)});
        QVERIFY(runner.waitForReadyRead(10000));
        QList<pid_t> helpers;
        // The assignment inside the condition keeps the list from the last poll, so the id of the
        // helper is still known once its parent is dead.
        QTRY_VERIFY_WITH_TIMEOUT(!(helpers = waiting_helpers(pid_t(runner.processId()))).isEmpty(),
                                 10000);
        // QProcess::kill sends SIGKILL, so the runner gets no chance to end its helper itself. The
        // helper has to go without that.
        runner.kill();
        QVERIFY(runner.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!running(helpers.value(0)), 5000);
    }

    // Each row is the body of a shell script that ends in one particular way. In the scripts $$ is
    // the shell's own process id, so kill ends the very process that was started as the helper.
    void everyEndOfTheHelperHasItsMessage_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("failed, with its message")
            << QByteArray("echo 'Das Bild konnte nicht gelesen werden: x' >&2; exit 1")
            << u"Das Bild konnte nicht gelesen werden: x"_s;
        QTest::newRow("failed without a message")
            << QByteArray("exit 1") << u"Die Bildumwandlung ist fehlgeschlagen (Status 1)."_s;
        // Status 3 alone means that a limit was reached; what the helper wrote is ignored in
        // favour of the fixed message.
        QTest::newRow("limit") << QByteArray("echo 'ohne Bedeutung' >&2; exit 3") << LIMIT;
        // For status 2 the helper's own text is dropped and the message names the program instead.
        // Its path is not known yet, so %1 stays in place until the test fills it in.
        QTest::newRow("usage") << QByteArray("echo 'Aufruf: ...' >&2; exit 2")
                               << u"Die Bildumwandlung wurde falsch aufgerufen: %1"_s;
        QTest::newRow("unknown status")
            << QByteArray("exit 9") << u"Die Bildumwandlung ist fehlgeschlagen (Status 9)."_s;
        QTest::newRow("killed from outside")
            << QByteArray("kill -KILL $$")
            << u"Die Bildumwandlung wurde von außen beendet (Signal 9)."_s;
        // The kernel's signal at the processor limit, whatever time the helper is counted.
        QTest::newRow("processor limit") << QByteArray("kill -XCPU $$") << LIMIT;
        QTest::newRow("terminated from outside")
            << QByteArray("kill -TERM $$")
            << u"Die Bildumwandlung wurde von außen beendet (Signal 15)."_s;
        // A segmentation fault is blamed on the image file, whereas KILL and TERM above are
        // reported as coming from outside.
        QTest::newRow("crashed")
            << QByteArray("kill -SEGV $$")
            << u"Die Bildumwandlung ist unerwartet abgebrochen (Signal 11). Die Datei ist "
               u"vermutlich beschädigt."_s;
    }

    void everyEndOfTheHelperHasItsMessage() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const QString program = fx.script(u"ende.sh"_s, body);
        set_converter_path(native(program));
        const std::string image = native(fx.save_qimage(photo(16, 16), u"ende.png"_s, "PNG"));
        // Only the row for status 2 contains %1; calling arg on the others would just make Qt warn
        // about a missing place marker.
        QCOMPARE(failure(image), message.contains(u"%1"_s) ? message.arg(program) : message);
        QCOMPARE(fx.upload_dirs(), QStringList());
    }

    void memoryLimitEndsTheHelperWithTheLimitMessage() {
        if (!MEMORY_LIMIT_ENFORCED)
            QSKIP("sanitizer builds run the helper without a memory limit");
        // 4000 * 4000 pixels with 4 bands take 64,000,000 bytes, while the limit of 64 MiB is
        // 67,108,864. That leaves about 3 MB for everything else in the process. An interlaced PNG
        // cannot be decoded row by row, so the whole image has to be held at once, yet the black
        // file itself stays small.
        VipsImage* black = nullptr;
        QVERIFY(vips_black(&black, 4000, 4000, "bands", 4, nullptr) == 0);
        const QString path = fx.path(u"zeilensprung.png"_s);
        QVERIFY(vips_pngsave(black, native(path).c_str(), "interlace", TRUE, "compression", 1,
                             nullptr) == 0);
        // vips_black hands over a reference that the caller has to release; the saved file is all
        // that is needed from here on.
        g_object_unref(black);
        ConversionLimits tight;
        tight.memory_bytes = std::uint64_t{64} << 20;
        // The kernel counts every thread's stack (8 MiB each) against the limit, and the image
        // library starts a worker per processor: a limit this tight fits an ordinary photo only
        // with a fixed number of workers, whatever the machine has.
        const EnvironmentVariable workers("VIPS_CONCURRENCY", "2");
        QCOMPARE(failure(native(path), tight), LIMIT);
        QCOMPARE(fx.upload_dirs(), QStringList());

        // The same limit leaves room for a photo of ordinary size.
        const std::string small = native(fx.save_qimage(photo(640, 480), u"klein.jpg"_s, "JPEG"));
        const std::string webp = convert_to_webp(small, 800, 82, {}, tight);
        QVERIFY(remove_upload_dir(webp));
    }

    void timeLimitsEndTheHelperWithTheLimitMessage_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("cpu_seconds");
        QTest::addColumn<int>("wall_seconds");
        // Each row makes one limit tight and the other generous, so only the intended one can
        // strike: sleeping uses hardly any processor time, and the endless loop uses it up within
        // about a second. With exec, sleep replaces the shell and there is no child that could
        // outlive it.
        QTest::newRow("wall time") << QByteArray("exec sleep 30") << 30 << 1;
        QTest::newRow("cpu time") << QByteArray("while :; do :; done") << 1 << 30;
    }

    void timeLimitsEndTheHelperWithTheLimitMessage() {
        QFETCH(QByteArray, body);
        QFETCH(int, cpu_seconds);
        QFETCH(int, wall_seconds);
        set_converter_path(native(fx.script(u"langsam.sh"_s, body)));
        ConversionLimits limits;
        limits.cpu_seconds = cpu_seconds;
        limits.wall_seconds = wall_seconds;
        const std::string image = native(fx.save_qimage(photo(16, 16), u"zeit.png"_s, "PNG"));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(failure(image, limits), LIMIT);
        // Well under the 30 seconds of the other limit and of the sleep, so an end that came from
        // either of those would be noticed.
        QVERIFY2(timer.elapsed() < 8000, "the limit did not end the helper");
        QCOMPARE(fx.upload_dirs(), QStringList());
    }

    void stopRequestEndsTheHelperAtOnce() {
        const QString pid_file = fx.path(u"pid"_s);
        // The script writes its process id first and then becomes sleep through exec, which keeps
        // the id. The number in the file is therefore that of the process the stop has to end.
        set_converter_path(
            native(fx.script(u"haengt.sh"_s, "echo $$ > " + quoted(pid_file) + "\nexec sleep 30")));
        const std::string image = native(fx.save_qimage(photo(16, 16), u"stopp.png"_s, "PNG"));
        std::stop_source stop;
        QString message;
        std::thread conversion([&] { message = failure(image, {}, stop.get_token()); });
        // The request is only made once the id is in the file, so it meets a running helper and
        // not a conversion that has yet to start one. The shell creates the file before writing to
        // it, hence the wait for content.
        QTRY_VERIFY_WITH_TIMEOUT(!read_bytes(pid_file).trimmed().isEmpty(), 10000);
        const pid_t pid = read_bytes(pid_file).trimmed().toInt();
        QElapsedTimer timer;
        timer.start();
        stop.request_stop();
        // The message is written by the other thread and may only be read after the join.
        conversion.join();
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE(message, CANCELLED);
        // Signal 0 sends nothing and only asks whether the process exists. A killed child that
        // nobody has waited for would still count as existing, so -1 also proves the waiting.
        QCOMPARE(::kill(pid, 0), -1); // killed and reaped
        QCOMPARE(fx.upload_dirs(), QStringList());
    }

    // Three threads convert at the same time with a script that logs its start and end, 0.2
    // seconds apart. Were two helpers to overlap, the log would show two starts in a row instead
    // of strict pairs.
    void oneHelperRunsAtATime() {
        const QString log = fx.path(u"ablauf.txt"_s);
        set_converter_path(native(
            fx.script(u"reihe.sh"_s, "echo start >> " + quoted(log) + "\nsleep 0.2\necho ende >> " +
                                         quoted(log) + "\necho 'Abgelehnt.' >&2\nexit 1")));
        const std::string image = native(fx.save_qimage(photo(16, 16), u"reihe.png"_s, "PNG"));
        // The list has its three elements from the beginning, so each thread writes only its own
        // and the list does not grow while they run.
        QStringList messages(3);
        std::vector<std::thread> conversions;
        for (int i = 0; i < 3; ++i)
            conversions.emplace_back([&, i] { messages[i] = failure(image); });
        for (std::thread& conversion : conversions)
            conversion.join();
        QCOMPARE(messages, QStringList(3, u"Abgelehnt."_s));
        QCOMPARE(
            QString::fromUtf8(read_bytes(log)).split(u'\n', Qt::SkipEmptyParts),
            (QStringList{u"start"_s, u"ende"_s, u"start"_s, u"ende"_s, u"start"_s, u"ende"_s}));
        QCOMPARE(fx.upload_dirs(), QStringList());
    }

    // The first conversion occupies the only turn with a sleeping script, the second has to wait
    // for it. Stopping the second must release it without touching the first.
    void stopRequestReleasesAConversionWaitingItsTurn() {
        const QString pid_file = fx.path(u"pid2"_s);
        set_converter_path(
            native(fx.script(u"belegt.sh"_s, "echo $$ > " + quoted(pid_file) + "\nexec sleep 30")));
        const std::string image = native(fx.save_qimage(photo(16, 16), u"warte.png"_s, "PNG"));
        std::stop_source first_stop;
        std::stop_source second_stop;
        QString first_message;
        QString second_message;
        std::thread first([&] { first_message = failure(image, {}, first_stop.get_token()); });
        QTRY_VERIFY_WITH_TIMEOUT(!read_bytes(pid_file).trimmed().isEmpty(), 10000);
        std::thread second([&] { second_message = failure(image, {}, second_stop.get_token()); });
        // The request may arrive before or after the second conversion has begun to wait; both
        // have to end in the same message. The join returns early only if the wait heeds the
        // token, as the first helper would sleep for 30 seconds.
        second_stop.request_stop();
        second.join();
        QCOMPARE(second_message, CANCELLED);
        QCOMPARE(::kill(read_bytes(pid_file).trimmed().toInt(), 0), 0); // the first still runs
        first_stop.request_stop();
        first.join();
        QCOMPARE(first_message, CANCELLED);
        QCOMPARE(fx.upload_dirs(), QStringList());
    }

    void helperEndsWithTheProcessThatStartedIt() {
        const QString pid_file = fx.path(u"waise.pid"_s);
        const QString helper =
            fx.script(u"waise.sh"_s, "echo $$ > " + quoted(pid_file) + "\nexec sleep 30");
        const QString image = fx.save_qimage(photo(16, 16), u"waise.png"_s, "PNG");
        QProcess runner;
        // A separate process does the converting, because the parent has to be killed and that
        // cannot be this test.
        runner.start(QStringLiteral(CONVERSION_RUNNER), {helper, image});
        QTRY_VERIFY_WITH_TIMEOUT(!read_bytes(pid_file).trimmed().isEmpty(), 10000);
        const pid_t pid = read_bytes(pid_file).trimmed().toInt();
        // Confirms that the helper is alive before its parent is killed; otherwise the last check
        // could pass for a helper that had ended by itself.
        QCOMPARE(::kill(pid, 0), 0);

        runner.kill();
        QVERIFY(runner.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!running(pid), 5000);
    }

    void startAfterAKilledConversionRemovesItsFolder() {
        const QString pid_file = fx.path(u"getoetet.pid"_s);
        const QString helper =
            fx.script(u"getoetet.sh"_s, "echo $$ > " + quoted(pid_file) + "\nexec sleep 30");
        const QString image = fx.save_qimage(photo(16, 16), u"getoetet.png"_s, "PNG");
        QProcess runner;
        runner.start(QStringLiteral(CONVERSION_RUNNER), {helper, image});
        QTRY_VERIFY_WITH_TIMEOUT(!read_bytes(pid_file).trimmed().isEmpty(), 10000);
        const QString pid = QString::number(runner.processId());
        QCOMPARE(fx.upload_dirs().size(), 1);
        // The folder's name carries the process id of the program that made it, between the prefix
        // and an underscore. That ties the folder to the runner and not to this test.
        QVERIFY(fx.upload_dirs()[0].startsWith(u"korvelo_gui_upload_"_s + pid + u'_'));
        // Still converting: a start leaves it alone.
        QCOMPARE(remove_stale_temp_dirs(), 0);
        QCOMPARE(fx.upload_dirs().size(), 1);

        runner.kill();
        // Besides waiting, this collects the dead runner. Until then its process id would still
        // exist, and the folder would seem to have a living owner.
        QVERIFY(runner.waitForFinished(5000));
        // SIGKILL leaves the runner no time to tidy up, so the folder is still there and the next
        // start has something to remove.
        QCOMPARE(fx.upload_dirs().size(), 1);

        QCOMPARE(remove_stale_temp_dirs(), 1);
        QCOMPARE(fx.upload_dirs(), QStringList());
    }

    void helperIsLookedForBesideTheRealExecutable() {
        // An empty path switches back to the default location. It is compared with the canonical
        // folder of the executable, so a program started through a symbolic link still finds the
        // helper next to the real file.
        set_converter_path({});
        QCOMPARE(QString::fromStdString(converter_path()),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath() +
                     u"/korvelo_convert"_s);
    }

    void missingHelperIsReported() {
        set_converter_path(native(fx.path(u"fehlt/korvelo_convert"_s)));
        const std::string image = native(fx.save_qimage(photo(16, 16), u"ohne.png"_s, "PNG"));
        // Only the beginning is compared, up to and including the path; whatever reason follows it
        // is left open.
        QVERIFY(failure(image).startsWith(u"Die Bildumwandlung konnte nicht gestartet werden: "_s +
                                          fx.path(u"fehlt/korvelo_convert"_s)));
        QCOMPARE(fx.upload_dirs(), QStringList());
    }
};

// Runs the tests with a QCoreApplication, which applicationFilePath needs, but without a display.
// The moc file is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestWebpConverter)
#include "test_webp_converter.moc"
