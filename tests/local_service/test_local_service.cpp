/*
 * Starts the local service as a separate process and exercises it over HTTP, mostly through
 * KorveloClient and with plain httplib requests where the client shows too little. One service on
 * one data directory is shared by the test slots, and Qt Test runs them in the order they are
 * declared, so they depend on each other's leftovers. The folder test expects folder 3 to be empty
 * and the restart test expects its own image alone there, which is why each test that adds images
 * to the shared service deletes them again. Tests that need special options start a process of
 * their own on another directory.
 */
#include "service/korvelo_client.h"
#include "support/failure_of.h"
#include "support/local_service_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <httplib.h>
#include <webp/encode.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

QString text(const Json& value) {
    return display_text(value);
}

// The client fails with the service's JSON reply, pretty-printed, as its message. Building the
// expected text with the same pretty_json keeps the comparisons independent of its layout.
QString error_reply(const char* message) {
    return QString::fromStdString(pretty_json({{"success", false}, {"error", message}}));
}

// Encodes a plain image with the value 200 in all four channels. The encoder allocates output
// itself, so the bytes are copied into the QByteArray before WebPFree releases them.
QByteArray tiny_webp(int width, int height) {
    std::vector<std::uint8_t> rgba(std::size_t(width * height * 4), 200);
    std::uint8_t* output = nullptr;
    const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 75.0f, &output);
    QByteArray webp(reinterpret_cast<const char*>(output), qsizetype(size));
    WebPFree(output);
    return webp;
}

} // namespace

class TestLocalService : public QObject {
    Q_OBJECT

private:
    // Declared before service and therefore destroyed after it, so the process has ended by the
    // time its data directory is removed.
    QTemporaryDir temp;
    QString data_dir;
    std::unique_ptr<LocalServiceProcess> service;

    // Every call writes to the same path, so a second call replaces the image of the first.
    // Callers have to be done with one file before they ask for the next. The file is closed, and
    // so flushed, when the function returns.
    QString webp_file(int width, int height) {
        const QString path = temp.filePath(u"upload.webp"_s);
        QFile file(path);
        const QByteArray webp = tiny_webp(width, height);
        // QVERIFY returns without a value on failure and cannot be used in a function that returns
        // a QString, so a failed write aborts the run.
        if (!file.open(QIODevice::WriteOnly) || file.write(webp) != webp.size())
            qFatal("cannot write the WebP file");
        return path;
    }

    UploadReceipt upload_into_blog(const std::string& name) {
        return service->client().upload_webp(webp_file(20, 10).toStdString(), name, 3);
    }

    // A reply as the service sends it, for members the client does not read.
    Json raw_get(const std::string& path) const {
        // Cuts the trailing "/api" off api_base: the paths passed in already begin with it, and
        // httplib::Client takes only scheme, host and port.
        httplib::Client http(service->api_base.substr(0, service->api_base.size() - 4));
        const auto reply = http.Get(path, {{"Authorization", "Bearer " + service->key}});
        // A request that gets no reply yields a null Json, which then fails the caller's
        // comparison. The HTTP status is not looked at, and a body that is no JSON throws.
        return reply ? Json::parse(reply->body) : Json();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        // Keeps a proxy set in the environment from taking the loopback requests. It is set before
        // the service starts, because a child process inherits the environment as it is at that
        // moment.
        qputenv("no_proxy", "127.0.0.1");
        data_dir = temp.filePath(u"data"_s);
        service = std::make_unique<LocalServiceProcess>(data_dir);
        QVERIFY(!service->key.empty());
    }

    // Checks the state of a fresh data directory, so it has to run before any test that uploads.
    void demoAccountHasThreeFoldersAndSeedImages() {
        const KorveloClient client = service->client();
        const Account account = client.account();
        QCOMPARE(text(account.username), u"demo"_s);
        QVERIFY(!is_empty(account.key_name));
        QCOMPARE(text(account.folders), u"3"_s);
        QVERIFY(account.storage_mb.is_number());

        QStringList folders;
        // Joins id, name and image count, so "1 Urlaub 2" is folder 1 with two images. One list
        // comparison then covers contents, order and number of folders.
        for (const Folder& folder : client.folders())
            folders << text(folder.id) + u' ' + text(folder.name) + u' ' + text(folder.image_count);
        QCOMPARE(folders, (QStringList{u"1 Urlaub 2"_s, u"2 Screenshots 1"_s, u"3 Blog 0"_s}));
    }

