#include "service/korvelo_client.h"
#include "support/scripted_server.h"
#include "upload/clipboard_image.h"
#include "upload/upload_worker.h"
#include "upload/webp_converter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs one upload of source to the server and collects its signals, delivered to this thread as
// they are to the window.
struct Run {
    QStringList logs;
    QList<UploadReceipt> successes;
    QStringList errors;
    QStringList order; // "log", "success", "error"
};

Run run_upload(const ScriptedServer& server, const QString& source, const Json& folder_id) {
    auto client = std::make_shared<const KorveloClient>(server.api_base(), "key");
    UploadWorker worker(client, source, folder_id);
    Run run;
    QObject::connect(&worker, &UploadWorker::log, &worker, [&](const QString& text) {
        run.logs << text;
        run.order << u"log"_s;
    });
    QObject::connect(&worker, &UploadWorker::success, &worker, [&](const UploadReceipt& receipt) {
        run.successes << receipt;
        run.order << u"success"_s;
    });
    QObject::connect(&worker, &UploadWorker::error, &worker, [&](const QString& message) {
        run.errors << message;
        run.order << u"error"_s;
    });
    QSignalSpy finished(&worker, &QThread::finished);
    worker.start();
    if (!finished.wait(20000))
        qFatal("the upload did not finish");
    QCoreApplication::processEvents(); // deliver the queued signals
    return run;
}

QString make_png(const QTemporaryDir& dir, const QString& name) {
    QImage image(1000, 400, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 40, 128));
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

} // namespace

class TestUploadWorker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { set_converter_path(KORVELO_CONVERT); }

    void uploadsTheConvertedFileUnderItsOwnName() {
        QTemporaryDir dir;
        ScriptedServer server;
        const Json reply = {{"success", true}, {"image", {{"id", 3}}}};
        server.script("POST", "/api/upload.php", ScriptedServer::json(reply));
        const QString source = make_png(dir, u"Foto.PNG"_s);

        const Run run = run_upload(server, source, 7);

        QCOMPARE(run.order, (QStringList{u"log"_s, u"log"_s, u"log"_s, u"success"_s}));
        QCOMPARE(run.logs[0], u"Bild wird vorbereitet: "_s + source);
        QVERIFY(run.logs[1].startsWith(u"WebP erstellt: "_s));
        QCOMPARE(run.logs[2], u"Upload zu Korvelo läuft..."_s);
        QVERIFY(run.successes.first().image.id == 3);

        const auto parts = server.last().parts;
        QCOMPARE(parts.size(), std::size_t(2));
        QCOMPARE(parts[0].content, std::string("7"));
        QCOMPARE(parts[1].file_name, std::string("Foto.PNG"));
        QCOMPARE(parts[1].content.substr(0, 4), std::string("RIFF"));
        QCOMPARE(parts[1].content.substr(8, 4), std::string("WEBP"));

        // The private directory of the WebP goes once the upload has ended.
        const QString webp = run.logs[1].mid(15);
        QVERIFY(QFileInfo(webp).dir().dirName().startsWith(u"korvelo_gui_upload_"_s));
        QVERIFY(!QFileInfo::exists(QFileInfo(webp).path()));
    }

    void unsuccessfulRepliesFailWithTheReplyAsText_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("message");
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
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::text(200, reply.toStdString(), "application/json"));

        const Run run = run_upload(server, make_png(dir, u"a.png"_s), nullptr);

        QCOMPARE(run.order, (QStringList{u"log"_s, u"log"_s, u"log"_s, u"error"_s}));
        QCOMPARE(run.errors.first(), message);
        QCOMPARE(server.last().parts.size(), std::size_t(1));
        QVERIFY(!QFileInfo::exists(QFileInfo(run.logs[1].mid(15)).path()));
    }

    void sourceGoneBeforeConversion() {
        QTemporaryDir dir;
        ScriptedServer server;
        const QString source = make_png(dir, u"weg.png"_s);
        QVERIFY(QFile::remove(source));

        const Run run = run_upload(server, source, 7);

        QCOMPARE(run.order, (QStringList{u"log"_s, u"error"_s}));
        QCOMPARE(run.errors.first(), u"Bild nicht gefunden: "_s + source);
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    void pastedImageGoesWithItsFolderAfterTheUpload() {
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 4}}}}));
        QImage shot(40, 30, QImage::Format_ARGB32);
        shot.fill(Qt::darkCyan);
        const QString pasted = save_clipboard_image(shot);
        const QString folder = QFileInfo(pasted).path();
        QVERIFY(QFileInfo(folder).fileName().startsWith(u"korvelo_gui_paste_"_s));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));

        const Run run = run_upload(server, pasted, 7);

        QCOMPARE(run.order.last(), u"success"_s);
        QCOMPARE(server.last().parts[1].file_name, std::string("zwischenablage.png"));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void filesThatWereNotPastedStay() {
        QTemporaryDir dir;
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", true}, {"image", {{"id", 5}}}}));
        const QString source = make_png(dir, u"zwischenablage.png"_s);
        QCOMPARE(run_upload(server, source, 7).order.last(), u"success"_s);
        QVERIFY(QFileInfo::exists(source));
    }

    void cancelEndsTheConversionAtOnce() {
        QTemporaryDir dir;
        ScriptedServer server;
        const QString started = dir.filePath(u"gestartet"_s);
        const QString helper = dir.filePath(u"haengt.sh"_s);
        QFile script(helper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + QFile::encodeName(started) + "'\nexec sleep 30\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        set_converter_path(QFile::encodeName(helper).toStdString());

        auto client = std::make_shared<const KorveloClient>(server.api_base(), "key");
        UploadWorker worker(client, make_png(dir, u"a.png"_s), 7);
        QSignalSpy errors(&worker, &UploadWorker::error);
        QSignalSpy finished(&worker, &QThread::finished);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 10000);
        worker.cancel();
        QVERIFY(finished.wait(3000));
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), u"Die Umwandlung wurde abgebrochen."_s);
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    void unreachableServiceIsAnError() {
        QTemporaryDir dir;
        ScriptedServer server;
        server.stop();
        const Run run = run_upload(server, make_png(dir, u"a.png"_s), 7);
        QCOMPARE(run.order, (QStringList{u"log"_s, u"log"_s, u"log"_s, u"error"_s}));
        QVERIFY(run.errors.first().startsWith(u"Verbindungsfehler: "_s));
    }
};

QTEST_GUILESS_MAIN(TestUploadWorker)
#include "test_upload_worker.moc"
