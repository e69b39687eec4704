/*
 * Drives UploadWorker through whole upload rounds against a local scripted HTTP server, with real
 * image files and either the real converter or a shell script in its place. A test scripts the
 * server's replies, connects its recorders, then adds files. The worker's signals fill a Round,
 * and the arrival of its outcome is what most tests wait for with the event loop running. Checks
 * then compare three views of the same round: the signals in order, the requests the server
 * received, and the folders left in a private temporary directory. Recorders must be connected
 * before files are added, since a signal emitted earlier is lost.
 */
#include "helper/helper_program.h"
#include "service/korvelo_client.h"
#include "support/private_temp_dir.h"
#include "support/scripted_server.h"
#include "support/stand_in_helper.h"
#include "upload/clipboard_image.h"
#include "upload/upload_worker.h"
#include "upload/webp_converter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Reads the bytes as UTF-8, so a part's file name or content can be compared with a QString that
// holds umlauts or U+FFFD.
QString text(const std::string& bytes) {
    return QString::fromStdString(bytes);
}

double seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// What a worker reported in one round, in the order it came.
struct Round {
    QStringList logs;
    QList<UploadReceipt> successes;
    QStringList errors;
    // Keeps the three kinds of signal in one sequence, which the separate lists above cannot show.
    QStringList order; // "log", "success", "error"
    // Empty until round_finished arrives, so it also serves as the sign that the round is over.
    std::optional<UploadQueue::Outcome> outcome;
};

// The lambdas hold the Round by reference. A test that runs several rounds on one worker can
// therefore assign a fresh Round to the same variable and go on recording without connecting
// again.
void record(UploadWorker& worker, Round& round) {
    QObject::connect(&worker, &UploadWorker::log, &worker, [&](const QString& line) {
        round.logs << line;
        round.order << u"log"_s;
    });
    // The signal also carries the path of the file. A Qt slot may take fewer arguments than its
    // signal, so the path is dropped here; tests that need it connect a second lambda with both
    // parameters.
    QObject::connect(&worker, &UploadWorker::success, &worker, [&](const UploadReceipt& receipt) {
        round.successes << receipt;
        round.order << u"success"_s;
    });
    QObject::connect(&worker, &UploadWorker::error, &worker, [&](const QString& message) {
        round.errors << message;
        round.order << u"error"_s;
    });
    QObject::connect(&worker, &UploadWorker::round_finished, &worker,
                     [&](const UploadQueue::Outcome& outcome) { round.outcome = outcome; });
}

std::shared_ptr<const KorveloClient> client_of(const ScriptedServer& server) {
    return std::make_shared<const KorveloClient>(server.api_base(), "key");
}

