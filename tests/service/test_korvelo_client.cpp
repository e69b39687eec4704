/*
 * Exercises KorveloClient over real sockets against servers on the loopback address and checks
 * both sides: the request as it arrived and the result or message the caller gets. ScriptedServer
 * records requests and sends prepared replies, which can be delayed, stalled or slowed down;
 * RawRequestCatcher is for the one case that needs the raw bytes. failure_of() turns the exception
 * of a call into its message, empty if there was none, so most tests compare texts. Those on
 * stopping and time limits also measure time and call the client again afterwards, since a
 * broken-off transfer must not spoil the next one.
 */
#include "service/korvelo_client.h"
#include "support/failure_of.h"
#include "support/scripted_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Joins the parameters in the order in which the server lists them. Names and values are already
// decoded, so expected texts are written without percent signs.
QString query_text(const ScriptedServer::RecordedRequest& request) {
    QStringList pairs;
    for (const auto& [name, value] : request.query)
        pairs << text(name) + u'=' + text(value);
    return pairs.join(u'&');
}

// Accepts one connection on 127.0.0.1 and keeps the request head byte for byte, which an HTTP
// server library would normalise (it drops trailing blanks of header values, for one).
class RawRequestCatcher {
public:
    // The socket is listening before the constructor returns, so a client may connect at once: the
    // system queues the connection until the thread accepts it.
    RawRequestCatcher() : listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Zeroed, so the port is 0 and the system picks a free one. getsockname() then fills in
        // the port actually taken.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener, generic, length) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, generic, &length) != 0)
            throw std::runtime_error("RawRequestCatcher: cannot listen");
        port = ntohs(address.sin_port);
        // Started last, because the thread uses the listening socket and the members, all of which
        // are set up by now.
        thread = std::thread([this] { serve_one(); });
    }
    // The thread ends after serving one connection, and accept() has no time limit. Each catcher
    // therefore needs a client that connects, or the join waits for good.
    ~RawRequestCatcher() {
        thread.join();
        ::close(listener);
    }
    // The object owns a descriptor and its thread holds a pointer to it, so it must stay where it
    // is.
    RawRequestCatcher(const RawRequestCatcher&) = delete;
    RawRequestCatcher& operator=(const RawRequestCatcher&) = delete;

    std::string api_base() const { return "http://127.0.0.1:" + std::to_string(port) + "/api"; }
    // Valid once the client's call has returned.
    const std::string& head() const { return received; }

private:
    void serve_one() {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        char buffer[4096];
        // The head may arrive in several pieces. Searching the whole text received, not just the
        // last piece, also finds the blank line when it is split between two of them.
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // The buffer has no terminating null, so the length comes from recv().
            received.append(buffer, std::size_t(n));
        }
        // An empty JSON object is enough for account() to succeed. Content-Length must match its
        // two bytes, or the client would wait for more or cut it short. MSG_NOSIGNAL keeps a
        // client that has already hung up from ending the test process with SIGPIPE.
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}";
        (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(connection);
    }

    int listener;
    int port = 0;
    // Written by the thread and read by the test without a lock. This works because the reply goes
    // out only after the last append, and the client's call returns only after the reply.
    std::string received;
    std::thread thread;
};

} // namespace

