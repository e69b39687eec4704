/*
 * Runs a link fetcher against servers on the loopback address and checks what failure text it
 * reports, what bytes it writes and how long it takes. The fetch helper gives the fetcher a fresh
 * file descriptor, then reads the file back, so a test can judge a failed fetch by its partial
 * output as well. Well-formed HTTP replies are scripted by path before the fetch, while replies
 * that break HTTP come from a one-shot raw socket. Expected messages are compared as literal
 * German text, so a changed wording in the fetcher has to be changed here too.
 */
#include "service/korvelo_client.h"
#include "service/link_fetcher.h"
#include "support/failure_of.h"
#include "support/gzip_bomb.h"
#include "support/scripted_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t MIB = 1 << 20;

// Outcome of one fetch. The body is filled after a failure as well, which lets tests bound how
// much was written before the fetcher gave up.
struct Fetched {
    QString failure; // empty when the fetch succeeded
    QByteArray body; // what it wrote
    qint64 milliseconds = 0;
};

Fetched fetch(const LinkFetcher& fetcher, const std::string& url, std::stop_token stop = {}) {
    const QTemporaryDir dir;
    const QString path = dir.filePath(u"body"_s);
    // O_EXCL makes the open fail if the file already exists, so the body read back later can only
    // stem from this fetch.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        qFatal("cannot make the body file");
    Fetched fetched;
    QElapsedTimer timer;
    // The clock covers the fetch alone; creating the file and reading it back stay out of the
    // measured time.
    timer.start();
    fetched.failure = failure_of([&] { fetcher.fetch(url, fd, stop); });
    fetched.milliseconds = timer.elapsed();
    ::close(fd);
    // The file is read by its path after the descriptor is closed, and must be read before dir
    // goes out of scope, since QTemporaryDir removes the directory with its contents.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        fetched.body = file.readAll();
    return fetched;
}

ScriptedServer::Reply picture(std::string bytes) {
    return ScriptedServer::text(200, std::move(bytes), "image/webp");
}

ScriptedServer::Reply redirect(std::string location) {
    ScriptedServer::Reply reply = ScriptedServer::text(302, "Weiter", "text/plain");
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

// body repeat times over, never held whole by the server.
ScriptedServer::Reply repeated(std::string body, std::size_t repeat) {
    ScriptedServer::Reply reply = picture(std::move(body));
    reply.repeat = repeat;
    return reply;
}

// Answers one request on 127.0.0.1 with bytes as they are, whatever they are: no status line, no
// headers unless the bytes hold them. Gives up after ten seconds without a request.
class RawServer {
public:
    explicit RawServer(std::string reply)
        : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // sin_port stays 0, which lets the kernel choose a free port; getsockname below writes the
        // chosen one back into address. Parallel test runs therefore do not compete for a fixed
        // port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("cannot listen on 127.0.0.1");
        port = ntohs(address.sin_port);
        // The thread starts only once the socket is listening and the port is known. A client that
        // connects before the thread reaches accept waits in the backlog instead of being refused.
        answering = std::thread([this, reply = std::move(reply)] { answer(reply); });
    }
    ~RawServer() {
        // Joining comes before the close because the thread still uses the listener. Without any
        // request the join lasts until the poll in answer times out.
        answering.join();
        ::close(listener);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

private:
    void answer(const std::string& reply) const {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1)
            return;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        std::string request;
        char buffer[1024];
        pollfd reading{connection, POLLIN, 0};
        // The request is read up to the blank line that ends its headers before the reply goes
        // out; closing a TCP socket with unread input can reset the connection and cost the client
        // the reply. The search runs over everything gathered so far, so a terminator split
        // between two reads is found. The ten seconds apply to each wait, not to the whole
        // request.
        while (request.find("\r\n\r\n") == std::string::npos && ::poll(&reading, 1, 10000) == 1) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, std::size_t(n));
        }
        // An empty reply skips the write, and the client sees a connection that closes without a
        // byte.
        if (!reply.empty() && ::write(connection, reply.data(), reply.size()) < 0)
            qWarning("the raw reply was not sent");
        ::close(connection);
    }

    int listener;
    int port = 0;
    std::thread answering;
};

// The text names 16 MiB, so it fits fetchers built with the default limits. A new default means
// changing this text, the repeat counts of 16 and 17 and the max_written bounds together.
const QString TOO_LARGE = u"Die Datei hinter dem Link ist zu groß (mehr als 16 MiB)."_s;
const QString OTHER_SCHEME = u"Der Link führt zu einer Adresse, die weder http noch https ist."_s;

} // namespace