// Runs one round of the given files into folder_id and waits for its end.
Round run_round(const ScriptedServer& server, const QList<QByteArray>& paths,
                const Json& folder_id) {
    // The worker is local and is destroyed on return. What callers check afterwards, such as
    // leftover folders, is the state after both the round and the worker have ended.
    UploadWorker worker(client_of(server));
    Round round;
    record(worker, round);
    worker.add(paths, folder_id);
    // qWaitFor runs the event loop, through which the worker's results reach this thread. A round
    // that hangs ends the whole program, because QVERIFY returns without a value and so cannot be
    // used in a function that returns a Round.
    if (!QTest::qWaitFor([&] { return round.outcome.has_value(); }, 30'000))
        qFatal("the round did not end");
    return round;
}

// The format is given explicitly, so the content is PNG whatever the name ends in; tests use this
// to make files called .jpg, .webp or .bmp. The result is the path in the file system's own bytes,
// which is the form the worker takes.
QByteArray make_png(const QTemporaryDir& dir, const QString& name) {
    QImage image(1000, 400, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 40, 128));
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return QFile::encodeName(path);
}

// Uploads vorab.png in a round of its own, which the service must accept: from then on the worker
// knows the key is taken and uploads two files at once. Forgets the round and the requests.
bool take_key(UploadWorker& worker, Round& round, ScriptedServer& server,
              const QTemporaryDir& dir) {
    // The server must already have a successful reply for this file. The outcome is read only
    // after the wait has succeeded, since the || stops at a timeout before the empty optional
    // would be used.
    worker.add({make_png(dir, u"vorab.png"_s)}, 7);
    if (!QTest::qWaitFor([&] { return round.outcome.has_value(); }, 30'000) ||
        round.outcome->uploaded != 1)
        return false;
    // Without this reset the old outcome would still be set, and the next wait for an outcome
    // would return at once. Clearing the requests lets the caller count from zero.
    round = {};
    server.clear_requests();
    return worker.round().upload_slots() == UploadQueue::UPLOAD_SLOTS;
}

// The folders a worker left in the private temporary directory.
QStringList leftovers(const PrivateTempDir& temp) {
    // The filter keeps names that contain the prefix, so the korvelo_gui_paste_ folders of pasted
    // pictures count as well as the folders of the WebPs.
    return temp.dirs().filter(u"korvelo_gui_"_s);
}

} // namespace

// QtTest runs each private slot as a test, once per row where a slot of the same name with _data
// fills a table. Only the fixtures and the process-wide converter path are shared between tests;
// servers, workers and directories are made anew in each one.
class TestUploadWorker : public QObject {
    Q_OBJECT

private:
    // A WebP for the stand-in helpers to hand back.
    QTemporaryDir fixtures;
    QString tiny_webp;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(fixtures.isValid());
        // Keeps a proxy set in the environment from taking the requests meant for the local
        // server.
        qputenv("no_proxy", "127.0.0.1");
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString png = fixtures.filePath(u"klein.png"_s);
        QVERIFY(image.save(png, "PNG"));
        // Uses the real converter, which cleanup has not replaced yet. The result lies in a
        // temporary folder of its own, so it has to be copied to fixtures before remove_upload_dir
        // is called on it.
        const std::string made = convert_to_webp(QFile::encodeName(png).toStdString());
        tiny_webp = fixtures.filePath(u"klein.webp"_s);
        QVERIFY(QFile::copy(QFile::decodeName(QByteArray::fromStdString(made)), tiny_webp));
        remove_upload_dir(made);
    }

    // Runs after every test and every data row, including failed ones. Some tests point the
    // converter at a script in their own temporary directory, which is gone when they return;
    // without this reset the next test would try to start a script that no longer exists.
    void cleanup() { set_converter_path(KORVELO_CONVERT); }

    // Follows one file through the whole path: found, prepared, converted, sent, accepted. Each
    // stage before the answer gives one log line, so a success means exactly four logs and then
    // the success.
    void uploadsTheConvertedFileUnderItsOwnName() {
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        const Json reply = {{"success", true}, {"image", {{"id", 3}}}};
        server.script("POST", "/api/upload.php", ScriptedServer::json(reply));
        const QByteArray source = make_png(dir, u"Foto.PNG"_s);

        const Round round = run_round(server, {source}, 7);

        QCOMPARE(round.order, (QStringList{u"log"_s, u"log"_s, u"log"_s, u"log"_s, u"success"_s}));
        QCOMPARE(round.logs[0], u"Datei erkannt: "_s + QFile::decodeName(source));
        QCOMPARE(round.logs[1], u"Bild wird vorbereitet: "_s + QFile::decodeName(source));
        QVERIFY(round.logs[2].startsWith(u"WebP erstellt: "_s + temp.path()));
        QCOMPARE(round.logs[3], u"Upload zu Korvelo läuft..."_s);
        QVERIFY(round.successes.first().image.id == 3);
        QCOMPARE(round.outcome->uploaded, 1);

        // With a folder id the form has two parts, the id first and the file second. With a null
        // folder the id part is left out, which is why other tests reach the file with
        // parts.back().
        const auto parts = server.last().parts;
        QCOMPARE(parts.size(), std::size_t(2));
        QCOMPARE(parts[0].content, std::string("7"));
        // The service sees the name of the source, including its upper-case ending, although the
        // bytes are those of the WebP.
        QCOMPARE(parts[1].file_name, std::string("Foto.PNG"));
        // A WebP is a RIFF container: bytes 0 to 3 are "RIFF", 4 to 7 hold the size and 8 to 11
        // are "WEBP". Checking both marks proves that converted data went out and not the PNG.
        QCOMPARE(parts[1].content.substr(0, 4), std::string("RIFF"));
        QCOMPARE(parts[1].content.substr(8, 4), std::string("WEBP"));
        // The private directory of the WebP goes once the upload has ended.
        QCOMPARE(leftovers(temp), QStringList());
    }

    // A file name on Linux is a string of bytes and need not be valid UTF-8. The worker has to
    // open the file by its exact bytes but show and send a name that can be read, so the path
    // travels as a QByteArray and is decoded only for display.
    void fileWhoseNameIsNoUtf8GoesUpUnderAReadableName() {
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 5}}}}));
        // Latin-1 from an old disk: "Größe" with ö and ß as single bytes.
        const QByteArray source = QFile::encodeName(dir.path()) + "/Gr\xf6\xdf"
                                                                  "e.png";
        // make_png takes a QString, which cannot express these bytes. The picture is therefore
        // saved under a plain name and renamed through the system call.
        QVERIFY(::rename(make_png(dir, u"x.png"_s).constData(), source.constData()) == 0);

        const Round round = run_round(server, {source}, nullptr);

        QCOMPARE(round.errors, QStringList());
        // Each of the two undecodable bytes turns into one U+FFFD, so "Gr", f6, df, "e" reads as
        // "Gr", two replacement characters, "e". The same form is expected in the logs, in the
        // name of the WebP and in the upload.
        const QString readable =
            QFile::decodeName(QFile::encodeName(dir.path())) + u"/Gr\ufffd\ufffde.png"_s;
        QCOMPARE(round.logs[0], u"Datei erkannt: "_s + readable);
        QVERIFY2(round.logs[2].endsWith(u"/Gr\ufffd\ufffde.webp"_s), qPrintable(round.logs[2]));
        QCOMPARE(text(server.last().parts.back().file_name), u"Gr\ufffd\ufffde.png"_s);
        QCOMPARE(leftovers(temp), QStringList());
        // QTemporaryDir cannot remove a name it cannot decode.
        QCOMPARE(::unlink(source.constData()), 0);
    }

    void fileWithTheLongestNameGoesUpUnderItsOwnName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("bytes");
        // Each ü takes two bytes in UTF-8: 124 × 2 + 4 for ".png" makes 252. With ".webp" in place
        // of ".png" the name grows to 253 and still fits the usual limit of 255.
        QTest::newRow("252 bytes of umlauts") << QString(124, u'ü') + u".png"_s << 252;
        QTest::newRow("252 bytes, a WebP") << QString(247, u'b') + u".webp"_s << 252;
        // As long as a name may be: the same name with ".webp" would be one byte too long.
        QTest::newRow("255 bytes") << QString(251, u'a') + u".jpg"_s << 255;
        // 125 × 2 + 5 for "a.bmp" makes 255. Swapping the ending would give 256, and cutting the
        // name by bytes could fall inside a two-byte ö, which the ASCII row above cannot show.
        QTest::newRow("255 bytes of umlauts") << QString(125, u'ö') + u"a.bmp"_s << 255;
    }

    void fileWithTheLongestNameGoesUpUnderItsOwnName() {
        QFETCH(QString, name);
        QFETCH(int, bytes);
        // Checks the arithmetic of the table itself. The size is taken after encoding because
        // QString counts UTF-16 units: the first row has 128 of those but 252 bytes.
        QCOMPARE(name.toUtf8().size(), bytes);
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 6}}}}));
        const QByteArray source = make_png(dir, name);

        const Round round = run_round(server, {source}, nullptr);

        QCOMPARE(round.errors, QStringList());
        QCOMPARE(round.outcome->uploaded, 1);
        // However the WebP is named on disk, the service must get the full name of the source.
        QCOMPARE(text(server.last().parts.back().file_name), name);
        QCOMPARE(leftovers(temp), QStringList());
    }

    void unsuccessfulRepliesFailWithTheReplyAsText_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("message");
        // All rows are answered with status 200, so the verdict hangs on the body alone. An object
        // without a true "success" is shown as indented JSON with its keys in the order they were
        // sent; a reply that is no object gets a fixed sentence instead.
        QTest::newRow("success false")
            << uR"({"success":false,"error":"Speicher voll"})"_s
            << u"{\n  \"success\": false,\n  \"error\": \"Speicher voll\"\n}"_s;
        QTest::newRow("success missing") << uR"({"image":{}})"_s << u"{\n  \"image\": {}\n}"_s;
        QTest::newRow("top level array")
            << u"[1]"_s
            << u"Unerwartete Antwort des Servers: kein JSON-Objekt, wo "
               u"\"success\" erwartet wurde."_s;
    }

    void unsuccessfulRepliesFailWithTheReplyAsText() {
        QFETCH(QString, reply);
        QFETCH(QString, message);
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        // Sends the reply as raw text, so the server passes on exactly the characters of the row,
        // with the content type of JSON.
        server.script("POST", "/api/upload.php",
                      ScriptedServer::text(200, reply.toStdString(), "application/json"));

        const Round round = run_round(server, {make_png(dir, u"a.png"_s)}, nullptr);

        // The same four logs as in a successful upload: the round differs only in its last signal,
        // because the refusal comes with the answer.
        QCOMPARE(round.order, (QStringList{u"log"_s, u"log"_s, u"log"_s, u"log"_s, u"error"_s}));
        QCOMPARE(round.errors.first(), message);
        QCOMPARE(round.outcome->failed, 1);
        QCOMPARE(server.last().parts.size(), std::size_t(1));
        QCOMPARE(leftovers(temp), QStringList());
    }

    // The file is removed before it is added. The round logs that it was found and is being
    // prepared, then fails before any WebP is made, so the server sees no request at all.
    void sourceGoneBeforeConversion() {
        QTemporaryDir dir;
        ScriptedServer server;
        const QByteArray source = make_png(dir, u"weg.png"_s);
        QVERIFY(QFile::remove(QFile::decodeName(source)));

        const Round round = run_round(server, {source}, 7);

        QCOMPARE(round.order, (QStringList{u"log"_s, u"log"_s, u"error"_s}));
        QCOMPARE(round.errors.first(), u"Bild nicht gefunden: "_s + QFile::decodeName(source));
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    // A pasted picture exists only as a file that the program wrote itself, in a folder made for
    // it. That folder has to go after the upload, while a file the user picked must stay; the next
    // test covers that side.
    void pastedImageGoesWithItsFolderAfterTheUpload() {
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 4}}}}));
        QImage shot(40, 30, QImage::Format_ARGB32);
        shot.fill(Qt::darkCyan);
        const QByteArray pasted = save_clipboard_image(shot);
        const QString folder = QFileInfo(QFile::decodeName(pasted)).path();
        QVERIFY(QFileInfo(folder).fileName().startsWith(u"korvelo_gui_paste_"_s));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask drops the file type bits of st_mode and leaves the permissions. 0700 means that
        // only the owner can enter the folder or list it.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));

        const Round round = run_round(server, {pasted}, 7);

        QCOMPARE(round.order.last(), u"success"_s);
        QCOMPARE(server.last().parts[1].file_name, std::string("zwischenablage.png"));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // The file has the very name a pasted picture gets but lies in an ordinary folder. It must
    // survive, so the name alone may not decide what is deleted.
    void filesThatWereNotPastedStay() {
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 5}}}}));
        const QByteArray source = make_png(dir, u"zwischenablage.png"_s);
        QCOMPARE(run_round(server, {source}, 7).order.last(), u"success"_s);
        QVERIFY(QFileInfo::exists(QFile::decodeName(source)));
    }

    void unreachableServiceIsAnError() {
        QTemporaryDir dir;
        ScriptedServer server;
        // The server has had its address by now, so the client gets a well-formed URL at which
        // nobody listens any more. Conversion needs no network, hence all four logs come before
        // the error.
        server.stop();
        const Round round = run_round(server, {make_png(dir, u"a.png"_s)}, 7);
        QCOMPARE(round.order, (QStringList{u"log"_s, u"log"_s, u"log"_s, u"log"_s, u"error"_s}));
        QVERIFY(round.errors.first().startsWith(u"Verbindungsfehler: "_s));
    }

    // Each file holds the seconds its stand-in conversion takes ("kaputt": it fails); the service
    // takes upload_ms to answer every upload.
    void conversionOverlapsUploadInOrderWithBoundedWaiting_data() {
        QTest::addColumn<QStringList>("conversions");
        QTest::addColumn<int>("upload_ms");
        // File 0 is converted after about 0.1 s and its upload lasts until about 0.7 s. File 1 has
        // to be converted in that time, at about 0.2 s, and then wait.
        QTest::newRow("uploads slower") << QStringList{u"0.1"_s, u"0.1"_s, u"0.1"_s} << 600;
        QTest::newRow("conversions slower") << QStringList{u"0.5"_s, u"0.5"_s, u"0.5"_s} << 150;
        // A failed conversion must neither stop the files behind it nor disturb their order.
        QTest::newRow("failure in the middle")
            << QStringList{u"0.1"_s, u"kaputt"_s, u"0.1"_s, u"0.1"_s} << 400;
    }

    void conversionOverlapsUploadInOrderWithBoundedWaiting() {
        QFETCH(QStringList, conversions);
        QFETCH(int, upload_ms);
        PrivateTempDir temp;
        QTemporaryDir dir;
        const QString events = dir.filePath(u"ereignisse"_s);
        // The script writes a start line, sleeps for the time it reads from the source, copies the
        // small WebP to the target and writes an end line. For "kaputt" it prints a message to
        // stderr and exits with 1 before the end line, so a failed file has a start but no end.
        set_converter_path(
            QFile::encodeName(make_helper(dir, u"umwandeln.sh"_s,
                                          "name=$(basename \"$source\")\n"
                                          "echo \"start $name $(date +%s.%N)\" >> '" +
                                              QFile::encodeName(events) +
                                              "'\n"
                                              "time=$(cat \"$source\")\n"
                                              "if [ \"$time\" = kaputt ]; then echo "
                                              "'Das Bild ist kaputt.' >&2; exit 1; fi\n"
                                              "sleep \"$time\"\n"
                                              "cp '" +
                                              QFile::encodeName(tiny_webp) +
                                              "' \"$target\"\n"
                                              "echo \"end $name $(date +%s.%N)\" >> '" +
                                              QFile::encodeName(events) + "'\n"))
                .toStdString());
        ScriptedServer server;
        auto reply = ScriptedServer::json({{"success", true}, {"image", {{"id", 1}}}});
        reply.delay = std::chrono::milliseconds(upload_ms);
        server.script("POST", "/api/upload.php", reply);

        QList<QByteArray> files;
        for (int i = 0; i < conversions.size(); ++i) {
            const QString path = dir.filePath(u"%1.jpg"_s.arg(i));
            write_file(path, conversions[i].toUtf8());
            files << QFile::encodeName(path);
        }
        UploadWorker worker(client_of(server));
        Round round;
        record(worker, round);
        // The second half arrives while the round runs, for another folder.
        const qsizetype half = files.size() / 2;
        // The half is rounded down: of three files the first goes to folder 7 and the other two to
        // folder 8; of four files two go to each. Both calls still belong to one round, so a
        // single outcome must count all files.
        worker.add(files.first(half), 7);
        worker.add(files.sliced(half), 8);
        QVERIFY(QTest::qWaitFor([&] { return round.outcome.has_value(); }, 30'000));

        // Uploads in the order of the files, each into the folder of its arrival.
        QStringList sent;
        // For the row with the failure this becomes "0.jpg → 7", "2.jpg → 8", "3.jpg → 8": file 1
        // is skipped and the later ones keep their places. The outcome must then say 3 uploaded
        // and 1 failed.
        QStringList expected;
        const auto uploads = server.requests_to("/api/upload.php");
        for (const auto& request : uploads)
            sent << text(request.parts[1].file_name) + u" → "_s + text(request.parts[0].content);
        for (int i = 0; i < conversions.size(); ++i) {
            if (conversions[i] != u"kaputt"_s)
                expected << u"%1.jpg → %2"_s.arg(i).arg(i < half ? 7 : 8);
        }
        QCOMPARE(sent, expected);
        QCOMPARE(round.outcome->uploaded, int(expected.size()));
        QCOMPARE(round.outcome->failed, int(conversions.size() - expected.size()));

        // The times of each file: its helper's start and end, and when its upload arrived.
        QFile log(events);
        QVERIFY(log.open(QIODevice::ReadOnly));
        std::map<int, double> start, end, arrival;
        // A line reads like "start 0.jpg" followed by a time. The last newline leaves an empty
        // piece at the end of the split, which the check for three fields skips.
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 3)
                continue;
            // "2.jpg" is cut at its first dot and gives 2. std::stoi below reaches the same number
            // from the uploaded name, since it stops at the first character that is no digit.
            const int index = fields[1].split('.').first().toInt();
            (fields[0] == "start" ? start : end)[index] = fields[2].toDouble();
        }
        for (const auto& request : uploads)
            arrival[std::stoi(request.parts[1].file_name)] = seconds(request.received);
        const double upload_time = upload_ms / 1000.0;

        for (int i = 0; i < conversions.size(); ++i) {
            // Checked first because operator[] on a std::map would insert 0.0 for an absent file,
            // and the comparisons below would run on that value. The later conditions ask
            // contains() for the same reason, as a failed file has neither an end nor an arrival.
            QVERIFY(start.contains(i));
            // One helper at a time.
            if (i > 0 && end.contains(i - 1))
                QVERIFY(start[i] >= end[i - 1]);
            // The conversion went on while the last upload ran, not after it.
            if (i > 0 && arrival.contains(i - 1))
                QVERIFY2(start[i] < arrival[i - 1] + upload_time,
                         qPrintable(u"file %1 converted only after the upload before it"_s.arg(i)));
        }
        // When a conversion ends, at most one converted file (it) waits for its upload.
        for (const auto& [i, finished] : end) {
            // Counts the files converted by this moment whose upload arrived later, including file
            // i itself. If files 1 and 2 ended at 0.2 and 0.3 s and the upload of file 1 arrived
            // only at 0.7 s, the count at 0.3 would be 2 and the test would fail.
            int waiting = 0;
            for (const auto& [j, converted] : end)
                waiting += converted <= finished && arrival.contains(j) && arrival[j] > finished;
            QVERIFY2(waiting <= 1, qPrintable(u"%1 converted files waited"_s.arg(waiting)));
        }
        QCOMPARE(leftovers(temp), QStringList());
    }

    // Stops (or destroys, as the window's end does) the worker while the round stands at
    // a given stage: it leaves no helper, no WebP folder, no pasted picture.
    void stopLeavesNothingBehindAtEveryStage_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("destroy");
        QTest::addColumn<QString>("report");
        // The files' directory is not known while the table is built, so the reports hold short
        // forms such as "/0.jpg". The test replaces them with full paths; %1 is the number of
        // files in the round.
        const QString none =
            u"Abgebrochen: 0 von %1 Bildern wurden hochgeladen. Nicht hochgeladen:"_s;
        // The service has the whole upload and has not answered: it may still take it.
        const QString sent = u" (ganz gesendet, aber ohne Antwort: vielleicht doch hochgeladen)"_s;
        // No file carries the note about a possible upload here, because the stop comes while the
        // first one is still being converted and nothing has been sent.
        const QString all = none.arg(3) + u"\n/0.jpg\n/1.jpg\n/zwischenablage.png"_s;
        for (const bool destroy : {false, true}) {
            const char* how = destroy ? "destroyed" : "stopped";
            // The first file's helper runs; the others wait.
            QTest::addRow("%s while converting", how) << u"converting"_s << destroy << all;
            // The only file uploads.
            QTest::addRow("%s while uploading", how)
                << u"uploading"_s << destroy << none.arg(1) + u"\n/0.jpg"_s + sent;
            // The first file uploads, the second is converted and waits, the third waits.
            QTest::addRow("%s while one waits", how)
                << u"waiting"_s << destroy
                << none.arg(3) + u"\n/0.jpg"_s + sent + u"\n/1.jpg\n/zwischenablage.png"_s;
        }
    }

    void stopLeavesNothingBehindAtEveryStage() {
        QFETCH(QString, stage);
        QFETCH(bool, destroy);
        QFETCH(QString, report);
        // Set up before save_clipboard_image is called, so that the pasted picture's folder is
        // also made in this directory and leftovers() can see it.
        PrivateTempDir temp;
        QTemporaryDir dir;
        const QString pid_file = dir.filePath(u"pid"_s);
        if (stage == u"converting"_s)
            set_converter_path(
                QFile::encodeName(
                    make_helper(dir, u"haengt.sh"_s,
                                "echo $$ > '" + QFile::encodeName(pid_file) + "'\nexec sleep 30\n"))
                    .toStdString());
        ScriptedServer server;
        auto slow = ScriptedServer::json({{"success", true}, {"image", {{"id", 1}}}});
        // Far longer than the 5 seconds the stop may take, so a round that ends in time cannot
        // have waited for the answer.
        slow.delay = 30s;
        server.script("POST", "/api/upload.php", slow);

        QList<QByteArray> files{make_png(dir, u"0.jpg"_s)};
        if (stage != u"uploading"_s) {
            QImage shot(40, 30, QImage::Format_RGB32);
            shot.fill(Qt::darkCyan);
            files << make_png(dir, u"1.jpg"_s) << save_clipboard_image(shot);
        }
        auto worker = std::make_unique<UploadWorker>(client_of(server));
        Round round;
        record(*worker, round);
        worker->add(files, 7);

        pid_t helper = 0;
        if (stage == u"converting"_s) {
            // The shell creates the file when it opens the redirection and writes the number
            // afterwards. Waiting for a size above zero, and not just for the file to exist,
            // avoids reading it empty. The script's exec keeps this process id for the sleep, so
            // the id names the process that really hangs.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pid_file).size() > 0, 10'000);
            QFile file(pid_file);
            QVERIFY(file.open(QIODevice::ReadOnly));
            helper = file.readAll().trimmed().toInt();
            QVERIFY(helper > 0);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return server.request_count() == 1; }, 20'000));
            // Reaching this stage takes two finished conversions while the first upload hangs. The
            // folders are then two for the WebPs and one for the pasted picture, three in all; in
            // the uploading stage there is just one.
            if (stage == u"waiting"_s)
                QTRY_COMPARE_WITH_TIMEOUT(round.logs.filter(u"WebP erstellt: "_s).size(), 2,
                                          20'000);
            // The WebPs' folders, and the pasted picture's.
            QCOMPARE(leftovers(temp).size(), stage == u"waiting"_s ? 3 : 1);
        }

        if (destroy) {
            // The checks after this branch follow without running the event loop, so the
            // destructor itself must have ended the helper and removed the folders by the time it
            // returns.
            worker.reset();
        } else {
            // stop() only begins the end: stopping() is true at once, while the outcome comes
            // later through the event loop.
            worker->stop();
            QVERIFY(worker->round().stopping());
            QTRY_VERIFY_WITH_TIMEOUT(round.outcome.has_value(), 5000);
            QVERIFY(round.outcome->stopped);
            // Turns each "/0.jpg" of the table into the full path of that file. The pasted picture
            // needs this most, as its folder is made anew for each run.
            QString expected = report;
            for (const QByteArray& path : files)
                expected.replace(u'/' + QFileInfo(QFile::decodeName(path)).fileName(),
                                 QFile::decodeName(path));
            QCOMPARE(round.outcome->stop_report, expected);
            // Files given up because of the stop are listed in the report and must not show up as
            // errors too.
            QCOMPARE(round.errors, QStringList());
        }
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH also means
        // that it has been reaped, since a zombie would still be found. The guard matters because
        // kill with pid 0 addresses the test's own process group.
        if (helper > 0)
            QVERIFY2(::kill(helper, 0) != 0 && errno == ESRCH, "the helper still runs");
        QCOMPARE(leftovers(temp), QStringList());
        QCOMPARE(server.request_count(), std::size_t(stage == u"converting"_s ? 0 : 1));
    }

    void anUploadTheServiceAcceptedBeforeTheStopCountsAsUploaded() {
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true},
                                            {"image", {{"id", 8}, {"full_url", "https://x/8"}}}}));
        UploadWorker worker(client_of(server));
        Round round;
        record(worker, round);
        worker.add({make_png(dir, u"a.png"_s), make_png(dir, u"b.png"_s)}, 7);
        QTRY_VERIFY_WITH_TIMEOUT(!round.logs.filter(u"WebP erstellt: "_s).isEmpty(), 20'000);
        // "WebP erstellt: " is 15 characters long, so mid(15) leaves the path of the WebP, and
        // path() its folder.
        const QString webp_dir =
            QFileInfo(round.logs.filter(u"WebP erstellt: "_s)[0].mid(15)).path();
        // Without handling events: once the first WebP's folder is gone the service has answered,
        // but the window's thread has not heard of it yet when the stop comes.
        QVERIFY(server.wait_for_requests(1, 20s));
        QDeadlineTimer deadline(20'000);
        // Yields in place of qWaitFor, which would run the event loop and deliver the result
        // before stop() is called. That would miss the very moment this test is about.
        while (QFileInfo::exists(webp_dir) && !deadline.hasExpired())
            std::this_thread::yield();
        QVERIFY(!QFileInfo::exists(webp_dir));
        worker.stop();

        QTRY_VERIFY_WITH_TIMEOUT(round.outcome.has_value(), 5000);
        // The success was still on its way to this thread when the stop came, and it must be
        // delivered, not dropped. The second file was not sent, because a second upload waits
        // until this thread knows the key is taken; its line in the report therefore has no note.
        QCOMPARE(round.successes.size(), 1);
        QCOMPARE(round.outcome->uploaded, 1);
        QCOMPARE(round.outcome->last_link, u"https://x/8"_s);
        QCOMPARE(round.outcome->stop_report,
                 u"Abgebrochen: 1 von 2 Bildern wurde hochgeladen. Nicht hochgeladen:\n"_s +
                     dir.filePath(u"b.png"_s));
        QCOMPARE(leftovers(temp), QStringList());
    }

    void filesAddedWhileAStoppedRoundEndsStartTheNextRound() {
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 2}}}}));
        UploadWorker worker(client_of(server));
        Round round;
        record(worker, round);
        // Round keeps only the latest outcome, and two rounds end here, so they are collected in a
        // list as well.
        QList<UploadQueue::Outcome> outcomes;
        connect(&worker, &UploadWorker::round_finished, this,
                [&](const UploadQueue::Outcome& outcome) { outcomes << outcome; });
        worker.add({make_png(dir, u"a.png"_s)}, 7);
        // All three calls run without the event loop in between. The second add therefore meets a
        // round that is stopping but has not reported its end, and its file must go into a round
        // of its own, not into the one being given up.
        worker.stop();
        worker.add({make_png(dir, u"b.png"_s)}, 8);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 20'000);

        QVERIFY(outcomes[0].stopped);
        QCOMPARE(outcomes[0].total, 1);
        QVERIFY(!outcomes[1].stopped);
        QCOMPARE(outcomes[1].total, 1);
        QCOMPARE(outcomes[1].uploaded, 1);
        const auto uploads = server.requests_to("/api/upload.php");
        // Only b.png reached the service, in the folder given with it. The file of the stopped
        // round must not be carried over into the next one.
        QCOMPARE(uploads.size(), std::size_t(1));
        QCOMPARE(uploads[0].parts[1].file_name, std::string("b.png"));
        QCOMPARE(uploads[0].parts[0].content, std::string("8"));
        QCOMPARE(leftovers(temp), QStringList());
    }

    void progressCountsFilesAndMovesWithTheBytesSent() {
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 2}}}}));
        UploadWorker worker(client_of(server));
        Round round;
        record(worker, round);
        QList<double> steps;
        QList<UploadWorker::Transfer> transfers;
        // Takes a sample at each change. Progress is read only while a round is active, and
        // transfer() is empty when no upload runs, so it is checked before use.
        connect(&worker, &UploadWorker::progress_changed, this, [&] {
            if (worker.round().active())
                steps << worker.round().progress();
            if (const auto transfer = worker.transfer())
                transfers << *transfer;
        });
        // Noise, so that the WebPs are large enough to go in several pieces.
        QImage noise(800, 800, QImage::Format_RGB32);
        // The remainders by 251, 241 and 233 keep each colour channel below 256 while neighbouring
        // pixels differ strongly, which compresses badly.
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 241, y % 233));
        QList<QByteArray> files;
        for (const QString& name : {u"a.png"_s, u"b.png"_s}) {
            QVERIFY(noise.save(dir.filePath(name), "PNG"));
            files << QFile::encodeName(dir.filePath(name));
        }
        worker.add(files, 7);
        QTRY_VERIFY_WITH_TIMEOUT(round.outcome.has_value(), 20'000);

        // Equal neighbours are allowed, but a step back is not: the bar may stand still between
        // files and must not jump back when the next upload starts from zero bytes.
        QVERIFY(std::is_sorted(steps.begin(), steps.end()));
        QCOMPARE(steps.first(), 0.0);
        // Within the first upload, before the second file ended.
        QVERIFY(std::any_of(steps.begin(), steps.end(),
                            [](double step) { return step > 0 && step < 1; }));
        QVERIFY(steps.contains(1.0));
        // The bytes of the running upload: some sent of a total, never more.
        QVERIFY(std::any_of(transfers.begin(), transfers.end(), [](const auto& transfer) {
            return transfer.sent > 0 && transfer.sent < transfer.total;
        }));
        QVERIFY(std::all_of(transfers.begin(), transfers.end(),
                            [](const auto& transfer) { return transfer.sent <= transfer.total; }));
        QVERIFY(!worker.transfer());
    }

    // Until the service has accepted an upload with the key, the next upload waits for the
    // answer to the one before: a refused key costs one request. Then two go at once.
    void theSecondUploadGoesOnceTheKeyIsTaken() {
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        auto reply = ScriptedServer::json({{"success", true}, {"image", {{"id", 1}}}});
        reply.delay = 1500ms;
        server.script("POST", "/api/upload.php", reply);
        UploadWorker worker(client_of(server));
        Round round;
        record(worker, round);
        // A new worker has one slot, as no upload has proved the key yet.
        QCOMPARE(worker.round().upload_slots(), 1);
        worker.add({make_png(dir, u"a.png"_s), make_png(dir, u"b.png"_s)}, 7);
        QVERIFY(QTest::qWaitFor([&] { return round.outcome.has_value(); }, 30'000));
        auto uploads = server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(2));
        // The answer leaves 1.5 s after the first request arrived. A second request that came
        // sooner would have been sent without knowing whether the key is good.
        QVERIFY(uploads[1].received >= uploads[0].received + reply.delay);
        QCOMPARE(worker.round().upload_slots(), UploadQueue::UPLOAD_SLOTS);

        // Now each answer waits until both have arrived.
        server.clear_requests();
        reply.delay = 0ms;
        // Holds each answer until two requests have arrived. If the uploads still went one by one,
        // the second would come only after the server had given up holding the first, at
        // ANSWER_AFTER_LIMIT; arriving earlier proves that they overlapped.
        reply.answer_after = 2;
        server.script("POST", "/api/upload.php", reply);
        round = {};
        worker.add({make_png(dir, u"c.png"_s), make_png(dir, u"d.png"_s)}, 7);
        QVERIFY(QTest::qWaitFor([&] { return round.outcome.has_value(); }, 60'000));
        uploads = server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(2));
        QVERIFY(uploads[1].received < uploads[0].received + ScriptedServer::ANSWER_AFTER_LIMIT);
        QCOMPARE(round.outcome->uploaded, 2);
        QCOMPARE(leftovers(temp), QStringList());
    }

    // Once the key is taken, two uploads are on their way at once, each on a connection of its
    // own; results come in the order of the files, whichever answer comes first, and a failure
    // of one leaves the other to go on. "waits": the answer comes only once the other file's
    // request has arrived, and a second later.
    void twoUploadsAtOnceReportInTheOrderOfTheFiles_data() {
        QTest::addColumn<int>("first_status");
        QTest::addColumn<bool>("first_waits");
        QTest::addColumn<int>("second_status");
        QTest::addColumn<bool>("second_waits");
        // erstes.png is answered a second after zweites.png has arrived, and zweites.png at once.
        // The answers thus come in reverse, yet the signals must name erstes.png first.
        QTest::newRow("the second is answered first") << 200 << true << 200 << false;
        QTest::newRow("the second fails while the first goes on") << 200 << true << 500 << false;
        QTest::newRow("the first fails while the second goes on") << 500 << false << 200 << true;
        // Both uploads fail, with different status codes, and the first failure has to be held
        // back no less than a success would be.
        QTest::newRow("both fail, the second first") << 503 << true << 500 << false;
    }

    void twoUploadsAtOnceReportInTheOrderOfTheFiles() {
        QFETCH(int, first_status);
        QFETCH(bool, first_waits);
        QFETCH(int, second_status);
        QFETCH(bool, second_waits);
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 1}}}}));
        // Builds the reply for one file. A waiting one is held until two requests have come in and
        // then for one second more, so the other answer has time to arrive first.
        const auto reply_of = [](int status, bool waits, int id) {
            auto reply =
                status == 200
                    ? ScriptedServer::json({{"success", true}, {"image", {{"id", id}}}})
                    : ScriptedServer::json({{"success", false}, {"error", "voll"}}, status);
            if (waits) {
                reply.answer_after = 2;
                reply.delay = 1s;
            }
            return reply;
        };
        server.script_for_file("POST", "/api/upload.php", "erstes.png",
                               reply_of(first_status, first_waits, 10));
        server.script_for_file("POST", "/api/upload.php", "zweites.png",
                               reply_of(second_status, second_waits, 20));
        UploadWorker worker(client_of(server));
        Round round;
        record(worker, round);
        QStringList order;
        connect(&worker, &UploadWorker::success, this,
                [&](const UploadReceipt&, const QByteArray& path) {
                    order << u"success "_s + QFileInfo(QFile::decodeName(path)).fileName();
                });
        connect(&worker, &UploadWorker::error, this, [&](const QString&, const QByteArray& path) {
            order << u"error "_s + QFileInfo(QFile::decodeName(path)).fileName();
        });
        // Leaves the worker with two upload slots and no recorded requests. vorab.png gets the
        // general reply, since the other two replies are tied to their file names.
        QVERIFY(take_key(worker, round, server, dir));
        // take_key resets the Round but knows nothing of this list, which by now holds the success
        // of vorab.png.
        order.clear();

        worker.add({make_png(dir, u"erstes.png"_s), make_png(dir, u"zweites.png"_s)}, 7);
        QVERIFY(QTest::qWaitFor([&] { return round.outcome.has_value(); }, 60'000));

        const auto uploads = server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(2));
        QCOMPARE(uploads[0].parts.back().file_name, std::string("erstes.png"));
        QCOMPARE(uploads[1].parts.back().file_name, std::string("zweites.png"));
        // Both were on their way at once, each on a connection of its own: the second arrived
        // while the first waited for it.
        if (first_waits) {
            QVERIFY(uploads[1].received < uploads[0].received + ScriptedServer::ANSWER_AFTER_LIMIT);
            QVERIFY(uploads[0].connection != uploads[1].connection);
        }

        const auto result = [](int status, const QString& name) {
            return (status == 200 ? u"success "_s : u"error "_s) + name;
        };
        QCOMPARE(order, (QStringList{result(first_status, u"erstes.png"_s),
                                     result(second_status, u"zweites.png"_s)}));
        // Each comparison counts as 0 or 1: with 200 and 500 the round must report one uploaded
        // and one failed.
        QCOMPARE(round.outcome->uploaded, int(first_status == 200) + int(second_status == 200));
        QCOMPARE(round.outcome->failed, int(first_status != 200) + int(second_status != 200));
        // What the share texts show: the last file's link.
        if (second_status == 200)
            QVERIFY(round.successes.last().image.id == 20);
        QVERIFY(!round.outcome->stopped);
        QCOMPARE(leftovers(temp), QStringList());
    }

    // Stopped, or destroyed as the window's end does, while two uploads are on their way and a
    // third file waits converted: both transfers end at once, the service having had both
    // whole, and nothing of the round remains.
    void twoUploadsOnTheirWayEndAtTheStopOrTheEnd_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("stopped") << false;
        QTest::newRow("destroyed") << true;
    }

    void twoUploadsOnTheirWayEndAtTheStopOrTheEnd() {
        QFETCH(bool, destroy);
        PrivateTempDir temp;
        QTemporaryDir dir;
        ScriptedServer server;
        auto slow = ScriptedServer::json({{"success", true}, {"image", {{"id", 1}}}});
        slow.delay = 30s;
        server.script("POST", "/api/upload.php", slow);
        // The general reply takes 30 seconds, which take_key could not wait out within its limit.
        // vorab.png therefore gets a quick reply of its own.
        server.script_for_file("POST", "/api/upload.php", "vorab.png",
                               ScriptedServer::json({{"success", true}, {"image", {{"id", 2}}}}));
        auto worker = std::make_unique<UploadWorker>(client_of(server));
        Round round;
        record(*worker, round);
        QVERIFY(take_key(*worker, round, server, dir));

        const QList<QByteArray> files{make_png(dir, u"a.png"_s), make_png(dir, u"b.png"_s),
                                      make_png(dir, u"c.png"_s)};
        worker->add(files, 7);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests_to("/api/upload.php").size(), std::size_t(2),
                                  20'000);
        // Two requests and three finished WebPs together fix the stage: a.png and b.png are being
        // uploaded and c.png is converted and waits. Only then is it certain what the stop will
        // find.
        QTRY_COMPARE_WITH_TIMEOUT(round.logs.filter(u"WebP erstellt: "_s).size(), 3, 20'000);
        QCOMPARE(leftovers(temp).size(), 3);
        QVERIFY(worker->transfer().has_value());

        QElapsedTimer ending;
        // Measures the end alone. The answers would take 30 seconds, so staying under 5 shows that
        // both transfers were broken off and not waited for, also when the worker is destroyed.
        ending.start();
        if (destroy) {
            worker.reset();
        } else {
            worker->stop();
            QTRY_VERIFY_WITH_TIMEOUT(round.outcome.has_value(), 5000);
            const QString sent =
                u" (ganz gesendet, aber ohne Antwort: vielleicht doch hochgeladen)"_s;
            // The first two files were sent whole but got no answer, so they carry the note. The
            // third never left and has none.
            QCOMPARE(round.outcome->stop_report,
                     u"Abgebrochen: 0 von 3 Bildern wurden hochgeladen. Nicht hochgeladen:\n"_s +
                         QFile::decodeName(files[0]) + sent + u'\n' + QFile::decodeName(files[1]) +
                         sent + u'\n' + QFile::decodeName(files[2]));
            QVERIFY(round.outcome->in_doubt);
            QCOMPARE(round.errors, QStringList());
            QVERIFY(!worker->transfer());
        }
        QVERIFY2(ending.elapsed() < 5000, "the end waited for the uploads' answers");
        QCOMPARE(leftovers(temp), QStringList());
        // Still two requests: the stop must not let c.png move up into a slot that became free.
        QCOMPARE(server.requests_to("/api/upload.php").size(), std::size_t(2));
    }

    void eachResultNamesItsFileAndARefusedKeyIsToldApart() {
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", false}, {"error", "Key"}}, 403));
        UploadWorker worker(client_of(server));
        QStringList order;
        // Written into the same list as the results, so the place of the refusal relative to them
        // can be checked.
        connect(&worker, &UploadWorker::key_refused, this, [&] { order << u"key"_s; });
        connect(&worker, &UploadWorker::error, this, [&](const QString&, const QByteArray& path) {
            order << u"error "_s + QFile::decodeName(path);
        });
        connect(&worker, &UploadWorker::success, this,
                [&](const UploadReceipt&, const QByteArray& path) {
                    order << u"success "_s + QFile::decodeName(path);
                });
        const QByteArray refused = make_png(dir, u"a.png"_s);
        const QByteArray missing = QFile::encodeName(dir.filePath(u"fehlt.png"_s));
        // One file meets the refused key at the service and the other does not exist. Only the
        // first may bring the key signal; together they give three entries.
        worker.add({refused, missing}, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 20'000);
        // The refusal comes right before the failure of the file that met it; the missing file
        // fails while the first one uploads, in whatever order the two end.
        const qsizetype key = order.indexOf(u"key"_s);
        QVERIFY2(key >= 0 && key + 1 < order.size(), qPrintable(order.join(u'|')));
        QCOMPARE(order[key + 1], u"error "_s + QFile::decodeName(refused));
        QVERIFY(order.contains(u"error "_s + QFile::decodeName(missing)));

        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 2}}}}));
        // The same worker goes on after a refused key. Exactly one more entry is expected, the
        // success, so neither the refusal nor the old failures may be reported again.
        worker.add({refused}, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 20'000);
        QCOMPARE(order.last(), u"success "_s + QFile::decodeName(refused));
    }
};

// Starts the tests with a QCoreApplication, which needs no display: the event loop is all they
// need, and QImage works without a GUI. The class is declared in a .cpp file, so the code moc
// makes for it has to be included below.
QTEST_GUILESS_MAIN(TestUploadWorker)
#include "test_upload_worker.moc"
