// Conversions that start while files are dragged: what a drop takes of them, what a drag that
// does not drop leaves (nothing), and the bad files a drag may carry.
#include "helper/helper_program.h"
#include "service/korvelo_client.h"
#include "support/conversion_fixture.h"
#include "support/peak_memory.h"
#include "support/private_temp_dir.h"
#include "support/scripted_server.h"
#include "support/stand_in_helper.h"
#include "upload/converted_file.h"
#include "upload/early_conversions.h"
#include "upload/upload_worker.h"
#include "upload/webp_converter.h"

#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace fixture;

namespace {

// What a worker's round reported.
struct Reports {
    QStringList logs;
    QStringList errors;
    int successes = 0;
    bool ended = false;
};

void record(UploadWorker& worker, Reports& reports) {
    QObject::connect(&worker, &UploadWorker::log, &worker,
                     [&](const QString& line) { reports.logs << line; });
    QObject::connect(&worker, &UploadWorker::error, &worker,
                     [&](const QString& message) { reports.errors << message; });
    QObject::connect(&worker, &UploadWorker::success, &worker, [&] { ++reports.successes; });
    QObject::connect(&worker, &UploadWorker::round_finished, &worker,
                     [&] { reports.ended = true; });
}

// A stand-in helper that writes "start NAME" and "ende NAME" to the events file around its work:
// it copies the source to the target, so that an upload shows which version of a file it
// converted, or fails for a source that says "kaputt".
QString recording_helper(const QTemporaryDir& dir, const QString& events) {
    const QByteArray log = QFile::encodeName(events);
    return make_helper(dir, u"umwandeln.sh"_s,
                       "name=$(basename \"$source\")\n"
                       "echo \"start $name\" >> '" +
                           log +
                           "'\n"
                           "if [ \"$(cat \"$source\")\" = kaputt ]; then\n"
                           "  echo \"ende $name\" >> '" +
                           log +
                           "'\n"
                           "  echo 'Das Bild ist kaputt.' >&2; exit 1\n"
                           "fi\n"
                           "cat \"$source\" > \"$target\"\n"
                           "echo \"ende $name\" >> '" +
                           log + "'\n");
}

// A private temporary folder, and the recording helper in a folder of its own as the program's
// helper, writing its events to the file events.
struct RecordingHelper {
    PrivateTempDir temp;
    QTemporaryDir dir;
    const QString events = dir.filePath(u"ereignisse"_s);

    RecordingHelper() {
        set_converter_path(QFile::encodeName(recording_helper(dir, events)).toStdString());
    }
};

QStringList lines_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList leftovers(const PrivateTempDir& temp) {
    return temp.dirs().filter(u"korvelo_gui_"_s);
}

std::shared_ptr<const KorveloClient> client_of(const ScriptedServer& server) {
    return std::make_shared<const KorveloClient>(server.api_base(), "key");
}

// Whether a process of this id still runs (an ended one not yet reaped runs no more).
bool runs(pid_t pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end > 0 && text.size() > end + 2 && text[end + 2] != 'Z';
}

qint64 resident_kib() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

} // namespace

