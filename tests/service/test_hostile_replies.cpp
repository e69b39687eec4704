/*
 * Feeds the client replies that are too deep, too large, too slow or otherwise unusable and checks
 * that each ends in a clear message within bounds of memory and time. A ScriptedServer answers a
 * given method and path with a prepared reply, and failure_of turns the client's exception into
 * text, empty when the call succeeds. The main test is a table of replies whose rows name the
 * client call to make. Further tests cover the time limits and a reply that just meets the size
 * and depth limits.
 */
#include "service/korvelo_client.h"
#include "support/failure_of.h"
#include "support/gzip_bomb.h"
#include "support/peak_memory.h"
#include "support/scripted_server.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Far above what the client needs, far below what the faults once took (gigabytes).
constexpr double MEMORY_BOUND_MIB = 64 * SANITIZER_MEMORY_FACTOR;

ScriptedServer::Reply raw(int status, std::string body,
                          std::string content_type = "application/json") {
    return ScriptedServer::text(status, std::move(body), std::move(content_type));
}

// body repeat times over, between opening and closing, never held whole.
ScriptedServer::Reply repeated(int status, std::string opening, std::string body,
                               std::size_t repeat, std::string closing,
                               std::string content_type = "application/json") {
    ScriptedServer::Reply reply = raw(status, std::move(body), std::move(content_type));
    reply.opening = std::move(opening);
    reply.repeat = repeat;
    reply.closing = std::move(closing);
    return reply;
}

// Builds the text in memory, so it is used for small blocks that the server then sends many times.
std::string repeat(const std::string& text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

// nested(3) gives "[[[]]]", valid JSON with exactly that many levels.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

QString reply_fault(const QString& fault, int status) {
    return u"Die Antwort des Servers konnte nicht gelesen werden.\nHTTP-Code: %1\nFehler: %2"_s
        .arg(status)
        .arg(fault);
}

QString too_large(int status) {
    return u"Die Antwort des Servers ist zu groß (mehr als 16 MiB).\nHTTP-Code: %1"_s.arg(status);
}

// Has to agree with method_of and call below: in all three, a name that is not listed counts as
// delete.
const char* path_of(const QString& call) {
    if (call == u"account"_s)
        return "/api/account.php";
    if (call == u"folders"_s)
        return "/api/folders.php";
    if (call == u"images"_s)
        return "/api/images.php";
    return "/api/delete.php";
}

const char* method_of(const QString& call) {
    return call == u"delete"_s ? "DELETE" : "GET";
}

// Results are dropped, since only whether the call throws matters here.
void call(const KorveloClient& client, const QString& name) {
    if (name == u"account"_s)
        client.account();
    else if (name == u"folders"_s)
        client.folders();
    else if (name == u"images"_s)
        client.images(7);
    else
        client.delete_image(31);
}

} // namespace

class TestHostileReplies : public QObject {
    Q_OBJECT

private:
    // Collected over all rows and printed at the end, to show how near the worst case comes to the
    // bound.
    double largest_growth = 0;

private Q_SLOTS:
    void initTestCase() { qputenv("no_proxy", "127.0.0.1"); }

    void cleanupTestCase() {
        qInfo("largest peak memory growth of a case: %.1f MiB", largest_growth);
    }

    void hostileReplyFailsWithItsMessageWithinMemory_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<ScriptedServer::Reply>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("whole"); // whether message is the whole text or its start