    void imagesArePagedNewestFirstWithCountAndTotal() {
        const KorveloClient client = service->client();
        const ImagePage all = client.images(1);
        QCOMPARE(all.images.size(), std::size_t(2));
        // Folder 1 with limit 1 and offset 1, which skips the newest image and returns the other.
        // count is the size of this page (1), while total in the raw reply is the size of the
        // folder (2).
        const ImagePage second = client.images(1, 1, 1);
        QCOMPARE(text(second.count), u"1"_s);
        QCOMPARE(
            text(raw_get("/api/images.php?folder_id=1&limit=1&offset=1")["pagination"]["total"]),
            u"2"_s);
        // The single image of the second page has to be the last one of the full list. Ids grow
        // with each upload, so newest first means the higher id comes first.
        QVERIFY(second.images[0].id == all.images[1].id);
        QVERIFY(all.images[0].id.get<int>() > all.images[1].id.get<int>());
        // An unknown folder is an error and not an empty page.
        QCOMPARE(failure_of([&] { client.images(99); }), error_reply("Ordner nicht gefunden."));
    }

    void uploadedWebpIsListedServedAndDeleted() {
        const KorveloClient client = service->client();
        QFile file(webp_file(20, 10));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        // The name has an umlaut and an extension that does not match the WebP content. Both have
        // to come back unchanged in original_name.
        const UploadReceipt receipt =
            client.upload_webp(file.fileName().toStdString(), "Föto am Strand.PNG", 3);
        QCOMPARE(QString::fromStdString(receipt.problem), QString());
        const ImageRecord& image = receipt.image;
        QCOMPARE(text(image.original_name), u"Föto am Strand.PNG"_s);
        QCOMPARE(text(image.folder_id), u"3"_s);
        QCOMPARE(text(image.size_bytes), QString::number(bytes.size()));
        // Width and height are read from the raw reply, since the client's record does not carry
        // them.
        const Json raw = raw_get("/api/images.php?folder_id=3")["images"][0];
        QCOMPARE(text(raw["width"]) + u'x' + text(raw["height"]), u"20x10"_s);

        const ImagePage listed = client.images(3);
        QCOMPARE(text(listed.count), u"1"_s);
        const ImageRecord& first = listed.images.at(0);
        // The receipt and the listing describe the same image in two replies, so the fields have
        // to agree one by one.
        QVERIFY(first.id == image.id && first.original_name == image.original_name &&
                first.filename == image.filename && first.size_bytes == image.size_bytes &&
                first.full_url == image.full_url && first.folder_id == image.folder_id);

        const std::string url = image.full_url.get<std::string>();
        QVERIFY(url.starts_with(service->api_base.substr(0, service->api_base.size() - 4)));
        httplib::Client http(url.substr(0, url.find('/', 7)));
        const std::string path = url.substr(url.find('/', 7));
        // Sent without an Authorization header: an image is served to whoever has its URL, unlike
        // the API calls.
        auto fetched = http.Get(path.c_str());
        QVERIFY(fetched);
        QCOMPARE(fetched->status, 200);
        QCOMPARE(QString::fromStdString(fetched->get_header_value("Content-Type")),
                 u"image/webp"_s);
        QVERIFY(QByteArray::fromStdString(fetched->body) == bytes);

        client.delete_image(image.numeric_id());
        QVERIFY(client.images(3).images.empty());
        // Deleting removes the file as well as the listing entry, so the URL now gives 404. A
        // second delete of the same id is an error and does not pass silently.
        QCOMPARE(http.Get(path.c_str())->status, 404);
        QCOMPARE(failure_of([&] { client.delete_image(image.numeric_id()); }),
                 error_reply("Bild nicht gefunden."));
    }

