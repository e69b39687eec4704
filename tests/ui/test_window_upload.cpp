#include "support/window_harness.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <webp/decode.h>

#include "ui/drop_area.h"

using namespace Qt::Literals::StringLiterals;

namespace {

Json upload_reply(const Json& image) {
    return {{"success", true}, {"image", image}};
}

// A small photo-like JPEG of the given size in dir.
QString make_jpeg(const QTemporaryDir& dir, const QString& name, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    const QString path = dir.filePath(name);
    image.save(path, "JPEG", 85);
    return path;
}

QSize webp_size(const std::string& bytes) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height))
        return {};
    return {width, height};
}

QStringList share_texts(const WindowHarness& h) {
    return {h.share_field(0)->text(), h.share_field(1)->text(), h.share_field(2)->text(),
            h.share_field(3)->text()};
}

// Opens the window on a server that accepts every upload into folder 7; the start's requests are
// forgotten.
void open_accepting_uploads(WindowHarness& h) {
    sample::script_start(h.server);
    h.server.script("POST", "/api/upload.php",
                    ScriptedServer::json(upload_reply(sample::image(1, 7))));
    h.open();
    h.server.clear_requests();
}

void drop(const WindowHarness& h, const QStringList& files) {
    Q_EMIT h.window->findChild<DropArea*>()->files_dropped(files);
}

} // namespace

class TestWindowUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dropUploadsIntoTheChosenFolderAndRefreshes() {
        WindowHarness h;
        sample::script_start(h.server);
        Json image = sample::image(77, 8);
        image["original_name"] = "Foto.JPG";
        h.server.script("POST", "/api/upload.php", ScriptedServer::json(upload_reply(image)));
        h.write_config({{"default_folder_id", 7}});
        h.open();
        const QString path = make_jpeg(h.dir, u"Foto.JPG"_s, 1600, 1200);
        h.folder_combo()->setCurrentIndex(1); // Screenshots, id 8
        h.server.clear_requests();
        const qsizetype log_start = h.log_lines().size();