        const QString too_deep = u"Der JSON-Text ist zu tief verschachtelt (mehr als 64 Ebenen)."_s;
        QTest::newRow("array 60000 deep in a member, then another member")
            << u"account"_s
            << raw(200, R"({"user":{"username":)" + nested(60000) + R"(},"stats":{}})")
            << reply_fault(too_deep, 200) << true;
        // An error status does not bypass the depth check, and the status has to appear in the
        // message.
        QTest::newRow("status 500 with an array 2000 deep")
            << u"folders"_s << raw(500, nested(2000)) << reply_fault(too_deep, 500) << true;
        QTest::newRow("status 500 with 200 KB of nesting")
            << u"images"_s << raw(500, nested(100'000)) << reply_fault(too_deep, 500) << true;
        // One level over the limit of 64. oneReplyOfTheLimitsIsAccepted covers the other side of
        // this boundary.
        QTest::newRow("65 levels")
            << u"delete"_s << raw(200, nested(65)) << reply_fault(too_deep, 200) << true;

        // 300 blocks of 1000 zeros and a last one make 300001 numbers, above the limit of 250000.
        // The body is only about 600 KB, so the size limit cannot be what stops it.
        QTest::newRow("300000 values")
            << u"folders"_s << repeated(200, "[", repeat("0,", 1000), 300, "0]")
            << reply_fault(u"Der JSON-Text enthält zu viele Werte (mehr als 250000)."_s, 200)
            << true;
        // The largest double is about 1.8e308, so 1e400 has no finite value.
        QTest::newRow("number beyond a double")
            << u"account"_s << raw(200, R"({"stats":{"images":1e400}})")
            << reply_fault(
                   u"Der JSON-Text enthält eine Zahl außerhalb des darstellbaren Bereichs."_s, 200)
            << true;
        // A 1 followed by 100 times 100000 zeros. At about 10 MB it stays under the size limit, so
        // the length of the number is what has to be refused.
        QTest::newRow("number of ten million digits")
            << u"account"_s << repeated(200, R"({"n":1)", std::string(100'000, '0'), 100, "}")
            << reply_fault(u"Der JSON-Text enthält eine Zahl mit mehr als 1000 Zeichen."_s, 200)
            << true;

        // 2048 blocks of 1 MiB, of which the server holds just one. The client has to give up soon
        // after 16 MiB instead of collecting the rest.
        QTest::newRow("2 GB plain body")
            << u"account"_s << repeated(200, "", std::string(1 << 20, ' '), 2048, "")
            << too_large(200) << true;
        ScriptedServer::Reply bomb = raw(200, gzip_of_zeros(std::size_t(256) << 20));
        bomb.headers = {{"Content-Encoding", "gzip"}};
        // The compressed body is under 1 MiB, so a limit on the bytes received would never trip.
        // The client has to count the bytes after inflating.
        QVERIFY(bomb.body.size() < 1 << 20);
        QTest::newRow("256 KB of gzip that inflates to 256 MiB")
            << u"folders"_s << bomb << too_large(200) << true;
        // Below 16 MiB, so the body is accepted in size and fails as not being JSON. The message
        // quotes only its first 500 characters.
        QTest::newRow("15 MiB that is no JSON: the preview only")
            << u"images"_s << repeated(502, "", std::string(1 << 20, 'x'), 15, "", "text/html")
            << u"Keine JSON-Antwort erhalten.\nHTTP-Code: 502\nAntwort:\n"_s + QString(500, u'x')
            << true;
        // The message is cut at a limit, so the row gives only its start and the test checks the
        // end and the length separately.
        QTest::newRow("status 500 with a 10 MB text: cut pretty JSON")
            << u"delete"_s << repeated(500, R"({"error":")", std::string(1 << 20, 'y'), 10, R"("})")
            << u"{\n  \"error\": \"yyyy"_s << false;

        const Json refusal = {{"success", false}, {"error", "Kein Zugriff"}};
        const QString refused = u"{\n  \"success\": false,\n  \"error\": \"Kein Zugriff\"\n}"_s;
        // A reply with success false has to count as a failure on every endpoint, with the reply
        // itself as the message.
        for (const QString& endpoint : {u"account"_s, u"folders"_s, u"images"_s, u"delete"_s})
            QTest::addRow("success false from %s", qPrintable(endpoint))
                << endpoint << ScriptedServer::json(refusal) << refused << true;
    }

    void hostileReplyFailsWithItsMessageWithinMemory() {
        QFETCH(QString, call);
        QFETCH(ScriptedServer::Reply, reply);
        QFETCH(QString, message);
        QFETCH(bool, whole);
        ScriptedServer server;
        server.script(method_of(call), path_of(call), std::move(reply));
        const KorveloClient client(server.api_base(), "key");

        PeakMemory memory;
        // Reset only now, with the server and its reply already set up, so that their memory is
        // not counted as growth of the call.
        QVERIFY2(memory.restart(), "the peak memory mark cannot be reset here");
        // The leading colons are needed because the fetched variable call hides the function of
        // the same name.
        const QString failure = failure_of([&] { ::call(client, call); });
        const double growth = memory.growth_mib();
        largest_growth = std::max(largest_growth, growth);
        qInfo("peak memory growth %.1f MiB", growth);

        if (whole) {
            QCOMPARE(failure, message);
        } else {
            QVERIFY2(failure.startsWith(message), qPrintable(failure.left(200)));
            QVERIFY2(failure.endsWith(u"\n… (gekürzt)"_s), qPrintable(failure.right(200)));
            // The 64 bytes on top leave room for the line that marks the cut, which takes 15 bytes
            // in UTF-8.
            QVERIFY(failure.toUtf8().size() <= qsizetype(PRETTY_JSON_LIMIT) + 64);
        }
        QVERIFY2(growth < MEMORY_BOUND_MIB, qPrintable(u"%1 MiB"_s.arg(growth)));
        // The client is usable for the next call.
        server.script(method_of(call), path_of(call), ScriptedServer::json({{"success", true}}));
        // The same client object is used again, so a failed reply must not leave it in a state
        // that spoils the next call.
        QCOMPARE(failure_of([&] { ::call(client, call); }), QString());
    }

    void drippingReplyEndsAtTheTotalLimit_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("account") << u"account"_s;
        QTest::newRow("delete") << u"delete"_s;
    }

    void drippingReplyEndsAtTheTotalLimit() {
        QFETCH(QString, call);
        ScriptedServer server;
        // Two bytes a second would never trip the stall limit, only the total one.
        ScriptedServer::Reply drip = raw(200, R"({"success":true})" + std::string(100, ' '));
        // One byte every 500 ms: the 116 bytes would take about 58 seconds, and each gap is far
        // below the stall limit of 5 seconds.
        drip.pace = 500ms;
        server.script(method_of(call), path_of(call), drip);
        const KorveloClient client(server.api_base(), "key",
                                   {.connect = 5s, .stall = 5s, .total = 1200ms});

        QElapsedTimer timer;
        timer.start();
        const QString failure = failure_of([&] { ::call(client, call); });
        const qint64 elapsed = timer.elapsed();
        qInfo("drip ended after %lld ms: %s", elapsed, qPrintable(failure));
        QVERIFY2(failure.startsWith(u"Verbindungsfehler: "_s), qPrintable(failure));
        // The lower bound leaves 100 ms for timer inaccuracy. The upper one lies below the 5
        // second limits for connecting and stalling, so only the total limit can have ended the
        // call.
        QVERIFY(elapsed >= 1100);
        QVERIFY2(elapsed < 4000, "the total limit did not end the call");
    }

    void uploadIsNotCutOffByTheTotalLimit() {
        ScriptedServer server;
        ScriptedServer::Reply slow = raw(200, R"({"success":true})");
        slow.pace = 80ms; // about 1.3 s in all, yet moving all the time
        server.script("POST", "/api/upload.php", slow);
        // The reply takes more than twice the total limit of 500 ms, but its gaps of 80 ms stay
        // far below the stall limit. An upload is therefore bounded by stalling alone.
        const KorveloClient client(server.api_base(), "key",
                                   {.connect = 5s, .stall = 2s, .total = 500ms});
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("RIFF");
        // The client opens the file by name, so the bytes have to be on disk. Four bytes will do,
        // as the scripted server does not check the image.
        file.flush();
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(failure_of([&] { client.upload_webp(file.fileName().toStdString(), "a.webp"); }),
                 QString());
        // Confirms that the reply really ran past the total limit. A quick reply would pass the
        // check above without proving anything.
        QVERIFY(timer.elapsed() > 1000);
    }

    // The value is nested(62), 124 characters, and the text around it takes 22, which makes 146.
    // With 15 MiB of blanks and a closing part of 1 MiB less those 146 bytes, the body is exactly
    // 16 MiB.
    void oneReplyOfTheLimitsIsAccepted() {
        ScriptedServer server;
        // Two objects around it: 64 levels in all.
        const std::string deepest = nested(MAX_JSON_DEPTH - 2);
        // 16 MiB exactly, padded with blanks after the value.
        server.script("GET", "/api/account.php",
                      repeated(200, R"({"user":{"username":)" + deepest + "}}",
                               std::string(1 << 20, ' '), 15,
                               std::string((1 << 20) - deepest.size() - 22, ' ')));
        const KorveloClient client(server.api_base(), "key");
        const Account account = client.account();
        // The deepest value has to come through complete, not merely without an error.
        QCOMPARE(account.username.dump(), deepest);
    }
};

QTEST_GUILESS_MAIN(TestHostileReplies)
#include "test_hostile_replies.moc"