// Fetches of public links: nothing of the user's goes with them, and a bad link ends within the
// limits.
class TestLinkFetcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test. libcurl reads no_proxy from the environment,
    // so a proxy configured on the machine does not catch the requests to loopback.
    void initTestCase() { qputenv("no_proxy", "127.0.0.1"); }

    void fetchCarriesNoCredentialOnTheClientsOwnHost() {
        ScriptedServer server;
        server.script("GET", "/i/a.webp", picture("RIFF-bytes"));
        // The client has used this thread and this host with its key just before.
        const KorveloClient client(server.api_base(), "geheimer-schluessel");
        client.account();
        const LinkFetcher fetcher;

        const Fetched fetched = fetch(fetcher, server.base_url() + "/i/a.webp");

        QCOMPARE(fetched.failure, QString());
        QCOMPARE(fetched.body, QByteArray("RIFF-bytes"));
        const auto requests = server.requests();
        // The first request is the client's own. Seeing the key there proves that it was in use on
        // this host, without which its absence from the later request would show nothing.
        QCOMPARE(requests.front().header("Authorization"),
                 std::string("Bearer geheimer-schluessel"));
        const auto& request = requests.back();
        QCOMPARE(request.method, std::string("GET"));
        QCOMPARE(request.path, std::string("/i/a.webp"));
        for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"})
            QVERIFY2(request.header(name).empty(), name);
        QCOMPARE(request.header("User-Agent"), std::string("Korvelo-Linux-GUI/0.1"));
    }

    void redirectWithinHttpIsFollowed() {
        ScriptedServer server;
        server.script("GET", "/alt.webp", redirect(server.base_url() + "/neu.webp"));
        server.script("GET", "/neu.webp", picture("neu"));
        const Fetched fetched = fetch(LinkFetcher(), server.base_url() + "/alt.webp");
        QCOMPARE(fetched.failure, QString());
        QCOMPARE(fetched.body, QByteArray("neu"));
    }

    void bodyOfExactlyTheLimitIsAccepted() {
        ScriptedServer server;
        // 16 pieces of 1 MiB make 16,777,216 bytes, exactly the limit, which must still pass. The
        // row with 17 pieces in the table below covers the other side of the boundary.
        server.script("GET", "/i/gross.webp", repeated(std::string(MIB, 'x'), 16));
        const Fetched fetched = fetch(LinkFetcher(), server.base_url() + "/i/gross.webp");
        QCOMPARE(fetched.failure, QString());
        QCOMPARE(fetched.body.size(), qsizetype(16 * MIB));
    }

    // Qt Test runs this first and then calls the test of the same name once per row. Values are
    // streamed in the order of the columns, and the column names must match those in QFETCH.
    void badLinkFailsWithItsMessage_data() {
        QTest::addColumn<ScriptedServer::Reply>("reply");
        QTest::addColumn<QString>("message");
        // An upper bound rather than an exact size: 0 means the fetch must fail before writing
        // anything, 16 MiB that it may write up to the limit first.
        QTest::addColumn<qsizetype>("max_written");

        QTest::newRow("not found") << ScriptedServer::text(404, "<h1>Nicht gefunden</h1>")
                                   << u"Der Server antwortete mit HTTP-Code 404."_s << qsizetype(0);
        QTest::newRow("server error")
            << ScriptedServer::text(503, "") << u"Der Server antwortete mit HTTP-Code 503."_s
            << qsizetype(0);
        QTest::newRow("declared beyond the limit")
            << repeated(std::string(MIB, 'x'), 17) << TOO_LARGE << qsizetype(0);
        ScriptedServer::Reply endless = repeated(std::string(MIB, 'x'), 4096);
        QTest::newRow("4 GiB") << endless << TOO_LARGE << qsizetype(16 * MIB);
        // The compressed body is under 1 MiB and unpacks to 268,435,456 bytes, so only a limit
        // that counts decoded bytes can produce the expected message.
        ScriptedServer::Reply bomb = picture(gzip_of_zeros(std::size_t(256) << 20));
        bomb.headers = {{"Content-Encoding", "gzip"}};
        QVERIFY(bomb.body.size() < qsizetype(MIB));
        QTest::newRow("gzip of 256 MiB in 256 KiB") << bomb << TOO_LARGE << qsizetype(16 * MIB);
        QTest::newRow("redirect to ftp")
            << redirect("ftp://127.0.0.1/a.webp") << OTHER_SCHEME << qsizetype(0);
        QTest::newRow("redirect to a local file")
            << redirect("file:///etc/passwd") << OTHER_SCHEME << qsizetype(0);
    }

    void badLinkFailsWithItsMessage() {
        QFETCH(ScriptedServer::Reply, reply);
        QFETCH(QString, message);
        QFETCH(qsizetype, max_written);
        ScriptedServer server;
        server.script("GET", "/i/a.webp", reply);
        const LinkFetcher fetcher;

        const Fetched fetched = fetch(fetcher, server.base_url() + "/i/a.webp");

        QCOMPARE(fetched.failure, message);
        QVERIFY2(fetched.body.size() <= max_written,
                 qPrintable(QString::number(fetched.body.size())));
        // The thread's handle is fine for the next fetch.
        server.script("GET", "/i/a.webp", picture("danach"));
        QCOMPARE(fetch(fetcher, server.base_url() + "/i/a.webp").body, QByteArray("danach"));
    }

    void replyWithoutStatusLineIsNamedForWhatItIs_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message"); // how the failure begins
        const QString http09 =
            u"Der Server antwortete ohne HTTP-Kopf (HTTP/0.9); eine solche Antwort wird nicht "
            u"angenommen."_s;
        QTest::newRow("an image's bytes")
            << QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00") << http09;
        QTest::newRow("a page") << QByteArray("<html><body>Hallo</body></html>\n") << http09;
        // Only the prefix is given for this row, and the test compares with startsWith, so the
        // detail after it may vary.
        QTest::newRow("nothing at all") << QByteArray() << u"Verbindungsfehler: "_s;
    }

    void replyWithoutStatusLineIsNamedForWhatItIs() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        const RawServer server(reply.toStdString());

        const Fetched fetched = fetch(LinkFetcher(), server.url("/i/a.gif"));

        QVERIFY2(fetched.failure.startsWith(message), qPrintable(fetched.failure));
        QCOMPARE(fetched.body, QByteArray());
    }

    void linkOfAnotherSchemeIsNeverFetched_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("ftp") << u"ftp://127.0.0.1/a.webp"_s;
        QTest::newRow("file") << u"file:///etc/passwd"_s;
        // libcurl by default guesses a protocol for a URL without a scheme; this row demands a
        // refusal instead.
        QTest::newRow("no scheme") << u"127.0.0.1/a.webp"_s;
    }

    void linkOfAnotherSchemeIsNeverFetched() {
        QFETCH(QString, link);
        QCOMPARE(fetch(LinkFetcher(), link.toStdString()).failure, OTHER_SCHEME);
    }

    void nothingListeningFailsAtOnce() {
        ScriptedServer server;
        // The address is taken while the server still runs, so it names a port that was really in
        // use until stop.
        const std::string url = server.base_url() + "/i/a.webp";
        server.stop();
        const Fetched fetched = fetch(LinkFetcher(), url);
        QVERIFY2(fetched.failure.startsWith(u"Verbindungsfehler: "_s), qPrintable(fetched.failure));
        QVERIFY(fetched.milliseconds < 5000);
    }

    void stalledBodyEndsAtTheStallLimit() {
        ScriptedServer server;
        ScriptedServer::Reply stalled = picture(std::string(1000, 'x'));
        stalled.stall = true;
        server.script("GET", "/i/a.webp", stalled);
        const LinkFetcher fetcher(
            {.max_bytes = 16 * MIB, .connect = 5s, .stall = 1s, .total = 60s});

        const Fetched fetched = fetch(fetcher, server.base_url() + "/i/a.webp");

        qInfo("stall ended after %lld ms: %s", fetched.milliseconds, qPrintable(fetched.failure));
        QVERIFY2(fetched.failure.startsWith(u"Verbindungsfehler: "_s), qPrintable(fetched.failure));
        QVERIFY(fetched.milliseconds >= 900);
        // libcurl averages the speed over a few seconds: a stall after a burst counts late.
        QVERIFY2(fetched.milliseconds < 10000, "the stall limit did not end the fetch");
    }

    void drippingBodyEndsAtTheTotalLimit() {
        ScriptedServer server;
        ScriptedServer::Reply drip = picture(std::string(100, 'x'));
        drip.pace = 300ms; // over a byte a second: no stall
        server.script("GET", "/i/a.webp", drip);
        const LinkFetcher fetcher(
            {.max_bytes = 16 * MIB, .connect = 5s, .stall = 5s, .total = 1200ms});

        const Fetched fetched = fetch(fetcher, server.base_url() + "/i/a.webp");

        qInfo("drip ended after %lld ms: %s", fetched.milliseconds, qPrintable(fetched.failure));
        QVERIFY2(fetched.failure.startsWith(u"Verbindungsfehler: "_s), qPrintable(fetched.failure));
        QVERIFY(fetched.milliseconds >= 1100);
        QVERIFY2(fetched.milliseconds < 4000, "the total limit did not end the fetch");
    }

    void stopEndsTheFetchAtOnce() {
        ScriptedServer server;
        ScriptedServer::Reply stalled = picture(std::string(1000, 'x'));
        stalled.stall = true;
        server.script("GET", "/i/a.webp", stalled);
        const LinkFetcher fetcher;
        std::stop_source stop;
        Fetched fetched;
        // The fetch blocks its caller, so it runs on a second thread while this one requests the
        // stop. The worker writes fetched, which may be read here only after the join.
        std::thread worker(
            [&] { fetched = fetch(fetcher, server.base_url() + "/i/a.webp", stop.get_token()); });
        // Waiting for the request to arrive makes the stop hit a transfer under way, not a fetch
        // that has yet to connect.
        QVERIFY(server.wait_for_requests(1));
        QElapsedTimer timer;
        timer.start();
        stop.request_stop();
        worker.join();
        qInfo("stopped after %lld ms", timer.elapsed());
        QCOMPARE(fetched.failure, u"Der Abruf wurde abgebrochen."_s);
        QVERIFY(timer.elapsed() < 3000);
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include after
// it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLinkFetcher)
#include "test_link_fetcher.moc"