        drop(h, {path});
        QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);

        QCOMPARE(h.boxes.boxes().size(), 0);
        const QString url = u"https://i.korvelo.de/bild77.webp"_s;
        QCOMPARE(share_texts(h), (QStringList{url, u"[img]%1[/img]"_s.arg(url),
                                              u"<img src=\"%1\" alt=\"Foto.JPG\">"_s.arg(url),
                                              u"![Foto.JPG](%1)"_s.arg(url)}));

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(1));
        const auto& parts = uploads[0].parts;
        QCOMPARE(parts.size(), std::size_t(2));
        QCOMPARE(parts[0].name, std::string("folder_id"));
        QCOMPARE(parts[0].content, std::string("8"));
        QCOMPARE(parts[1].name, std::string("image"));
        QCOMPARE(parts[1].file_name, std::string("Foto.JPG"));
        QCOMPARE(parts[1].content_type, std::string("image/webp"));
        QCOMPARE(webp_size(parts[1].content), QSize(800, 600));

        // The refresh leaves the combo on the default folder and the list on the upload's folder.
        QCOMPARE(h.folder_combo()->currentIndex(), 0);
        const auto images = h.server.requests_to("/api/images.php");
        QCOMPARE(images.back().query_value("folder_id"), std::string("8"));
        QCOMPARE(h.server.requests().back().path, std::string("/api/images.php"));

        const QStringList log = h.log_lines().mid(log_start);
        QCOMPARE(log.mid(0, 2),
                 (QStringList{u"Datei erkannt: "_s + path, u"Bild wird vorbereitet: "_s + path}));
        QVERIFY(log[2].startsWith(u"WebP erstellt: "_s) && log[2].endsWith(u"/Foto.webp"_s));
        QCOMPARE(log.mid(3, 3),
                 (QStringList{u"Upload zu Korvelo läuft..."_s, u"Upload erfolgreich: "_s + url,
                              u"Lade Accountdaten..."_s}));
        QCOMPARE(log.last(), u"Bereit."_s);
    }

    void everyFileOfADropGoesUpInOrderAndTheRestAreNamedOnce() {
        WindowHarness h;
        open_accepting_uploads(h);
        const QString first = make_jpeg(h.dir, u"eins.jpg"_s, 40, 30);
        const QString second = make_jpeg(h.dir, u"zwei.jpg"_s, 40, 30);
        const QString gif = h.dir.filePath(u"drei.gif"_s);
        drop(h, {first, gif, second});
        QCOMPARE(h.status_label()->text(), u"Upload 1 von 2 läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(2));
        QCOMPARE(uploads[0].parts.back().file_name, std::string("eins.jpg"));
        QCOMPARE(uploads[1].parts.back().file_name, std::string("zwei.jpg"));
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes()[0].text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt.\n\nAusgelassen:\n"_s + gif);
        // One refresh, after the last upload.
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QCOMPARE(h.server.requests().back().path, std::string("/api/images.php"));
        const QStringList log = h.log_lines();
        QCOMPARE(log.filter(u"Upload erfolgreich: "_s).size(), 2);
        QVERIFY(log.indexOf(u"Datei erkannt: "_s + first) <
                log.indexOf(u"Datei erkannt: "_s + second));
    }

    // Files named on the command line or handed over by a later start go the way of a drop: they
    // join the round that runs, and a minimised window comes back for them.
    void openedFilesJoinTheUploadsAsDroppedOnesDo() {
        WindowHarness h;
        open_accepting_uploads(h);
        h.window->showMinimized();
        drop(h, {make_jpeg(h.dir, u"eins.jpg"_s, 40, 30)});
        const QString text = h.dir.filePath(u"notiz.txt"_s);
        h.window->open_files({make_jpeg(h.dir, u"zwei.jpg"_s, 40, 30), text});
        QVERIFY(!h.window->isMinimized());
        QCOMPARE(h.status_label()->text(), u"Upload 1 von 2 läuft..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(2));
        QCOMPARE(uploads[0].parts.back().file_name, std::string("eins.jpg"));
        QCOMPARE(uploads[1].parts.back().file_name, std::string("zwei.jpg"));
        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes()[0].text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt.\n\nAusgelassen:\n"_s + text);
    }

    void failuresInALongerRoundAreReportedTogetherAtItsEnd() {
        WindowHarness h;
        open_accepting_uploads(h);
        const QString good = make_jpeg(h.dir, u"gut.jpg"_s, 40, 30);
        const QString broken = h.dir.filePath(u"kaputt.png"_s);
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kein Bild");
        file.close();
        const QString missing = h.dir.filePath(u"weg.jpg"_s);
        drop(h, {good, broken, missing});
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);

        QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(1));
        const QString text = h.boxes.boxes()[0].text;
        QVERIFY2(
            text.startsWith(u"2 von 3 Bildern wurden nicht hochgeladen:\n\n"_s + broken + u":\n"_s),
            qPrintable(text));
        QVERIFY2(text.endsWith(u"\n\n"_s + missing + u":\nBild nicht gefunden: "_s + missing),
                 qPrintable(text));
        QCOMPARE(h.status_label()->text(), u"Fehler"_s);
        QCOMPARE(h.server.requests_to("/api/account.php").size(), std::size_t(1));
        QVERIFY(!h.share_field(0)->text().isEmpty());
    }

    void unsupportedFilesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("gif") << u"Bild.gif"_s;
        QTest::newRow("no suffix") << u"Bild"_s;
        QTest::newRow("trailing dot") << u"Bild."_s;
    }

    void unsupportedFilesAreRefused() {
        QFETCH(QString, name);
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        h.server.clear_requests();
        const QString path = make_jpeg(h.dir, u"echt.jpg"_s, 20, 20);
        QVERIFY(QFile::rename(path, h.dir.filePath(name)));
        h.status_label()->setText(u"Kopiert"_s);

        drop(h, {h.dir.filePath(name)});

        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text,
                 u"Dieser Dateityp wird aktuell nicht unterstützt."_s);
        QCOMPARE(h.status_label()->text(), u"Kopiert"_s);
        QVERIFY(h.window->findChildren<UploadWorker*>().isEmpty());
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void accountWithoutFoldersUploadsWithoutFolderField() {
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script("GET", "/api/folders.php",
                        ScriptedServer::json({{"folders", Json::array()}}));
        Json image = sample::image(5, 0);
        image.erase("original_name");
        image.erase("filename");
        image["folder_id"] = nullptr;
        h.server.script("POST", "/api/upload.php", ScriptedServer::json(upload_reply(image)));
        h.open();
        QCOMPARE(h.folder_combo()->count(), 0);
        drop(h, {make_jpeg(h.dir, u"a.png.jpg"_s, 30, 20)});
        QTRY_COMPARE_WITH_TIMEOUT(h.status_label()->text(), u"Bereit"_s, 20000);

        const auto uploads = h.server.requests_to("/api/upload.php");
        QCOMPARE(uploads.size(), std::size_t(1));
        QCOMPARE(uploads[0].parts.size(), std::size_t(1));
        QCOMPARE(uploads[0].parts[0].name, std::string("image"));
        QCOMPARE(h.share_field(2)->text(),
                 u"<img src=\"https://i.korvelo.de/bild5.webp\" alt=\"bild.webp\">"_s);
        QCOMPARE(h.share_field(3)->text(), u"![bild.webp](https://i.korvelo.de/bild5.webp)"_s);
        // No folder on the image: after the refresh nothing lists images.
        QCOMPARE(h.server.requests_to("/api/images.php").size(), std::size_t(0));
    }

    void failedUploadKeepsThePreviousTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("success false")
            << 200 << u"{\"success\":false,\"error\":\"Zu groß\"}"_s
            << u"{\n  \"success\": false,\n  \"error\": \"Zu groß\"\n}"_s;
        QTest::newRow("success missing") << 200 << u"{\"id\":3}"_s << u"{\n  \"id\": 3\n}"_s;
        QTest::newRow("HTML error page")
            << 502 << u"<html>Bad Gateway</html>"_s
            << u"Keine JSON-Antwort erhalten.\nHTTP-Code: 502\nAntwort:\n<html>Bad Gateway</html>"_s;
    }

    void failedUploadKeepsThePreviousTexts() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::text(status, body.toStdString(), "application/json"));
        h.open();
        h.share_field(0)->setText(u"https://alt"_s);

        drop(h, {make_jpeg(h.dir, u"x.jpg"_s, 30, 20)});
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);

        QCOMPARE(h.boxes.boxes().first().text, message);
        QCOMPARE(h.status_label()->text(), u"Fehler"_s);
        QCOMPARE(h.share_field(0)->text(), u"https://alt"_s);
        QVERIFY(h.log_text().endsWith(u"FEHLER: "_s + message));
    }

    void replyWithoutLinkOffersNoLink_data() {
        QTest::addColumn<QString>("full_url"); // JSON; empty: no member
        QTest::newRow("no full_url") << QString();
        QTest::newRow("javascript link") << u"\"javascript:alert(document.cookie)\""_s;
        QTest::newRow("link without scheme") << uR"("i.korvelo.de/bild6.webp")"_s;
    }

    void replyWithoutLinkOffersNoLink() {
        QFETCH(QString, full_url);
        WindowHarness h;
        sample::script_start(h.server);
        Json image = sample::image(6, 7);
        image.erase("full_url");
        if (!full_url.isEmpty())
            image["full_url"] = Json::parse(full_url.toStdString());
        h.server.script("POST", "/api/upload.php", ScriptedServer::json(upload_reply(image)));
        h.open();
        h.share_field(1)->setText(u"[img]https://alt[/img]"_s);

        drop(h, {make_jpeg(h.dir, u"x.jpg"_s, 30, 20)});
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes.boxes().size(), 1, 20000);
        QVERIFY(h.boxes.boxes().first().text.startsWith(
            u"Der Server hat das Bild angenommen, aber keinen Link dazu geliefert:"_s));
        QCOMPARE(share_texts(h), (QStringList{u""_s, u""_s, u""_s, u""_s}));
        QTRY_COMPARE(h.status_label()->text(), u"Bereit"_s);
    }

    void copyButtonsCopyWhatTheFieldsHold() {
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        QApplication::clipboard()->setText(u"vorher"_s);

        h.button(u"BBCode kopieren"_s)->click();
        QCOMPARE(QApplication::clipboard()->text(), u"vorher"_s);
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);

        const QStringList buttons{u"Direktlink kopieren"_s, u"BBCode kopieren"_s,
                                  u"HTML kopieren"_s, u"Markdown kopieren"_s};
        for (int i = 0; i < 4; ++i) {
            h.share_field(i)->setText(u"vom Nutzer geändert %1"_s.arg(i));
            h.button(buttons[i])->click();
            QCOMPARE(QApplication::clipboard()->text(), u"vom Nutzer geändert %1"_s.arg(i));
        }
        QCOMPARE(h.status_label()->text(), u"Kopiert"_s);
        QCOMPARE(h.log_lines().last(), u"In Zwischenablage kopiert."_s);
    }

    void choosingATargetFolderLoadsNothing() {
        WindowHarness h;
        sample::script_start(h.server);
        h.open();
        h.server.clear_requests();
        h.folder_combo()->setCurrentIndex(2);
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void aSecondDropWaitsItsTurnAndClosingStopsTheRunningUpload() {
        WindowHarness h;
        sample::script_start(h.server);
        ScriptedServer::Reply slow = ScriptedServer::json(upload_reply(sample::image(9, 7)));
        slow.delay = std::chrono::seconds(30);
        h.server.script("POST", "/api/upload.php", slow);
        h.open();
        const std::size_t before = h.server.request_count();
        drop(h, {make_jpeg(h.dir, u"a.jpg"_s, 60, 40)});
        QCOMPARE(h.status_label()->text(), u"Upload läuft..."_s);
        drop(h, {make_jpeg(h.dir, u"b.jpg"_s, 60, 40)});
        QCOMPARE(h.status_label()->text(), u"Upload 1 von 2 läuft..."_s);
        QCOMPARE(h.window->findChildren<UploadWorker*>().size(), 1);
        QVERIFY(h.server.wait_for_requests(before + 1, std::chrono::seconds(20)));

        QElapsedTimer closing;
        closing.start();
        h.window.reset();
        QVERIFY2(closing.elapsed() < 5000, "closing waited for the upload to time out");
    }
};

QTEST_MAIN(TestWindowUpload)
#include "test_window_upload.moc"