    void uploadIsRejected_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("folder_id");
        QTest::addColumn<QString>("message");
        const QByteArray webp = tiny_webp(4, 4);
        // The length is given explicitly because the bytes contain zeros, at which a plain C
        // string would end.
        QTest::newRow("PNG bytes") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << 3
                                   << error_reply("Nur WebP-Bilder werden angenommen.");
        QTest::newRow("RIFF but no WebP") << QByteArray("RIFF\x04\0\0\0WAVEfmt ", 16) << 3
                                          << error_reply("Nur WebP-Bilder werden angenommen.");
        // The first twelve bytes look like WebP, so this row fails only if the service examines
        // more than the signature.
        QTest::newRow("WebP signature, broken data")
            << QByteArray("RIFF\x0c\0\0\0WEBPJUNK", 16) << 3
            << error_reply("Nur WebP-Bilder werden angenommen.");
        // The image is valid here, which leaves the folder as the only reason to refuse.
        QTest::newRow("unknown folder") << webp << 99 << error_reply("Ordner nicht gefunden.");
    }

    void uploadIsRejected() {
        QFETCH(QByteArray, content);
        QFETCH(int, folder_id);
        QFETCH(QString, message);
        const QString path = temp.filePath(u"rejected.webp"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        // Closing flushes the buffered bytes to disk before the client opens the file by its path.
        file.close();
        const KorveloClient client = service->client();
        // Takes a snapshot of up to 100 ids. It passes null instead of folder_id because folder 99
        // cannot be listed without an error.
        const auto ids = [&] {
            QStringList listed;
            for (const ImageRecord& image : client.images(nullptr, 100).images)
                listed << text(image.id);
            return listed;
        };
        const QStringList before = ids();
        QCOMPARE(failure_of([&] { client.upload_webp(path.toStdString(), "x.webp", folder_id); }),
                 message);
        // A refused upload must leave no entry behind.
        QCOMPARE(ids(), before);
    }

    void uploadWithoutImagePartIsABadRequest() {
        httplib::Client http(service->api_base.substr(0, service->api_base.size() - 4));
        const httplib::Headers headers{{"Authorization", "Bearer " + service->key}};
        // The empty file name and content type make folder_id an ordinary form field. The form is
        // built by hand because the client's upload call sends a file.
        const httplib::MultipartFormDataItems form{{"folder_id", "3", "", ""}};
        const auto reply = http.Post("/api/upload.php", headers, form);
        QVERIFY(reply);
        QCOMPARE(reply->status, 400);
        QVERIFY(Json::parse(reply->body)["error"] == "Keine Bilddatei im Feld \"image\" erhalten.");
    }

    void wrongOrBlankKeyIsRejected_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("wrong") << u"falsch"_s;
        QTest::newRow("blank") << u"   "_s;
    }

    void wrongOrBlankKeyIsRejected() {
        QFETCH(QString, key);
        const KorveloClient client(service->api_base, key.toStdString());
        QCOMPARE(failure_of([&] { client.account(); }),
                 error_reply("Ungültiger oder fehlender API-Key."));
        // The message is about the key and not about the image, so a request with a bad key is
        // turned away whether or not image 1 exists.
        QCOMPARE(failure_of([&] { client.delete_image(1); }),
                 error_reply("Ungültiger oder fehlender API-Key."));
    }

    // Two threads share one client and upload five images each, all from the same file. No upload
    // may be lost and no id given out twice.
    void concurrentUploadsAllLandWithDistinctIds() {
        const KorveloClient client = service->client();
        const std::string path = webp_file(8, 8).toStdString();
        const std::size_t before = client.images(3, 100).images.size();
        // Each thread writes only to its own element, and the elements are read after join, so no
        // lock is needed.
        std::vector<long long> ids[2];
        std::string failures[2];
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                // An exception that leaves a thread function ends the whole program. Its text is
                // kept instead and compared on the test thread.
                try {
                    for (int i = 0; i < 5; ++i)
                        ids[t].push_back(
                            client.upload_webp(path, "parallel.webp", 3).image.numeric_id());
                } catch (const std::exception& error) {
                    failures[t] = error.what();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(QString::fromStdString(failures[0] + failures[1]), QString());

        // The set drops duplicates, so one id given to two uploads would leave 9 entries instead
        // of 10.
        std::set<long long> distinct(ids[0].begin(), ids[0].end());
        distinct.insert(ids[1].begin(), ids[1].end());
        QCOMPARE(distinct.size(), std::size_t(10));
        // The listing is limited to 100 images, so before has to stay at 90 or less for this sum
        // to hold.
        QCOMPARE(client.images(3, 100).images.size(), before + 10);
        for (const long long id : distinct)
            client.delete_image(id);
    }

    void accountSurvivesRestartAndKeyCanBeChosen() {
        const ImageRecord image = upload_into_blog("bleibt.webp").image;
        const std::string first_key = service->key;

        // The old process has to end first. Assigning directly would construct the new one while
        // the old one still runs on the same directory.
        service.reset();
        service = std::make_unique<LocalServiceProcess>(data_dir);
        QCOMPARE(QString::fromStdString(service->key), QString::fromStdString(first_key));
        const ImagePage listed = service->client().images(3);
        // Exactly one image is expected, which holds only if the earlier tests have emptied folder
        // 3.
        QCOMPARE(listed.images.size(), std::size_t(1));
        QCOMPARE(text(listed.images[0].original_name), u"bleibt.webp"_s);

        service.reset();
        service =
            std::make_unique<LocalServiceProcess>(data_dir, QStringList{u"--key"_s, u"neu-42"_s});
        QCOMPARE(QString::fromStdString(service->key), u"neu-42"_s);
        QVERIFY(raw_get("/api/account.php")["success"] == true);
        QCOMPARE(text(service->client().account().username), u"demo"_s);
        // Choosing a key replaces the old one, which is refused from then on.
        QCOMPARE(failure_of([&] { KorveloClient(service->api_base, first_key).account(); }),
                 error_reply("Ungültiger oder fehlender API-Key."));

        // Started without --key, the service still uses neu-42, so the chosen key is kept in the
        // data directory. The later tests go on with this process.
        service.reset();
        service = std::make_unique<LocalServiceProcess>(data_dir);
        QCOMPARE(QString::fromStdString(service->key), u"neu-42"_s);
        service->client().delete_image(image.numeric_id());
    }

    void writesAndPrintsConfigForTheClient() {
        const QString config_path = temp.filePath(u"config.json"_s);
        // Runs beside the shared service, on its own data directory, so that neither disturbs the
        // other.
        LocalServiceProcess second(temp.filePath(u"second"_s),
                                   {u"--print-config"_s, u"--write-config"_s, config_path});
        const Json expected = {
            {"api_base", second.api_base}, {"api_key", second.key}, {"default_folder_id", 1}};
        QFile file(config_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QString::fromStdString(expected.dump(4) + "\n"));
        // The file contains the API key, so neither the group nor others may read it.
        QVERIFY(!(file.permissions() & (QFile::ReadGroup | QFile::ReadOther)));
        QCOMPARE(second.printed_config(), QString::fromStdString(expected.dump(4) + "\n"));
        QVERIFY(second.key != service->key);
    }

    void uploadDelayHoldsBackOnlyTheUploadReply() {
        LocalServiceProcess delayed(temp.filePath(u"delayed"_s), {u"--upload-delay"_s, u"700"_s});
        const KorveloClient client = delayed.client();
        const std::string webp = webp_file(20, 10).toStdString();
        QElapsedTimer timer;
        timer.start();
        // Written by the upload thread and read by the test thread while both run, hence atomic.
        std::atomic<bool> uploaded = false;
        std::thread upload([&] {
            client.upload_webp(webp, "spaet.webp", 3);
            uploaded = true;
        });
        // Other requests go on while the upload waits.
        QCOMPARE(text(client.account().username), u"demo"_s);
        // The account reply above has arrived while the upload is still held back. This relies on
        // that request taking well under the 700 ms of the delay.
        QVERIFY(!uploaded);
        upload.join();
        // The timer was started before the thread, so it covers the whole upload including the
        // delay.
        QVERIFY(timer.elapsed() >= 700);
        QCOMPARE(display_text(client.images(3).images.at(0).original_name), u"spaet.webp"_s);
    }

    void requestsToTheApiAreLoggedWhenAsked() {
        LocalServiceProcess logging(temp.filePath(u"logging"_s), {u"--log-requests"_s});
        const KorveloClient client = logging.client();
        client.account();
        // Limit 25 and offset 50 differ from each other and from the folder, so a mix-up of the
        // parameters would show in the logged query.
        client.images(3, 25, 50);
        QCOMPARE(logging.logged_requests(),
                 (QStringList{u"GET /api/account.php"_s,
                              u"GET /api/images.php?limit=25&offset=50&folder_id=3"_s}));
        // Without the option nothing but the start line is written.
        service->client().account();
        QCOMPARE(service->logged_requests(), QStringList());
    }

    void badUploadDelayIsRefused_data() {
        QTest::addColumn<QString>("delay");
        QTest::newRow("negative") << u"-1"_s;
        QTest::newRow("not a number") << u"0.6"_s;
        // Ten minutes are 600000 ms, so this is the first value past the limit.
        QTest::newRow("beyond ten minutes") << u"600001"_s;
    }

    void badUploadDelayIsRefused() {
        QFETCH(QString, delay);
        QProcess process;
        // Started directly because the process is expected to exit instead of serving. If it
        // accepted the delay it would keep running, and waitForFinished would give up after ten
        // seconds.
        process.start(QString::fromUtf8(KORVELO_LOCAL_SERVICE),
                      {u"--port"_s, u"0"_s, u"--upload-delay"_s, delay});
        QVERIFY(process.waitForFinished(10'000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("--upload-delay MS"));
    }

    void cleanupTestCase() { service.reset(); }
};

QTEST_GUILESS_MAIN(TestLocalService)
#include "test_local_service.moc"