class TestEarlyConversions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { set_converter_path(KORVELO_CONVERT); }

    // The file is dragged, its conversion ends, then something happens to it, then it is dropped.
    void dropTakesTheConversionOfTheFileAsItStillIs_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("runs");    // the helper's starts
        QTest::addColumn<QByteArray>("uploaded"); // empty: nothing went up
        QTest::addColumn<QString>("error");       // "reference": as a conversion of it fails
        const QStringList once{u"start a.jpg"_s};
        const QStringList twice{u"start a.jpg"_s, u"start a.jpg"_s};
        QTest::newRow("unchanged") << "eins"_ba << u""_s << once << "eins"_ba << u""_s;
        QTest::newRow("rewritten") << "eins"_ba << u"rewrite"_s << twice << "zweite"_ba << u""_s;
        // Its size and modification time as before: its status change time tells.
        QTest::newRow("rewritten, size and time kept")
            << "eins"_ba << u"rewrite same"_s << twice << "zwei"_ba << u""_s;
        QTest::newRow("replaced by another file")
            << "eins"_ba << u"replace"_s << twice << "neu!"_ba << u""_s;
        QTest::newRow("deleted") << "eins"_ba << u"delete"_s << once << QByteArray()
                                 << u"not found"_s;
        // The failure of the early conversion is the drop's: the helper is not asked again.
        QTest::newRow("failed early")
            << "kaputt"_ba << u""_s << once << QByteArray() << u"reference"_s;
    }

    void dropTakesTheConversionOfTheFileAsItStillIs() {
        QFETCH(QByteArray, content);
        QFETCH(QString, change);
        QFETCH(QStringList, runs);
        QFETCH(QByteArray, uploaded);
        QFETCH(QString, error);
        RecordingHelper recording;
        auto& [temp, dir, events] = recording;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 1}}}}));
        const QString file = dir.filePath(u"a.jpg"_s);
        write_file(file, content);
        const QByteArray path = QFile::encodeName(file);
        UploadWorker worker(client_of(server));
        Reports reports;
        record(worker, reports);

        worker.early_conversions().drag_entered({path});
        QTRY_VERIFY_WITH_TIMEOUT(lines_of(events).contains(u"ende a.jpg"_s), 20'000);
        // Converted, but nothing said and nothing sent. A failed conversion's folder goes once
        // the helper has ended, which is a moment after its last line.
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(temp).size(), content == "kaputt" ? 0 : 1, 10'000);
        QCOMPARE(reports.logs, QStringList());
        QCOMPARE(server.request_count(), std::size_t(0));

        struct stat before {};
        QCOMPARE(::stat(path.constData(), &before), 0);
        if (change == u"rewrite"_s) {
            write_file(file, "zweite");
        } else if (change == u"rewrite same"_s) {
            QVERIFY(QFile::remove(file));
            write_file(file, "zwei");
            const timespec times[2] = {before.st_atim, before.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        } else if (change == u"replace"_s) {
            write_file(dir.filePath(u"neu"_s), "neu!");
            QCOMPARE(
                ::rename(QFile::encodeName(dir.filePath(u"neu"_s)).constData(), path.constData()),
                0);
        } else if (change == u"delete"_s) {
            QVERIFY(QFile::remove(file));
        }
        QString expected_error;
        if (error == u"not found"_s)
            expected_error = u"Bild nicht gefunden: "_s + file;

        worker.early_conversions().dropped({path});
        worker.add({path}, 7);
        QTRY_VERIFY_WITH_TIMEOUT(reports.ended, 20'000);

        QCOMPARE(lines_of(events).filter(u"start"_s), runs);
        if (error == u"reference"_s) {
            try {
                convert_to_webp(path.toStdString());
                QFAIL("the file converted");
            } catch (const std::exception& failure) {
                expected_error = QString::fromUtf8(failure.what());
            }
            QVERIFY(expected_error.contains(u"Das Bild ist kaputt."_s));
        }
        QCOMPARE(reports.errors,
                 expected_error.isEmpty() ? QStringList() : QStringList{expected_error});
        // The round's lines, as for a file that was not dragged before.
        QCOMPARE(reports.logs.mid(0, 2),
                 (QStringList{u"Datei erkannt: "_s + file, u"Bild wird vorbereitet: "_s + file}));
        const auto uploads = server.requests_to("/api/upload.php");
        if (uploaded.isEmpty()) {
            QCOMPARE(uploads.size(), std::size_t(0));
            QCOMPARE(reports.logs.size(), 2);
        } else {
            QCOMPARE(uploads.size(), std::size_t(1));
            QCOMPARE(QByteArray::fromStdString(uploads[0].parts[1].content), uploaded);
            QVERIFY(reports.logs[2].startsWith(u"WebP erstellt: "_s + temp.path()));
        }
        QCOMPARE(worker.early_conversions().count(), 0);
        QCOMPARE(leftovers(temp), QStringList());
    }

    void onlyTheFirstFilesOfALongDragStartEarly() {
        RecordingHelper recording;
        auto& [temp, dir, events] = recording;
        QList<QByteArray> paths;
        // Files an upload does not take are passed over, as the round passes over them.
        for (const QString& name : {u"a.gif"_s, u"b.txt"_s})
            paths << QFile::encodeName(dir.filePath(name));
        for (int i = 0; i < 500; ++i) {
            const QString file = dir.filePath(u"%1.jpg"_s.arg(i, 3, 10, QChar(u'0')));
            write_file(file, QByteArray::number(i));
            paths << QFile::encodeName(file);
        }
        paths.swapItemsAt(1, 2);

        // While a round has files of its own, they come first: nothing starts early.
        EarlyConversions busy({}, [] { return true; });
        busy.drag_entered(paths);
        QCOMPARE(busy.count(), 0);

        EarlyConversions early({}, [] { return false; });
        early.drag_entered(paths);
        QCOMPARE(early.count(), EarlyConversions::MAX_FILES);
        QTRY_VERIFY_WITH_TIMEOUT(lines_of(events).contains(u"ende 001.jpg"_s), 20'000);
        QCOMPARE(lines_of(events), (QStringList{u"start 000.jpg"_s, u"ende 000.jpg"_s,
                                                u"start 001.jpg"_s, u"ende 001.jpg"_s}));
        QCOMPARE(leftovers(temp).size(), 2);

        // Dropped, but on another program: their files go at once.
        early.drag_ended();
        QCOMPARE(early.count(), 0);
        QCOMPARE(leftovers(temp), QStringList());
        QCOMPARE(busy.count(), 0);
    }

    // The clipboard's image converts at once, one at a time: a newer one ends the one before, and
    // the round takes the conversion of the one it is given, without converting it again.
    void clipboardImageConvertsAtOnceAndANewerOneEndsIt() {
        RecordingHelper recording;
        auto& [temp, dir, events] = recording;
        QByteArray paths[3];
        for (int i = 0; i < 3; ++i) {
            const QString file = dir.filePath(u"%1.png"_s.arg(i));
            write_file(file, QByteArray::number(i));
            paths[i] = QFile::encodeName(file);
        }

        EarlyConversions busy({}, [] { return true; });
        QVERIFY(!busy.idle());
        busy.clipboard_offered(paths[0]);
        QCOMPARE(busy.count(), 0);

        EarlyConversions early({}, [] { return false; });
        QVERIFY(early.idle());
        early.clipboard_offered(paths[0]);
        QTRY_VERIFY_WITH_TIMEOUT(lines_of(events).contains(u"ende 0.png"_s), 20'000);
        QCOMPARE(leftovers(temp).size(), 1);
        early.clipboard_offered(paths[1]);
        QCOMPARE(early.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(lines_of(events).contains(u"ende 1.png"_s), 20'000);
        QCOMPARE(leftovers(temp).size(), 1);

        early.clipboard_taken();
        QCOMPARE(early.take(paths[0]), nullptr);
        {
            const std::shared_ptr<EarlyConversions::Conversion> taken = early.take(paths[1]);
            QVERIFY(taken);
            QCOMPARE(early.count(), 0);
            const std::shared_ptr<ConvertedFile> file = taken->converted({}, {});
            QFile webp(QString::fromStdString(file->path()));
            QVERIFY(webp.open(QIODevice::ReadOnly));
            QCOMPARE(webp.readAll(), "1"_ba);
            QCOMPARE(lines_of(events), (QStringList{u"start 0.png"_s, u"ende 0.png"_s,
                                                    u"start 1.png"_s, u"ende 1.png"_s}));
        }
        QTRY_COMPARE(leftovers(temp), QStringList());

        // The clipboard changed before its conversion was asked for: it ends, and its folder goes.
        early.clipboard_offered(paths[2]);
        QCOMPARE(early.count(), 1);
        early.clipboard_ended();
        QCOMPARE(early.count(), 0);
        QTRY_COMPARE(leftovers(temp), QStringList());
    }

    // A FIFO is never opened early, where opening it would wait for a writer; the drop reports it
    // as it always has, and the file beside it goes up as it was converted before the drop.
    void fifoIsNotOpenedAndFailsAtTheDropAsItWould() {
        RecordingHelper recording;
        auto& [temp, dir, events] = recording;
        const QByteArray fifo = QFile::encodeName(dir.filePath(u"rohr.jpg"_s));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const QString photo = dir.filePath(u"b.jpg"_s);
        write_file(photo, "foto");
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 1}}}}));
        UploadWorker worker(client_of(server));
        Reports reports;
        record(worker, reports);
        const QList<QByteArray> paths{fifo, QFile::encodeName(photo)};

        worker.early_conversions().drag_entered(paths);
        QTRY_VERIFY_WITH_TIMEOUT(lines_of(events).contains(u"ende b.jpg"_s), 20'000);
        // Nobody reads it: a writer finds no reader.
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        QCOMPARE(writer, -1);
        QCOMPARE(errno, ENXIO);

        worker.early_conversions().dropped(paths);
        worker.add(paths, 7);
        QTRY_VERIFY_WITH_TIMEOUT(reports.ended, 20'000);
        QCOMPARE(reports.errors,
                 QStringList{u"Das ist keine gewöhnliche Datei: "_s + QFile::decodeName(fifo)});
        QCOMPARE(reports.successes, 1);
        QCOMPARE(lines_of(events), (QStringList{u"start b.jpg"_s, u"ende b.jpg"_s}));
        QCOMPARE(server.requests_to("/api/upload.php")[0].parts[1].content, std::string("foto"));
        QCOMPARE(leftovers(temp), QStringList());
    }

    // Photos past the helper's limits, through the real helper: the drop reports what a
    // conversion of them reports, whether it was dropped while the early one ran or after.
    void photoPastTheLimitsFailsAtTheDropAsItWould_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message"); // a part of it
        const QByteArray jpeg = encoded(photo(64, 48), ".jpg");
        const qsizetype scan = jpeg.indexOf("\xFF\xDA");
        QTest::newRow("jpeg header of 10000 x 10000 without image data")
            << with_jpeg_size(jpeg.left(scan + 14), 10000, 10000) << u"10000 × 10000"_s;
        QTest::newRow("png bomb header of 100000 x 100000")
            << png_header(100000, 100000, 8, 6, false) << u"200 Megapixel"_s;
    }

    void photoPastTheLimitsFailsAtTheDropAsItWould() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        PrivateTempDir temp;
        QTemporaryDir dir;
        const QString file = dir.filePath(u"riesig.jpg"_s);
        QVERIFY(write_bytes(file, bytes));
        const QByteArray path = QFile::encodeName(file);
        QString reference;
        try {
            convert_to_webp(path.toStdString());
        } catch (const std::exception& failure) {
            reference = QString::fromUtf8(failure.what());
        }
        QVERIFY2(reference.contains(message), qPrintable(reference));
        ScriptedServer server;
        UploadWorker worker(client_of(server));
        Reports reports;
        record(worker, reports);

        worker.early_conversions().drag_entered({path});
        worker.early_conversions().dropped({path});
        worker.add({path}, 7);
        QTRY_VERIFY_WITH_TIMEOUT(reports.ended, 30'000);
        QCOMPARE(reports.errors, QStringList{reference});
        QCOMPARE(server.request_count(), std::size_t(0));
        QCOMPARE(leftovers(temp), QStringList());
    }

    // A hundred drags that hover and leave while the helper hangs: no call waits for it, and
    // no helper, no folder and no memory stays.
    void hoveringAndLeavingAHundredTimesLeavesNothing() {
        PrivateTempDir temp;
        QTemporaryDir dir;
        const QString pids = dir.filePath(u"pids"_s);
        set_converter_path(QFile::encodeName(make_helper(dir, u"haengt.sh"_s,
                                                         "echo $$ >> '" + QFile::encodeName(pids) +
                                                             "'\nexec sleep 60\n"))
                               .toStdString());
        QList<QByteArray> paths;
        for (const QString& name : {u"a.jpg"_s, u"b.jpg"_s}) {
            write_file(dir.filePath(name), "foto");
            paths << QFile::encodeName(dir.filePath(name));
        }
        EarlyConversions early({}, [] { return false; });
        // Once, so that what a first drag allocates for good is not counted.
        early.drag_entered(paths);
        early.drag_ended();
        const qint64 before = resident_kib();

        for (int i = 0; i < 100; ++i) {
            const qsizetype helpers = lines_of(pids).size();
            early.drag_entered(paths);
            // Now and then it hovers until a helper runs.
            if (i % 20 == 0)
                QTRY_VERIFY_WITH_TIMEOUT(lines_of(pids).size() > helpers, 20'000);
            early.drag_ended();
        }

        QCOMPARE(early.count(), 0);
        const QStringList started = lines_of(pids);
        QVERIFY(started.size() >= 5);
        for (const QString& pid : started)
            QTRY_VERIFY2_WITH_TIMEOUT(!runs(pid.toInt()), qPrintable(pid + u" still runs"_s),
                                      10'000);
        QTRY_COMPARE(leftovers(temp), QStringList());
        const double grown_mib = double(resident_kib() - before) / 1024.0;
        QVERIFY2(grown_mib < 16 * SANITIZER_MEMORY_FACTOR,
                 qPrintable(u"%1 MiB more"_s.arg(grown_mib)));
    }
};

QTEST_GUILESS_MAIN(TestEarlyConversions)
#include "test_early_conversions.moc"