class TestKorveloClient : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of this class and deleted with its contents at the end.
    QTemporaryDir temp;

    // Replaces an existing file of that name. A failure ends the whole program, since QVERIFY can
    // only be used in functions that return nothing.
    QString write_file(const QString& name, const QByteArray& content) {
        const QString path = temp.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the test file");
        return path;
    }

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the environment is set before any client or
    // thread exists.
    void initTestCase() {
        QVERIFY(temp.isValid());
        // The servers of these tests are local; a proxy from the environment must not see them.
        qputenv("no_proxy", "127.0.0.1");
    }

    // Only the slashes where base and endpoint meet are evened out. Doubled slashes elsewhere
    // belong to the address and are kept, as the last row shows.
    void endpointUrlHasExactlyOneSlashBetweenBaseAndEndpoint_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("url");
        const QString url = u"https://korvelo.de/api/account.php"_s;
        QTest::newRow("plain") << u"https://korvelo.de/api"_s << u"account.php"_s << url;
        QTest::newRow("trailing slash") << u"https://korvelo.de/api/"_s << u"account.php"_s << url;
        QTest::newRow("trailing slashes")
            << u"https://korvelo.de/api///"_s << u"account.php"_s << url;
        QTest::newRow("leading slash") << u"https://korvelo.de/api"_s << u"/account.php"_s << url;
        QTest::newRow("both") << u"https://korvelo.de/api//"_s << u"//account.php"_s << url;
        QTest::newRow("slash inside kept") << u"https://korvelo.de//api"_s << u"v2//account.php"_s
                                           << u"https://korvelo.de//api/v2//account.php"_s;
    }

    void endpointUrlHasExactlyOneSlashBetweenBaseAndEndpoint() {
        QFETCH(QString, base);
        QFETCH(QString, endpoint);
        QFETCH(QString, url);
        QCOMPARE(text(endpoint_url(base.toStdString(), endpoint.toStdString())), url);
    }

    void httpsRequestsAreNeverRedirectedToPlainHttp_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("protocols");
        QTest::newRow("https") << u"https://korvelo.de/api/account.php"_s << u"https"_s;
        QTest::newRow("upper case") << u"HTTPS://korvelo.de/api/account.php"_s << u"https"_s;
        QTest::newRow("http") << u"http://127.0.0.1:8080/api/account.php"_s << u"http,https"_s;
    }

    void httpsRequestsAreNeverRedirectedToPlainHttp() {
        QFETCH(QString, url);
        QFETCH(QString, protocols);
        QCOMPARE(QString::fromUtf8(redirect_protocols(url.toStdString())), protocols);
    }

    void trailingSlashesOfApiBaseAreDropped_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("none") << QString();
        QTest::newRow("one") << u"/"_s;
        QTest::newRow("three") << u"///"_s;
    }

    // Checks what the client reports as its base and also the path that reaches the server, where
    // a leftover slash would show as a doubled one.
    void trailingSlashesOfApiBaseAreDropped() {
        QFETCH(QString, suffix);
        ScriptedServer server;
        const KorveloClient client(server.api_base() + suffix.toStdString(), "key");
        QCOMPARE(text(client.api_base()), text(server.api_base()));
        client.folders();
        QCOMPARE(text(server.last().path), u"/api/folders.php"_s);
    }

    // White space around a key, such as a line feed picked up when copying it, must not reach the
    // header, where it would end the line early.
    void everyOperationSendsTrimmedKeyAndUserAgent_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("authorization");
        QTest::newRow("plain") << u"k3y-123"_s << u"Bearer k3y-123"_s;
        QTest::newRow("surrounded by white space") << u" \t k3y-123 \n"_s << u"Bearer k3y-123"_s;
    }

    void everyOperationSendsTrimmedKeyAndUserAgent() {
        QFETCH(QString, key);
        QFETCH(QString, authorization);
        ScriptedServer server;
        const KorveloClient client(server.api_base(), key.toStdString());
        // mid(7) drops "Bearer " from the expected header and leaves the trimmed key.
        QCOMPARE(text(client.api_key()), authorization.mid(7));
        // Four bytes are enough: the client sends the file as it is and does not check that it
        // holds an image.
        const QString image = write_file(u"key.webp"_s, "RIFF");

        // Calls each operation once. None is scripted, so the server's own replies must be good
        // enough, for upload and deletion with "success" set.
        client.account();
        client.folders();
        client.images();
        client.upload_webp(image.toStdString(), "key.webp");
        client.delete_image(1);

        const auto requests = server.requests();
        // Checked before the loop, which would pass without testing anything if no requests had
        // been recorded.
        QCOMPARE(requests.size(), std::size_t(5));
        for (const auto& request : requests) {
            QCOMPARE(text(request.header("Authorization")), authorization);
            QCOMPARE(text(request.header("User-Agent")), u"Korvelo-Linux-GUI/0.1"_s);
        }
    }

    // A key of nothing but white space trims to nothing, yet the header is still sent, ending in a
    // blank. The line feeds on both sides of the expected text pin the whole line, that blank
    // included.
    void blankKeyIsSentAsBearerFollowedByNothing() {
        RawRequestCatcher catcher;
        const KorveloClient client(catcher.api_base(), "  \t ");
        client.account();
        const QByteArray head = QByteArray::fromStdString(catcher.head());
        QVERIFY2(head.contains("\r\nAuthorization: Bearer \r\n"), head.constData());
    }

    // Without a folder the parameter is left out rather than sent empty. A string id is sent
    // without its JSON quotes, so "7" and 7 give the same query.
    void imagesSendsLimitOffsetThenFolderId_data() {
        QTest::addColumn<QByteArray>("folder_id"); // JSON text
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("query");
        QTest::newRow("no folder") << "null"_ba << 25 << 0 << u"limit=25&offset=0"_s;
        QTest::newRow("number") << "7"_ba << 25 << 0 << u"limit=25&offset=0&folder_id=7"_s;
        QTest::newRow("digit string as the number")
            << "\"7\""_ba << 25 << 0 << u"limit=25&offset=0&folder_id=7"_s;
        QTest::newRow("other limit and offset")
            << "12"_ba << 10 << 50 << u"limit=10&offset=50&folder_id=12"_s;
        QTest::newRow("reserved characters encoded")
            << "\"a b&c=d/ä\""_ba << 25 << 0 << u"limit=25&offset=0&folder_id=a b&c=d/ä"_s;
    }

    void imagesSendsLimitOffsetThenFolderId() {
        QFETCH(QByteArray, folder_id);
        QFETCH(int, limit);
        QFETCH(int, offset);
        QFETCH(QString, query);
        ScriptedServer server;
        const KorveloClient client(server.api_base(), "key");
        client.images(Json::parse(folder_id.toStdString()), limit, offset);
        const auto request = server.last();
        QCOMPARE(text(request.method), u"GET"_s);
        QCOMPARE(text(request.path), u"/api/images.php"_s);
        QCOMPARE(query_text(request), query);
    }

    // Each part is flattened to name, file name, content type and content, joined by bars; a plain
    // form field has the middle two empty. The list is compared in order, so the folder has to
    // come before the image.
    void uploadSendsFolderFieldFirstThenImagePart_data() {
        QTest::addColumn<QByteArray>("folder_id"); // JSON text
        QTest::addColumn<QString>("original_name");
        QTest::addColumn<QStringList>("parts"); // name|file name|content type|content
        // The bytes 1 and 2 in the content show that the file is passed on as binary data. The
        // placeholder takes the file name of the row.
        const QString image = u"image|%1|image/webp|RIFF\x01\x02WEBP"_s;
        QTest::newRow("with folder")
            << "3"_ba << u"Foto.PNG"_s << QStringList{u"folder_id|||3"_s, image.arg(u"Foto.PNG"_s)};
        QTest::newRow("without folder")
            << "null"_ba << u"Foto.PNG"_s << QStringList{image.arg(u"Foto.PNG"_s)};
        QTest::newRow("non-ASCII file name")
            << "\"9\""_ba << u"Straße am Meer – Ärger.jpg"_s
            << QStringList{u"folder_id|||9"_s, image.arg(u"Straße am Meer – Ärger.jpg"_s)};
    }

    void uploadSendsFolderFieldFirstThenImagePart() {
        QFETCH(QByteArray, folder_id);
        QFETCH(QString, original_name);
        QFETCH(QStringList, parts);
        ScriptedServer server;
        const KorveloClient client(server.api_base(), "key");
        // The name on disk differs from the original name on purpose: the server must be told the
        // latter, even when it ends in .PNG while the content type is image/webp.
        const QString path = write_file(u"upload.webp"_s, "RIFF\x01\x02WEBP");

        client.upload_webp(path.toStdString(), original_name.toStdString(),
                           Json::parse(folder_id.toStdString()));

        const auto request = server.last();
        QCOMPARE(text(request.method), u"POST"_s);
        QCOMPARE(text(request.path), u"/api/upload.php"_s);
        QVERIFY(text(request.header("Content-Type")).startsWith(u"multipart/form-data"_s));
        QStringList sent;
        for (const auto& part : request.parts)
            sent << QStringList{text(part.name), text(part.file_name), text(part.content_type),
                                text(part.content)}
                        .join(u'|');
        QCOMPARE(sent, parts);
    }

    // The file is opened before anything is sent, so the server sees no request at all. The
    // message must begin with the path; the reason that follows it is left open.
    void uploadOfUnreadableFileFailsNamingThePathAndSendsNothing() {
        ScriptedServer server;
        const KorveloClient client(server.api_base(), "key");
        const std::string missing = temp.filePath(u"fehlt.webp"_s).toStdString();
        const QString message = failure_of([&] { client.upload_webp(missing, "fehlt.webp"); });
        QVERIFY2(message.startsWith(u"Datei konnte nicht geöffnet werden: "_s + text(missing)),
                 qPrintable(message));
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    // The 300 KiB file makes the upload long enough for several reports.
    void uploadReportsItsProgressUpToTheWholeRequest() {
        ScriptedServer server;
        const KorveloClient client(server.api_base(), "key");
        const QByteArray content(300 * 1024, 'w');
        const QString path = write_file(u"gross.webp"_s, content);

        std::vector<std::pair<std::int64_t, std::int64_t>> steps;
        client.upload_webp(
            path.toStdString(), "gross.webp", 7, {},
            [&](std::int64_t sent, std::int64_t total) { steps.emplace_back(sent, total); });

        // With a single report the check below for rising values would have nothing to compare.
        QVERIFY(steps.size() >= 2);
        // The last total serves as the measure for all reports: the size must be known from the
        // first one on, or a progress bar would jump.
        const std::int64_t total = steps.back().second;
        // The form around the file is counted too.
        QVERIFY(total > content.size());
        // Amounts may repeat but not fall, since the same state can be reported twice.
        for (std::size_t i = 0; i < steps.size(); ++i) {
            QCOMPARE(steps[i].second, total);
            QVERIFY(steps[i].first >= 0 && steps[i].first <= total);
            if (i > 0)
                QVERIFY(steps[i].first >= steps[i - 1].first);
        }
        QCOMPARE(steps.back().first, total);
    }

    // The two rows stop the upload at different points: before the first byte of the reply, and
    // after part of it has come.
    void stopEndsAnUploadInEveryPhaseAndLeavesTheThreadUsable_data() {
        QTest::addColumn<bool>("midway");
        QTest::newRow("waiting for the reply") << false;
        QTest::newRow("reply stalls midway") << true;
    }

    void stopEndsAnUploadInEveryPhaseAndLeavesTheThreadUsable() {
        QFETCH(bool, midway);
        ScriptedServer server;
        // A complete, successful reply. Only the stall or the delay of an hour keeps it from
        // arriving, so the stop is what has to end the call.
        auto slow = ScriptedServer::json({{"success", true}, {"image", {{"id", 1}}}});
        if (midway)
            slow.stall = true;
        else
            slow.delay = 1h;
        server.script("POST", "/api/upload.php", slow);
        const KorveloClient client(server.api_base(), "key");
        const std::string path = write_file(u"a.webp"_s, "RIFF....WEBP").toStdString();

        std::stop_source stop;
        // The stop is requested once the server has the upload, so it reliably hits the wait for
        // the reply and not the time before sending.
        std::thread stopper([&] {
            server.wait_for_requests(1);
            stop.request_stop();
        });
        QElapsedTimer timer;
        timer.start();
        const QString message =
            failure_of([&] { client.upload_webp(path, "a.webp", nullptr, stop.get_token()); });
        // Joined before the checks: a failing QVERIFY2 returns from the function, and destroying a
        // thread that was not joined would end the program.
        stopper.join();
        QVERIFY2(message.startsWith(u"Verbindungsfehler: "_s), qPrintable(message));
        QVERIFY2(timer.elapsed() < 10'000, "the stop did not end the upload");

        // The same client on the same thread now gets a prompt reply. It must succeed, so nothing
        // of the stopped transfer may linger.
        server.script("POST", "/api/upload.php", ScriptedServer::json({{"success", true}}));
        QCOMPARE(failure_of([&] { client.upload_webp(path, "a.webp"); }), QString());
    }

    // A stop requested beforehand must be noticed before connecting. The call still has to fail,
    // so that the caller does not take the file for uploaded.
    void uploadStoppedBeforeItStartsSendsNothing() {
        ScriptedServer server;
        const KorveloClient client(server.api_base(), "key");
        const std::string path = write_file(u"b.webp"_s, "RIFF....WEBP").toStdString();
        std::stop_source stop;
        stop.request_stop();
        QVERIFY(!failure_of([&] {
                     client.upload_webp(path, "b.webp", nullptr, stop.get_token());
                 }).isEmpty());
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    // The id is 2^53 + 1, the first whole number a double cannot hold. Passed through one, it
    // would become 9007199254740992 and name another image.
    void deleteSendsImageIdAsJsonBody() {
        ScriptedServer server;
        const KorveloClient client(server.api_base(), "key");
        client.delete_image(9007199254740993LL);
        const auto request = server.last();
        QCOMPARE(text(request.method), u"DELETE"_s);
        QCOMPARE(text(request.path), u"/api/delete.php"_s);
        QCOMPARE(text(request.header("Content-Type")), u"application/json"_s);
        QCOMPARE(text(request.body), u"{\"image_id\":9007199254740993}"_s);
        QVERIFY(request.query.empty());
    }

    // There are two forms of message. A JSON reply is shown whole in pretty form, whether the
    // status or "success": false made it a failure. Anything else gives the status and the start
    // of the body, or (leer) for an empty one, even with status 200.
    void failingRepliesGiveTheirMessage_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString no_json = u"Keine JSON-Antwort erhalten.\nHTTP-Code: %1\nAntwort:\n%2"_s;

        QTest::newRow("404 JSON as pretty JSON")
            << 404 << "application/json"_ba
            << R"({"success":false,"error":"Bild nicht gefunden","details":{"id":5,"ä":[1,2],"x":{}}})"_ba
            << u"{\n  \"success\": false,\n  \"error\": \"Bild nicht gefunden\",\n  \"details\": "
               u"{\n"
               "    \"id\": 5,\n    \"ä\": [\n      1,\n      2\n    ],\n    \"x\": {}\n  }\n}"_s;

        // The cut counts characters, not bytes: the 12 of the opening tags and 488 times ü are
        // kept, although each ü takes two bytes in UTF-8.
        const QString page = u"<html><body>"_s + QString(700, u'ü') + u"</body></html>"_s;
        QTest::newRow("500 HTML cut to 500 characters")
            << 500 << "text/html; charset=utf-8"_ba << page.toUtf8()
            << no_json.arg(u"500"_s, page.left(500));
        QTest::newRow("short page whole")
            << 502 << "text/html"_ba
            << "<h1>Bad Gateway</h1>"_ba << no_json.arg(u"502"_s, u"<h1>Bad Gateway</h1>"_s);
        // In ISO-8859-1 the bytes FC and DF are ü and ß; as UTF-8 they would be invalid. The
        // parameter's capital letter and the quotes around its value must not matter. The literal
        // is split because the e after \xdf would be read as a further hex digit.
        QTest::newRow("declared ISO-8859-1 decoded")
            << 500 << "text/plain; Charset=\"ISO-8859-1\""_ba
            << "Gr\xfc\xdf"
               "e aus M\xfc"
               "nchen"_ba
            << no_json.arg(u"500"_s, u"Grüße aus München"_s);
        // With no charset given the body is read as UTF-8. The byte FF never occurs there and
        // becomes one replacement character, while the text after it survives.
        QTest::newRow("invalid UTF-8 replaced") << 500 << "text/plain"_ba
                                                << "ab\xff"
                                                   "cd"_ba
                                                << no_json.arg(u"500"_s, u"ab\uFFFDcd"_s);
        // The emoji is the 500th character but takes two UTF-16 units, so a cut at 500 units would
        // halve it. It stays whole and only the b is dropped.
        const QString astral = QString(499, u'a') + u"😀b"_s;
        QTest::newRow("character outside the BMP counts once")
            << 500 << "text/plain"_ba << astral.toUtf8()
            << no_json.arg(u"500"_s, QString(499, u'a') + u"😀"_s);
        QTest::newRow("200 empty")
            << 200 << "text/html"_ba << QByteArray() << no_json.arg(u"200"_s, u"(leer)"_s);
        QTest::newRow("404 empty")
            << 404 << "application/json"_ba << QByteArray() << no_json.arg(u"404"_s, u"(leer)"_s);
        QTest::newRow("200 not JSON") << 200 << "text/plain"_ba
                                      << "OK"_ba << no_json.arg(u"200"_s, u"OK"_s);
        // The names "zeta" and "alpha" show that the order of the reply is kept in the message
        // too.
        QTest::newRow("200 with success false as pretty JSON")
            << 200 << "application/json"_ba
            << R"({"success":false,"error":"Kontingent erschöpft","zeta":1,"alpha":2})"_ba
            << u"{\n  \"success\": false,\n  \"error\": \"Kontingent erschöpft\",\n  \"zeta\": 1,\n"
               u"  \"alpha\": 2\n}"_s;
        QTest::newRow("long preview decodes only its start")
            << 500 << "text/plain"_ba << QByteArray(3'000'000, 'x')
            << no_json.arg(u"500"_s, QString(500, u'x'));
    }

    // Uses account() for all rows, the simplest operation with a reply to read.
    void failingRepliesGiveTheirMessage() {
        QFETCH(int, status);
        QFETCH(QByteArray, content_type);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ScriptedServer server;
        server.script("GET", "/api/account.php",
                      ScriptedServer::text(status, body.toStdString(), content_type.toStdString()));
        const KorveloClient client(server.api_base(), "key");
        QCOMPARE(failure_of([&] { client.account(); }), message);
    }

    // For reading operations only an explicit refusal counts, so a missing or null "success" is
    // accepted. Status 399 is the last value below the boundary.
    void statusBelow400IsASuccess_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("success true") << 200 << R"({"success":true,"user":{"username":"anna"}})"_ba;
        QTest::newRow("success null is no refusal")
            << 200 << R"({"success":null,"user":{"username":"anna"}})"_ba;
        QTest::newRow("created") << 201 << R"({"user":{"username":"anna"}})"_ba;
        QTest::newRow("399") << 399 << R"({"z":1,"user":{"username":"anna"}})"_ba;
    }

    void statusBelow400IsASuccess() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ScriptedServer server;
        server.script("GET", "/api/account.php",
                      ScriptedServer::text(status, body.toStdString(), "application/json"));
        const KorveloClient client(server.api_base(), "key");
        QCOMPARE(display_text(client.account().username), u"anna"_s);
    }

    // Upload and deletion are stricter than reading: "success" must be there with a value that is
    // not empty. Any such value will do, even a text, but null, 0 and a missing member fail with
    // the reply as the message.
    void uploadAndDeletionNeedSuccessSet_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: accepted
        QTest::newRow("true") << R"({"success":true})"_ba << QString();
        QTest::newRow("a text") << R"({"success":"ja"})"_ba << QString();
        QTest::newRow("missing") << R"({"id":3})"_ba << u"{\n  \"id\": 3\n}"_s;
        QTest::newRow("null") << R"({"success":null})"_ba << u"{\n  \"success\": null\n}"_s;
        QTest::newRow("zero") << R"({"success":0})"_ba << u"{\n  \"success\": 0\n}"_s;
        QTest::newRow("a list is no reply")
            << R"([1])"_ba
            << u"Unerwartete Antwort des Servers: kein JSON-Objekt, wo \"success\" erwartet "
               u"wurde."_s;
    }

    // Both operations get the same reply and must judge it alike.
    void uploadAndDeletionNeedSuccessSet() {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        ScriptedServer server;
        const auto reply = ScriptedServer::text(200, body.toStdString(), "application/json");
        server.script("DELETE", "/api/delete.php", reply);
        server.script("POST", "/api/upload.php", reply);
        const KorveloClient client(server.api_base(), "key");
        QCOMPARE(failure_of([&] { client.delete_image(3); }), failure);
        // An empty file is enough here. It has a name only once open() has succeeded.
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(failure_of([&] { client.upload_webp(file.fileName().toStdString(), "a.webp"); }),
                 failure);
    }

    // Statuses 401 and 403 raise the separate type KeyRefused, so a caller can tell a key that
    // will fail for every file from trouble with this one.
    void anUploadTellsARefusedKeyApart_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("key_refused");
        QTest::newRow("401") << 401 << true;
        QTest::newRow("403") << 403 << true;
        // Not the key's fault: the file, or the service.
        QTest::newRow("413") << 413 << false;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("200 with success false") << 200 << false;
    }
    void anUploadTellsARefusedKeyApart() {
        QFETCH(int, status);
        QFETCH(bool, key_refused);
        ScriptedServer server;
        server.script("POST", "/api/upload.php",
                      ScriptedServer::json({{"success", false}, {"error", "nein"}}, status));
        const KorveloClient client(server.api_base(), "key");
        QTemporaryFile file;
        QVERIFY(file.open());
        // Records which handler ran. Had the upload not thrown at all, the message would stay
        // empty and the last comparison would fail.
        bool refused = false;
        QString message;
        try {
            client.upload_webp(file.fileName().toStdString(), "a.webp");
        } catch (const KorveloClient::KeyRefused& refusal) {
            refused = true;
            message = QString::fromUtf8(refusal.what());
        } catch (const std::runtime_error& failure) {
            message = QString::fromUtf8(failure.what());
        }
        QCOMPARE(refused, key_refused);
        // The message is the reply, either way.
        QCOMPARE(message, u"{\n  \"success\": false,\n  \"error\": \"nein\"\n}"_s);
    }

    // The server lives only inside the inner block. Once it is gone, nothing listens on its port,
    // and the system refuses the connection at once.
    void refusedConnectionIsAConnectionError() {
        std::string api_base;
        {
            ScriptedServer gone;
            api_base = gone.api_base();
        }
        const KorveloClient client(api_base, "key");
        const QString message = failure_of([&] { client.account(); });
        // What it means comes first, in German; libcurl's English description follows.
        QCOMPARE(message.section(u'\n', 0, 0),
                 u"Verbindungsfehler: Der Server nimmt keine Verbindung an: Er ist nicht "
                 u"erreichbar oder die Adresse ist falsch."_s);
        // Everything after the first line must be the details. "Details: " alone has nine
        // characters, so the length check asks for some real description behind it.
        QVERIFY2(message.section(u'\n', 1).startsWith(u"Details: "_s), qPrintable(message));
        QVERIFY2(message.section(u'\n', 1).size() > 12, qPrintable(message));
    }

    // The reply redirects to the very address that was asked for, so the request would go in
    // circles without the client's limit on redirects.
    void endlessRedirectsEndInGerman() {
        ScriptedServer server;
        ScriptedServer::Reply again = ScriptedServer::text(302, "weiter");
        again.headers = {{"Location", server.api_base() + "/account.php"}};
        server.script("GET", "/api/account.php", again);
        const KorveloClient client(server.api_base(), "key", {.connect = 5s, .stall = 5s});
        const QString message = failure_of([&] { client.account(); });
        QCOMPARE(message.section(u'\n', 0, 0),
                 u"Verbindungsfehler: Der Server leitet die Anfrage immer weiter um, ohne zu "
                 u"antworten."_s);
        QVERIFY2(message.section(u'\n', 1).startsWith(u"Details: "_s), qPrintable(message));
    }

    // The time limit has to work both when no byte comes and when the reply stops after its start.
    void stalledReplyTimesOutAndLeavesClientUsable_data() {
        QTest::addColumn<bool>("midway");
        QTest::newRow("no reply at all") << false;
        QTest::newRow("stalls midway") << true;
    }

    void stalledReplyTimesOutAndLeavesClientUsable() {
        QFETCH(bool, midway);
        ScriptedServer server;
        // libcurl averages the speed over a few seconds: a short body keeps the average low.
        auto stalled = ScriptedServer::json(Json::object());
        if (midway)
            stalled.stall = true;
        else
            stalled.delay = 1h;
        server.script("GET", "/api/folders.php", stalled);
        // The stall limit of one second is what should end the call; the delay of an hour is far
        // beyond the test's own patience.
        const KorveloClient client(server.api_base(), "key", {.connect = 5s, .stall = 1s});

        QElapsedTimer timer;
        timer.start();
        const QString message = failure_of([&] { client.folders(); });
        QVERIFY2(message.startsWith(u"Verbindungsfehler: "_s), qPrintable(message));
        // A call that failed at once for another reason would be too quick. The bound lies a
        // little under the limit of one second to allow for inexact timing.
        QVERIFY(timer.elapsed() >= 900);
        QVERIFY2(timer.elapsed() < 10'000, "the stall limit did not end the request");

        // An unscripted request on the same client and thread must go through, so the timed-out
        // transfer may leave nothing behind.
        QCOMPARE(failure_of([&] { client.account(); }), QString());
    }

    // Names under .stalled.test hang in the look-up for a minute, as a broken network's resolver
    // does (support/stalled_resolver.cpp, preloaded for this test).
    void stopEndsACallWhoseHostNameIsStillLookedUp() {
        // The resolver notes look-ups in this file, which tells the test from outside that the
        // call has got that far.
        const QString lookups = temp.filePath(u"lookups"_s);
        qputenv("STALLED_RESOLVER_LOG", QFile::encodeName(lookups));
        // Shared with the call's thread, which is let go of should the stop not end it.
        struct Call {
            KorveloClient client{"https://korvelo.stalled.test/api", "key"};
            std::stop_source stop;
            // Set after the message is stored, so the test may read the message once it sees this
            // flag, without a lock.
            std::atomic<bool> ended = false;
            QString message;
        };
        // The thread's lambda holds a copy of the pointer. If the thread has to be detached,
        // client, stop source and message live on until it finishes.
        const auto call = std::make_shared<Call>();
        std::thread thread([call] {
            call->message = failure_of([&] { call->client.account(call->stop.get_token()); });
            call->ended = true;
        });
        // The stop must fall into the look-up, so the test waits for the log to get content.
        // QFileInfo is created anew in each round because it may cache the size.
        const bool looking_up =
            QTest::qWaitFor([&] { return QFileInfo(lookups).size() > 0; }, 10000);
        // Started only now, so the time measured is that from the stop to the end of the call,
        // without the start of the look-up.
        QElapsedTimer took;
        took.start();
        call->stop.request_stop();
        // Waits longer than the one second allowed below, which tells a slow reaction apart from
        // none at all.
        const bool ended = QTest::qWaitFor([&] { return call->ended.load(); }, 5000);
        const qint64 elapsed = took.elapsed();
        // Settled before the checks, as any of them may leave the function while the thread object
        // still exists. Joining a thread stuck in the resolver would hold up the test for as long
        // as the look-up hangs.
        if (ended)
            thread.join();
        else
            thread.detach();
        QVERIFY2(looking_up, "the call did not look the name up");
        QVERIFY2(ended, "the call still waits for the resolver");
        QVERIFY2(elapsed < 1000, qPrintable(u"%1 ms"_s.arg(elapsed)));
        QVERIFY(!call->message.isEmpty());
    }

    // The stall limit concerns the lack of progress, not the length of the whole transfer. The
    // reply comes in pieces 300 ms apart and takes longer than the limit of one second, yet must
    // arrive complete.
    void slowReplyThatKeepsMovingIsNotCutOff() {
        ScriptedServer server;
        const std::string body = R"({"user":{"username":"langsam"}})";
        auto slow = ScriptedServer::text(200, body, "application/json");
        slow.pace = 300ms;
        server.script("GET", "/api/account.php", slow);
        const KorveloClient client(server.api_base(), "key", {.connect = 5s, .stall = 1s});
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(display_text(client.account().username), u"langsam"_s);
        // Confirms the premise: a reply quicker than the limit would have proved nothing.
        QVERIFY2(timer.elapsed() > 1500, "the reply was not slower than the stall limit");
    }

    // One const client is used by two threads without a lock. Every reply must reach the thread
    // that asked, and a slow request must not hold up the other thread.
    void oneClientServesTwoThreadsAtOnce() {
        ScriptedServer server;
        const Json account = {{"user", {{"username", "anna"}}}};
        const Json folders = {{"folders", Json::array({{{"id", 1}, {"name", "Urlaub"}}})}};
        // The account replies take long enough for the other thread to pass by meanwhile.
        ScriptedServer::Reply slow = ScriptedServer::json(account);
        slow.delay = 300ms;
        server.script("GET", "/api/account.php", slow);
        server.script("GET", "/api/folders.php", ScriptedServer::json(folders));
        const KorveloClient client(server.api_base(), "key");

        // Each counter and failure text is written by one thread only and read after both are
        // joined, so no locking is needed.
        int wrong_account = 0;
        int wrong_folders = 0;
        std::string account_failure;
        std::string folders_failure;
        // Exceptions are caught inside the thread, because one that left its function would end
        // the program. QVERIFY and the like are left to the main thread.
        std::thread slow_thread([&] {
            try {
                for (int i = 0; i < 3; ++i)
                    wrong_account += client.account().username != "anna";
            } catch (const std::exception& error) {
                account_failure = error.what();
            }
        });
        std::thread fast_thread([&] {
            try {
                // Waiting for the first account request fixes the order that is checked below:
                // account first, then folders.
                server.wait_for_requests(1);
                // at(0) throws on an empty list, which then shows up as this thread's failure
                // text.
                for (int i = 0; i < 30; ++i)
                    wrong_folders += client.folders().at(0).name != "Urlaub";
            } catch (const std::exception& error) {
                folders_failure = error.what();
            }
        });
        slow_thread.join();
        fast_thread.join();

        QCOMPARE(text(account_failure), QString());
        QCOMPARE(text(folders_failure), QString());
        QCOMPARE(wrong_account, 0);
        QCOMPARE(wrong_folders, 0);
        // Three account requests and thirty for folders, none lost or repeated.
        QCOMPARE(server.request_count(), std::size_t(33));
        // The other thread's requests went through while the first account request was waiting
        // for its reply, each thread on a connection of its own.
        const auto requests = server.requests();
        QCOMPARE(text(requests[0].path), u"/api/account.php"_s);
        QCOMPARE(text(requests[1].path), u"/api/folders.php"_s);
        // Both threads keep their connection for all their requests: 33 requests use just two
        // connections.
        QCOMPARE(server.connection_count(), std::size_t(2));
    }

    // The connection outlives a single call, across different operations of the same client, so
    // only the first request pays for setting it up.
    void sequentialRequestsOfOneThreadShareOneConnection() {
        ScriptedServer server;
        const KorveloClient client(server.api_base(), "key");
        client.account();
        client.folders();
        client.images(7);
        QCOMPARE(server.request_count(), std::size_t(3));
        QCOMPARE(server.connection_count(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestKorveloClient)
#include "test_korvelo_client.moc"
