/*
 * Runs ThumbnailLoader, and in some tests make_thumbnails directly, against a scripted local HTTP
 * server, and checks the pictures, the failure texts, the requests the server saw and the files
 * left on disk. Most tests script the replies, attach spies, load links and then wait in the event
 * loop until finished has arrived. Where the behaviour of the helper process matters, a shell
 * script takes its place through set_converter_path; that setting outlives the test that made it,
 * so those tests put the built helper back. A private temporary folder surrounds each test and
 * must hold no leftover folders when it ends.
 */
#include "conversion/helper_contract.h"
#include "conversion/thumbnail_pixels.h"
#include "helper/helper_program.h"
#include "support/conversion_fixture.h"
#include "support/gzip_bomb.h"
#include "support/helper_processes.h"
#include "support/private_temp_dir.h"
#include "support/scripted_server.h"
#include "thumbnails/thumbnail_cache.h"
#include "thumbnails/thumbnail_loader.h"
#include "thumbnails/thumbnail_maker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sched.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace fixture;

namespace {

constexpr std::size_t MIB = 1 << 20;

// The conversion to std::string goes by length, so the zero bytes inside an encoded picture are
// kept. WebP is the default type; tests that serve another format name its type.
ScriptedServer::Reply served(const QByteArray& bytes, std::string content_type = "image/webp") {
    return ScriptedServer::text(200, bytes.toStdString(), std::move(content_type));
}

// The text is no picture, which does not matter: a fetch of this reply ends through a time limit
// or a cancel, not through its content.
ScriptedServer::Reply stalled() {
    ScriptedServer::Reply reply = ScriptedServer::text(200, std::string(1000, 'x'), "image/webp");
    reply.stall = true;
    return reply;
}

// Short limits, so that a bad link ends quickly; pictures of 128 pixels, which the sizes below
// are of.
ThumbnailSettings quick_settings(const QString& cache_dir) {
    ThumbnailSettings settings;
    settings.cache_dir = cache_dir;
    settings.size = 128;
    // These limits set the expectations further down: 16 MiB is the number quoted in the "zu groß"
    // messages, and three seconds in total is what lets the slow replies fail well inside the 15
    // seconds a test waits.
    settings.fetch = {.max_bytes = 16 * MIB, .connect = 2s, .stall = 1s, .total = 3s};
    return settings;
}

// The arguments of one finished signal. Both counts start at -1, so a signal that never came
// cannot pass for a load with 0 failures.
struct Finished {
    int failed = -1;
    int total = -1;
    QString first_failure;
};

// Reads the newest signal only. A test that compares two loads must copy the first result before
// it starts the second, as failedLinkIsAnsweredFromMemoryWithoutAFetch does.
Finished finished_of(const QSignalSpy& spy) {
    if (spy.isEmpty())
        return {};
    const QList<QVariant> arguments = spy.last();
    return {arguments[0].toInt(), arguments[1].toInt(), arguments[2].toString()};
}

// Finds a picture by the index in its signal, because parallel workers may finish in another order
// than the links were given. The first match wins: once a second load counts from 0 again, this
// still returns the picture of the earlier load. Without a match the image is null and its size of
// 0 x 0 fails the comparison.
QImage picture_of(const QSignalSpy& spy, int index) {
    for (const QList<QVariant>& arguments : spy)
        if (arguments[0].toInt() == index)
            return arguments[1].value<QImage>();
    return {};
}

} // namespace

// The pictures of listed images on worker threads: made by the helper, kept, and cancelled.
class TestThumbnailLoader : public QObject {
    Q_OBJECT

private:
    // Made anew for each test and each data row, so that leftovers of one cannot be blamed on the
    // next.
    std::unique_ptr<PrivateTempDir> temp;

    QString link(const ScriptedServer& server, const char* path) const {
        return QString::fromStdString(server.base_url()) + QString::fromUtf8(path);
    }

private Q_SLOTS:
    // A proxy set in the environment would otherwise be asked for the addresses of the local
    // server, and the scripted replies would not be reached.
    void initTestCase() { qputenv("no_proxy", "127.0.0.1"); }
    // Every test sees the temporary folders its pictures make, and only those.
    void init() { temp = std::make_unique<PrivateTempDir>(); }
    // Runs after the test function has returned, when its loader and other locals are already
    // destroyed, so a folder still listed here was left behind. If the comparison fails, it
    // returns before the reset, and the next init replaces the old object.
    void cleanup() {
        QCOMPARE(temp->dirs(), QStringList());
        temp.reset();
    }

    // Covers three formats and three shapes at once: a picture wider than the limit, one taller
    // than it and one that fits already. The links go out as one load, so the index in
    // picture_ready is the place in this list.
    void everyFormatBecomesAPictureOfTheAskedSizeAndIsKept() {
        ScriptedServer server;
        server.script(
            "GET", "/i/quer.jpg",
            served(encoded(halves(300, 200, Qt::darkGreen, Qt::yellow), ".jpg"), "image/jpeg"));
        server.script("GET", "/i/hoch.png",
                      served(encoded(halves(100, 300, Qt::red, Qt::blue), ".png"), "image/png"));
        server.script("GET", "/i/klein.webp",
                      served(encoded(filled(50, 40, QColor(40, 90, 160)), ".webp")));
        const QTemporaryDir cache;
        ThumbnailLoader loader(quick_settings(cache.path()));
        QSignalSpy pictures(&loader, &ThumbnailLoader::picture_ready);
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);

        loader.load({link(server, "/i/quer.jpg"), link(server, "/i/hoch.png"),
                     link(server, "/i/klein.webp")});

        // QTRY runs the event loop while it waits, which lets signals from the worker threads
        // arrive. The 20 seconds leave room for three fetches and the helper; tests that expect
        // neither use the shorter default wait.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished_of(finished).failed, 0);
        QCOMPARE(finished_of(finished).total, 3);
        QCOMPARE(pictures.size(), 3);
        const QImage landscape = picture_of(pictures, 0);
        // The longer side becomes 128 and the other follows: 200 * 128 / 300 is 85.3, so 85. For
        // the upright picture 100 * 128 / 300 is 42.7, which gives the 43 expected below.
        QCOMPARE(landscape.size(), QSize(128, 85));
        QCOMPARE(landscape.format(), QImage::Format_RGBA8888);
        // Points near the left and right edge at half height show that the picture was neither
        // mirrored nor cut. The tolerance of 12 allows for the losses of JPEG and of scaling.
        QVERIFY(close_to(landscape.pixelColor(2, 42), QColor(Qt::darkGreen), 12));
        QVERIFY(close_to(landscape.pixelColor(125, 42), QColor(Qt::yellow), 12));
        QCOMPARE(picture_of(pictures, 1).size(), QSize(43, 128));
        QVERIFY(close_to(picture_of(pictures, 1).pixelColor(20, 2), QColor(Qt::red), 12));
        // Smaller than asked: kept as it is.
        QCOMPARE(picture_of(pictures, 2).size(), QSize(50, 40));
        QVERIFY(close_to(picture_of(pictures, 2).pixelColor(25, 20), QColor(40, 90, 160), 12));
        // One file in the cache for each of the three links, including the picture that was not
        // scaled.
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files).size(), 3);
    }

    // Two loaders share one cache folder. The first is destroyed before the second begins, so the
    // second can know the picture only from disk and not from anything the first held in memory.
    void keptPicturesAreShownWithoutAFetch() {
        ScriptedServer server;
        server.script("GET", "/i/a.webp", served(encoded(filled(64, 32, Qt::red), ".webp")));
        const QTemporaryDir cache;
        const QStringList links{link(server, "/i/a.webp")};
        {
            ThumbnailLoader first(quick_settings(cache.path()));
            QSignalSpy finished(&first, &ThumbnailLoader::finished);
            first.load(links);
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        }
        // Drops the request of the first loader, so that the count at the end belongs to the
        // second alone.
        server.clear_requests();

        ThumbnailLoader second(quick_settings(cache.path()));
        QSignalSpy pictures(&second, &ThumbnailLoader::picture_ready);
        QSignalSpy finished(&second, &ThumbnailLoader::finished);
        second.load(links);
        QTRY_COMPARE(finished.size(), 1);

        QCOMPARE(pictures.size(), 1);
        QCOMPARE(picture_of(pictures, 0).size(), QSize(64, 32));
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    // A kept file that cannot be read must count as absent: the link is fetched once, the picture
    // is shown, and the bad file is replaced instead of being met again at the next load.
    void damagedKeptPictureIsMadeAnew() {
        ScriptedServer server;
        server.script("GET", "/i/a.webp", served(encoded(filled(64, 32, Qt::red), ".webp")));
        const QTemporaryDir cache;
        // The entry begins with the right mark and goes wrong only after it, so a check of the
        // first eight bytes alone would accept it.
        ThumbnailCache(cache.path(), 1 << 20).store(link(server, "/i/a.webp"), "KVTHUMB1 kaputt");
        ThumbnailLoader loader(quick_settings(cache.path()));
        QSignalSpy pictures(&loader, &ThumbnailLoader::picture_ready);
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);

        loader.load({link(server, "/i/a.webp")});

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(picture_of(pictures, 0).size(), QSize(64, 32));
        QCOMPARE(server.request_count(), std::size_t(1));
        // Byte 0x40 is 64, the width of the new picture, and it stands directly after the mark.
        // The damaged entry had a space there, so this tells the two apart.
        QVERIFY(ThumbnailCache(cache.path(), 1 << 20)
                    .find(link(server, "/i/a.webp"), helper::MAX_THUMBNAIL_BYTES)
                    ->starts_with("KVTHUMB1\x40"));
    }

    void forgottenPictureIsFetchedAgain() {
        ScriptedServer server;
        server.script("GET", "/i/a.webp", served(encoded(filled(8, 8, Qt::red), ".webp")));
        const QTemporaryDir cache;
        ThumbnailLoader loader(quick_settings(cache.path()));
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);
        loader.load({link(server, "/i/a.webp")});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);

        loader.forget(link(server, "/i/a.webp"));

        // Compared at once, without waiting: forget must have removed the file by the time it
        // returns. Otherwise the load below could still find the old picture and send no second
        // request.
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files), QStringList());
        loader.load({link(server, "/i/a.webp")});
        // The spy keeps counting across loads, so the end of the second one is a size of 2.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(server.requests_to("/i/a.webp").size(), std::size_t(2));
    }

    // Each row gives a reply, the path to ask for and the start of the expected message. A %1 in
    // the message stands for the full link, which is known only once the server of the row is
    // running.
    void badLinkEndsWithoutPictureWithinItsLimit_data() {
        QTest::addColumn<ScriptedServer::Reply>("reply");
        QTest::addColumn<QString>("path"); // what the link asks for; "" for no link at all
        QTest::addColumn<QString>("failure");

        const auto row = [](const char* name, ScriptedServer::Reply reply, const QString& failure,
                            const QString& path = u"/i/a.webp"_s) {
            QTest::newRow(name) << std::move(reply) << path << failure;
        };
        row("a web page", ScriptedServer::text(200, "<html><body>Hallo</body></html>"),
            u"Das Dateiformat wird nicht unterstützt: %1"_s);
        row("not found", ScriptedServer::text(404, "nein"),
            u"Der Server antwortete mit HTTP-Code 404."_s);
        // One MiB sent 1024 times makes 1 GiB without the test holding that much. The fetch has to
        // stop at 16 MiB while the body is still coming, not measure it afterwards.
        ScriptedServer::Reply huge = ScriptedServer::text(200, std::string(MIB, 'x'));
        huge.repeat = 1024;
        row("1 GiB", huge, u"Die Datei hinter dem Link ist zu groß (mehr als 16 MiB)."_s);
        // 64 MiB of zeros shrink to a small body, so a limit on the bytes received would let it
        // pass. The message is expected because the 16 MiB count for the unpacked bytes.
        ScriptedServer::Reply bomb =
            ScriptedServer::text(200, gzip_of_zeros(std::size_t(64) << 20));
        bomb.headers = {{"Content-Encoding", "gzip"}};
        row("gzip bomb", bomb, u"Die Datei hinter dem Link ist zu groß (mehr als 16 MiB)."_s);
        // The first address is plain http and acceptable; only the target of the redirect is not.
        // The rule about schemes therefore has to hold for redirects as well as for the link
        // itself.
        ScriptedServer::Reply ftp = ScriptedServer::text(302, "Weiter", "text/plain");
        ftp.headers = {{"Location", "ftp://127.0.0.1/a.webp"}};
        row("redirect to ftp", ftp,
            u"Der Link führt zu einer Adresse, die weder http noch https ist."_s);
        row("stalled", stalled(), u"Verbindungsfehler: "_s);
        // A pace of 250 ms is shorter than the stall limit of one second, so this row leans on the
        // limit of three seconds for the whole fetch.
        ScriptedServer::Reply drip = ScriptedServer::text(200, std::string(200, 'x'));
        drip.pace = 250ms;
        row("dripping", drip, u"Verbindungsfehler: "_s);
        // The beginning of the file still shows a JPEG, so the format is recognised and the
        // failure comes from reading it. That is why the message differs from the one for a web
        // page.
        QByteArray cut = encoded(fixture::photo(400, 300), ".jpg");
        cut.truncate(cut.size() / 2);
        row("half a JPEG", served(cut, "image/jpeg"),
            u"Das Bild konnte nicht gelesen werden: %1"_s);
        // 40000 x 40000 is 1.6 billion pixels. Both sides appear in the message, so the size must
        // have been read from the file before the picture was refused.
        row("PNG of 40000 x 40000 pixels",
            served(png_header(40000, 40000, 8, 6, false), "image/png"),
            u"Das Bild ist zu groß: 40000 × 40000 Pixel."_s);
        row("no link", ScriptedServer::text(200, ""),
            u"Das Bild hat keinen Link mit http:// oder https://."_s, QString());
    }

    void badLinkEndsWithoutPictureWithinItsLimit() {
        QFETCH(ScriptedServer::Reply, reply);
        QFETCH(QString, path);
        QFETCH(QString, failure);
        ScriptedServer server;
        server.script("GET", "/i/a.webp", reply);
        const QTemporaryDir cache;
        ThumbnailLoader loader(quick_settings(cache.path()));
        QSignalSpy pictures(&loader, &ThumbnailLoader::picture_ready);
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);
        // A row without a path passes an empty link. It still takes its place in the list, so the
        // load reports one failure out of one instead of ending with a total of 0.
        const QString url = path.isEmpty() ? QString() : link(server, path.toUtf8().constData());
        QElapsedTimer timer;
        timer.start();

        loader.load({url});

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        qInfo("ended after %lld ms: %s", timer.elapsed(),
              qPrintable(finished_of(finished).first_failure));
        QCOMPARE(pictures.size(), 0);
        QCOMPARE(finished_of(finished).failed, 1);
        QCOMPARE(finished_of(finished).total, 1);
        // The helper names the link, not the file it was fetched into.
        const QString expected = failure.contains(u"%1"_s) ? failure.arg(url) : failure;
        // Only the start is compared, because several messages go on with details that the rows
        // leave open, such as the cause of a connection error.
        QVERIFY2(finished_of(finished).first_failure.startsWith(expected),
                 qPrintable(finished_of(finished).first_failure));
        // A failure must not leave a file in the cache, where a later start would find it in place
        // of a picture.
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files), QStringList());
    }

    // Starts five fetches that would hang for a minute, replaces them with a single good link and
    // expects that one to end soon. The cancelled load sends no finished of its own, which is why
    // the spy must hold exactly one signal with a total of 1.
    void newLoadCancelsThePreviousAtOnce() {
        ScriptedServer server;
        for (const char* path : {"/i/1.webp", "/i/2.webp", "/i/3.webp", "/i/4.webp", "/i/5.webp"})
            server.script("GET", path, stalled());
        server.script("GET", "/i/gut.webp", served(encoded(filled(16, 16, Qt::red), ".webp")));
        const QTemporaryDir cache;
        ThumbnailSettings settings = quick_settings(cache.path());
        // With the short limits of quick_settings the stalled fetches would end by themselves
        // after a second, and the test would pass without any cancelling.
        settings.fetch.stall = 60s;
        settings.fetch.total = 60s;
        ThumbnailLoader loader(settings);
        QSignalSpy pictures(&loader, &ThumbnailLoader::picture_ready);
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);
        loader.load({link(server, "/i/1.webp"), link(server, "/i/2.webp"),
                     link(server, "/i/3.webp"), link(server, "/i/4.webp"),
                     link(server, "/i/5.webp")});
        // Three at a time: the other two wait.
        QVERIFY(server.wait_for_requests(3));
        QElapsedTimer timer;
        timer.start();

        loader.load({link(server, "/i/gut.webp")});

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        qInfo("the new load ended after %lld ms", timer.elapsed());
        // Far below the 60 seconds of the limits, so the new link cannot have waited for the old
        // fetches to run out.
        QVERIFY(timer.elapsed() < 8000);
        QCOMPARE(finished_of(finished).total, 1);
        QCOMPARE(finished_of(finished).failed, 0);
        QCOMPARE(pictures.size(), 1);
        // The index belongs to the new list, in which the good link is the first.
        QCOMPARE(pictures.first()[0].toInt(), 0);
        // The two that waited were never begun.
        QCOMPARE(server.request_count(), std::size_t(4));
        for (const char* path : {"/i/4.webp", "/i/5.webp"})
            QVERIFY(server.requests_to(path).empty());
    }

    // Links appended during a load join it: they continue its numbering and its total, and there
    // is one finished for all of them. Appended after the end, they continue the numbering but get
    // totals of their own.
    void appendedPicturesFollowTheEarlierOnesWithoutEndingThem() {
        ScriptedServer server;
        ScriptedServer::Reply slow = served(encoded(filled(16, 16, Qt::red), ".webp"));
        // The delay keeps the first load running until append has been called. Had it ended
        // before, there would be two signals instead of one with a total of 3.
        slow.delay = 500ms;
        server.script("GET", "/i/langsam.webp", slow);
        // The widths 16, 24 and 32 differ so that a picture reported under the wrong index is
        // noticed.
        server.script("GET", "/i/b.webp", served(encoded(filled(24, 16, Qt::green), ".webp")));
        server.script("GET", "/i/c.webp", served(encoded(filled(32, 16, Qt::blue), ".webp")));
        const QTemporaryDir cache;
        ThumbnailLoader loader(quick_settings(cache.path()));
        QSignalSpy pictures(&loader, &ThumbnailLoader::picture_ready);
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);
        loader.load({link(server, "/i/langsam.webp")});
        QVERIFY(server.wait_for_requests(1));

        loader.append({link(server, "/i/b.webp"), link(server, "/i/c.webp")});

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished_of(finished).total, 3);
        QCOMPARE(finished_of(finished).failed, 0);
        QCOMPARE(pictures.size(), 3);
        QCOMPARE(picture_of(pictures, 0).size(), QSize(16, 16));
        QCOMPARE(picture_of(pictures, 1).size(), QSize(24, 16));
        QCOMPARE(picture_of(pictures, 2).size(), QSize(32, 16));
        QCOMPARE(server.requests_to("/i/langsam.webp").size(), std::size_t(1));

        // After the end of the load, the next links are reported on their own.
        loader.append({link(server, "/i/fehlt.webp"), link(server, "/i/b.webp")});
        // The two links take the indexes 3 and 4. The server has no reply scripted for the first,
        // which fails; the second comes as index 4, so there are four pictures and the total is 2.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(finished_of(finished).total, 2);
        QCOMPARE(finished_of(finished).failed, 1);
        QCOMPARE(pictures.size(), 4);
        QCOMPARE(pictures.last()[0].toInt(), 4);
        // A new load starts counting from the first link again.
        loader.load({link(server, "/i/c.webp")});
        QTRY_COMPARE(finished.size(), 3);
        QCOMPARE(pictures.last()[0].toInt(), 0);
    }

    void runThatEndsEarlyBlamesItsPictureAndMakesTheRestAnew() {
        // A stand-in for the helper: a picture of one pixel for every pair, until a file that
        // reads "absturz", where it is killed. Each run notes its number of pairs.
        ConversionFixture fx;
        const QString runs = fx.path(u"runs"_s);
        // The script drops three leading arguments and then works through pairs of source and
        // target file. Raw strings pass the backslashes on unchanged, and the shell's printf turns
        // the octal escapes into the bytes of the picture. The count is written before the loop,
        // so a run that is killed has noted its pairs as well.
        const QString helper = fx.script(u"helfer.sh"_s, R"sh(shift 3
echo $(($# / 2)) >> ')sh" + QFile::encodeName(runs) + R"sh('
while [ $# -ge 2 ]; do
    [ "$(cat "$1")" = absturz ] && kill -KILL $$
    printf 'KVTHUMB1\001\000\000\000\001\000\000\000\377\000\000\377' > "$2"
    shift 2
done)sh");
        set_converter_path(native(helper));
        ScriptedServer server;
        for (const char* name : {"/eins", "/zwei", "/drei"})
            server.script(
                "GET", name,
                ScriptedServer::text(200, name == std::string("/zwei") ? "absturz" : "gut"));
        const LinkFetcher fetcher;
        std::vector<std::unique_ptr<FetchedImage>> fetched;
        // Plain pointers into the objects that fetched owns. Each object is allocated by itself,
        // so the pointers stay valid while the vector grows, and fetched has to outlive the call
        // to make_thumbnails.
        std::vector<const FetchedImage*> images;
        for (const char* name : {"/eins", "/zwei", "/drei"}) {
            fetched.push_back(std::make_unique<FetchedImage>(fetcher, server.base_url() + name,
                                                             std::stop_token()));
            images.push_back(fetched.back().get());
        }

        const std::vector<ThumbnailResult> results = make_thumbnails(images, 128);
        // Put back before the first comparison, since a failing QCOMPARE returns from the test and
        // would leave the script in place for the tests that follow.
        set_converter_path(KORVELO_CONVERT);

        QCOMPARE(results.size(), std::size_t(3));
        for (const std::size_t made : {0, 2}) {
            QVERIFY(parse_thumbnail(results[made].picture, 128));
            QCOMPARE(results[made].failure, std::string());
        }
        // Only the image being worked on at the kill is blamed. Its message names signal 9, which
        // is SIGKILL.
        QCOMPARE(results[1].picture, std::string());
        QCOMPARE(results[1].failure,
                 std::string("Die Bildumwandlung wurde von außen beendet (Signal 9)."));
        // The first run got three pairs, finished the first and died at the second. The second run
        // got just the one image after it, so neither the finished nor the fatal one was tried
        // again.
        QCOMPARE(read_bytes(runs), QByteArray("3\n1\n"));
    }

    // forget arrives while the fetch is under way, when there is no file to delete yet. The load
    // still ends normally, but its result must not be written, or the picture of a deleted image
    // would come back.
    void imageForgottenWhileItsPictureIsMadeIsNotKept() {
        ScriptedServer server;
        ScriptedServer::Reply slow = served(encoded(filled(16, 16, Qt::red), ".webp"));
        // Leaves half a second between the arrival of the request and its answer, in which forget
        // is called.
        slow.delay = 500ms;
        server.script("GET", "/i/a.webp", slow);
        const QTemporaryDir cache;
        ThumbnailLoader loader(quick_settings(cache.path()));
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);
        loader.load({link(server, "/i/a.webp")});
        QVERIFY(server.wait_for_requests(1));

        // Deleted while its body is on the way.
        loader.forget(link(server, "/i/a.webp"));

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files), QStringList());
        // A load begun afterwards keeps what it makes again.
        loader.load({link(server, "/i/a.webp")});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files).size(), 1);
    }

    // A failure is remembered by the loader itself, a picture by the cache on disk. The second
    // load of the same two links therefore reports the same result, message included, without one
    // request.
    void failedLinkIsAnsweredFromMemoryWithoutAFetch() {
        ScriptedServer server;
        server.script("GET", "/i/seite", ScriptedServer::text(200, "<html>Kein Bild</html>"));
        server.script("GET", "/i/gut.webp", served(encoded(filled(16, 16, Qt::red), ".webp")));
        const QTemporaryDir cache;
        ThumbnailLoader loader(quick_settings(cache.path()));
        QSignalSpy pictures(&loader, &ThumbnailLoader::picture_ready);
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);
        const QStringList links{link(server, "/i/seite"), link(server, "/i/gut.webp")};
        loader.load(links);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // Copied now, because finished_of will return the signal of the second load from then on.
        const Finished first = finished_of(finished);
        QCOMPARE(first.failed, 1);
        server.clear_requests();

        loader.load(links);

        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished_of(finished).failed, 1);
        QCOMPARE(finished_of(finished).total, 2);
        QCOMPARE(finished_of(finished).first_failure, first.first_failure);
        // The good link is reported once in each load; the failed one in neither.
        QCOMPARE(pictures.size(), 2);
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    void linkThatFailedBeforeIsTriedAgainAfterTheOthers() {
        ScriptedServer server;
        server.script("GET", "/i/fehlt", ScriptedServer::text(404, "nein"));
        for (const char* path : {"/i/1.webp", "/i/2.webp", "/i/3.webp"})
            server.script("GET", path, served(encoded(filled(16, 16, Qt::red), ".webp")));
        const QTemporaryDir cache;
        ThumbnailSettings settings = quick_settings(cache.path());
        // With no waiting time, the failure may be tried again in the very next load instead of
        // being answered from memory.
        settings.retry_failed_after = 0ms;
        // With one worker the requests go out one after another, so their order at the server is
        // the order in which the loader took the links.
        settings.parallel = 1;
        ThumbnailLoader loader(settings);
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);
        loader.load({link(server, "/i/fehlt")});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        server.clear_requests();

        loader.load({link(server, "/i/fehlt"), link(server, "/i/1.webp"), link(server, "/i/2.webp"),
                     link(server, "/i/3.webp")});

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(finished_of(finished).failed, 1);
        QCOMPARE(finished_of(finished).first_failure,
                 u"Der Server antwortete mit HTTP-Code 404."_s);
        QStringList order;
        for (const auto& request : server.requests())
            order << QString::fromStdString(request.path);
        // The link that failed before stands first in the list but is asked for last, so that it
        // does not hold up links that may well succeed.
        QCOMPARE(order,
                 (QStringList{u"/i/1.webp"_s, u"/i/2.webp"_s, u"/i/3.webp"_s, u"/i/fehlt"_s}));
    }

    void fetchedBodiesOnDiskStayWithinFourOfTheLargest() {
        // A slow stand-in for the helper, which notes the bytes of the fetched files that lie in
        // the temporary folder whenever it starts.
        ConversionFixture fx;
        const QString runs = fx.path(u"runs"_s);
        // The pause of 0.3 seconds gives the fetching workers time to run ahead of the helper.
        // Without a bound, the bodies would then pile up in the temporary folder and the next
        // start would count them.
        set_converter_path(native(fx.script(u"langsam.sh"_s, R"sh(shift 3
cat "$TMPDIR"/korvelo_gui_thumbnail_*/link | wc -c >> ')sh" + QFile::encodeName(runs) +
                                                                 R"sh('
sleep 0.3
while [ $# -ge 2 ]; do
    printf 'KVTHUMB1\001\000\000\000\001\000\000\000\377\000\000\377' > "$2"
    shift 2
done)sh")));
        // Declared before the loader and so run after its destruction: no worker of this loader is
        // handed the built helper halfway through.
        const auto restore = qScopeGuard([] { set_converter_path(KORVELO_CONVERT); });
        ScriptedServer server;
        QStringList links;
        for (int i = 0; i < 15; ++i) {
            const std::string path = "/i/" + std::to_string(i);
            // The bodies are no pictures, but the script does not look at them; just their 3000
            // bytes matter.
            server.script("GET", path, ScriptedServer::text(200, std::string(3000, 'x')));
            links << link(server, path.c_str());
        }
        const QTemporaryDir cache;
        ThumbnailSettings settings = quick_settings(cache.path());
        // Bodies near the limit, as 16 MiB ones would be near the default one.
        settings.fetch.max_bytes = 4000;
        ThumbnailLoader loader(settings);
        QSignalSpy pictures(&loader, &ThumbnailLoader::picture_ready);
        QSignalSpy finished(&loader, &ThumbnailLoader::finished);

        loader.load(links);

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished_of(finished).failed, 0);
        QCOMPARE(pictures.size(), 15);
        const QList<QByteArray> bytes = read_bytes(runs).trimmed().split('\n');
        qInfo("bytes fetched at each start of the helper: %s", bytes.join(' ').constData());
        // A single start would mean that the links went to the helper as one batch, and there
        // would be nothing to compare over time.
        QVERIFY(bytes.size() > 1);
        // The bound is 4 * 4000 = 16000 bytes. Five bodies of 3000 make 15000 and fit, six make
        // 18000 and do not, and all fifteen together would be 45000.
        for (const QByteArray& held : bytes)
            QVERIFY2(held.trimmed().toInt() <= 4 * 4000, held.constData());
    }

    void destroyingTheLoaderWaitsForAWorkerThatIsHeldUpNoLongerThanItsBound() {
        // A stand-in for the helper that leaves a process behind which keeps the helper's
        // standard error open: the worker that ran it waits for its end long after the kill.
        ConversionFixture fx;
        const QString pid_file = fx.path(u"bleibt.pid"_s);
        // The first sleep runs in the background and inherits standard error. The exec turns the
        // script itself into the second sleep, so killing the helper ends that one and leaves the
        // first alive with the stream open.
        set_converter_path(native(fx.script(u"bleibt.sh"_s, "sleep 60 &\necho $! > '" +
                                                                QFile::encodeName(pid_file) +
                                                                "'\nexec sleep 60")));
        const auto restore = qScopeGuard([] { set_converter_path(KORVELO_CONVERT); });
        pid_t left = 0;
        // Ends the process left behind when a check fails early. It captures left by reference,
        // since the number is known only later; while it is 0 nothing is killed, as 0 would
        // address the whole process group.
        const auto end_left = qScopeGuard([&] {
            if (left > 0)
                ::kill(left, SIGKILL);
        });
        ScriptedServer server;
        server.script("GET", "/i/a.webp", served(encoded(filled(16, 16, Qt::red), ".webp")));
        const QTemporaryDir cache;
        auto loader = std::make_unique<ThumbnailLoader>(quick_settings(cache.path()));
        loader->load({link(server, "/i/a.webp")});
        // The line break is written after the number, so waiting for it avoids reading a number
        // that is only half there.
        QTRY_VERIFY_WITH_TIMEOUT(read_bytes(pid_file).endsWith('\n'), 10000);
        left = read_bytes(pid_file).trimmed().toInt();
        QElapsedTimer timer;
        timer.start();

        loader.reset();

        qInfo("the loader ended after %lld ms", timer.elapsed());
        // Two seconds of slack on top of the bound. The process left behind would hold the stream
        // for a minute, so a destructor that waited for the worker without a bound would be far
        // over this.
        QVERIFY(timer.elapsed() < ThumbnailLoader::END_WAIT.count() + 2000);
        // Let go, the worker ends on its own and leaves nothing behind.
        QCOMPARE(::kill(left, SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(temp->dirs().filter(u"korvelo_gui_"_s), QStringList(), 10000);
    }

    // A larger batch is shared by two runs side by side where two processors are free; every
    // image keeps its own picture, and a run that ends early blames only its own image.
    void largerBatchGoesToTwoRunsSideBySide() {
        // A stand-in for the helper that notes its number of pairs, waits up to five seconds for
        // a second run to begin (noting "allein" when none did), and then makes for every pair a
        // picture of one pixel whose red is the number its file holds, until a file that reads
        // "absturz", where it is killed.
        ConversionFixture fx;
        const QByteArray runs = QFile::encodeName(fx.path(u"runs"_s));
        const QByteArray marks = QFile::encodeName(fx.path(u"marks"_s));
        QVERIFY(QDir().mkpath(QFile::decodeName(marks)));
        // Each run writes its count first, then leaves a mark named after its process, then waits
        // for a second mark, at most 100 times 0.05 seconds. Both counts are therefore in the file
        // before either run goes on. Marks are not removed, so a run started after a crash finds
        // enough of them and neither waits nor notes "allein". The number in a file becomes an
        // octal escape: 8 turns into \010, the red byte.
        const QString helper = fx.script(u"helfer.sh"_s, "shift 3\necho $(($# / 2)) >> '" + runs +
                                                             "'\ntouch '" + marks + R"sh('/$$
i=0
while [ "$(ls ')sh" + marks + R"sh(' | wc -l)" -lt 2 ] && [ $i -lt 100 ]; do
    sleep 0.05
    i=$((i + 1))
done
[ $i -ge 100 ] && echo allein >> ')sh" + runs + R"sh('
while [ $# -ge 2 ]; do
    content=$(cat "$1")
    [ "$content" = absturz ] && kill -KILL $$
    red=$(printf '\\%03o' "$content")
    printf "KVTHUMB1\001\000\000\000\001\000\000\000${red}\000\000\377" > "$2"
    shift 2
done)sh");
        set_converter_path(native(helper));
        const auto restore = qScopeGuard([] { set_converter_path(KORVELO_CONVERT); });
        ScriptedServer server;
        constexpr int COUNT = 10;
        // With two runs the second gets the indexes 5 to 9. It finishes 5 and 6, is killed at 7
        // and leaves 8 and 9 for another run.
        constexpr int CRASHING = 7; // in the second half
        const LinkFetcher fetcher;
        std::vector<std::unique_ptr<FetchedImage>> fetched;
        std::vector<const FetchedImage*> images;
        for (int i = 0; i < COUNT; ++i) {
            const std::string number = std::to_string(i + 1);
            std::string path = "/";
            path += number;
            server.script("GET", path,
                          ScriptedServer::text(200, i == CRASHING ? "absturz" : number));
            fetched.push_back(std::make_unique<FetchedImage>(
                fetcher, link(server, path.c_str()).toStdString(), std::stop_token()));
            images.push_back(fetched.back().get());
        }

        const std::vector<ThumbnailResult> results = make_thumbnails(images, 128);

        QCOMPARE(results.size(), std::size_t(COUNT));
        for (int i = 0; i < COUNT; ++i) {
            if (i == CRASHING) {
                QCOMPARE(results[i].picture, std::string());
                QCOMPARE(results[i].failure,
                         std::string("Die Bildumwandlung wurde von außen beendet (Signal 9)."));
                continue;
            }
            // The red value is the number served for this image, so a result that landed at
            // another image's place would be noticed even though every picture has one pixel.
            const auto pixels = parse_thumbnail(results[i].picture, 128);
            QVERIFY2(pixels, qPrintable(QString::fromStdString(results[i].failure)));
            QCOMPARE(int(pixels->rgba.at(0)), i + 1);
        }
        cpu_set_t processors;
        CPU_ZERO(&processors);
        // Asks for the processors this process may use, which can be fewer than the machine has,
        // for example in a container. The expected split depends on that number.
        QCOMPARE(::sched_getaffinity(0, sizeof processors, &processors), 0);
        // The run that crashed began with five pairs, and the two after the crash went to a
        // third. With one processor, one run takes them all and finds none beside it.
        const QByteArray expected = CPU_COUNT(&processors) >= 2 ? "5\n5\n2\n" : "10\nallein\n2\n";
        QCOMPARE(read_bytes(QFile::decodeName(runs)), expected);
    }

    // A helper that waits makes the same pictures, and says the same of images it cannot make,
    // also of one whose file this process could not open for it.
    void waitingHelperMakesTheSamePictures() {
        ScriptedServer server;
        server.script("GET", "/quer.jpg", served(encoded(photo(300, 200), ".jpg"), "image/jpeg"));
        server.script("GET", "/kaputt.png", ScriptedServer::text(200, "kein Bild"));
        server.script("GET", "/weg.png", served(encoded(photo(20, 20), ".png"), "image/png"));
        server.script("GET", "/hoch.webp", served(encoded(photo(100, 300), ".webp")));
        const LinkFetcher fetcher;
        std::vector<std::unique_ptr<FetchedImage>> fetched;
        std::vector<const FetchedImage*> images;
        for (const char* name : {"/quer.jpg", "/kaputt.png", "/weg.png", "/hoch.webp"}) {
            fetched.push_back(std::make_unique<FetchedImage>(fetcher, server.base_url() + name,
                                                             std::stop_token()));
            images.push_back(fetched.back().get());
        }
        // Gone between the fetch and the picture.
        QCOMPARE(::unlink(images[2]->source().c_str()), 0);

        const std::vector<ThumbnailResult> cold = make_thumbnails(images, 128);
        // The process number is taken before the second call; with it the test can tell afterwards
        // that this very helper did the work and ended.
        const pid_t waiting = helper_processes::prepared_helper(WaitingHelper::Mode::Thumbnails);
        QVERIFY(waiting > 0);
        const std::vector<ThumbnailResult> warm = make_thumbnails(images, 128);

        // Waited for, because the process may still be ending when the results are already there.
        QTRY_VERIFY(!helper_processes::running(waiting)); // it had the job
        QCOMPARE(warm.size(), cold.size());
        for (std::size_t i = 0; i < warm.size(); ++i) {
            // Failure texts are compared as well as pictures, so the way through a waiting helper
            // must not change the wording for the broken or the missing file.
            QCOMPARE(warm[i].failure, cold[i].failure);
            QCOMPARE(warm[i].picture, cold[i].picture);
        }
        QVERIFY(parse_thumbnail(warm[0].picture, 128));
        QVERIFY(parse_thumbnail(warm[3].picture, 128));
        // The message names the link although the missing thing is the local file it was fetched
        // into, whose name would mean nothing to a user.
        QCOMPARE(warm[2].failure, "Bild nicht gefunden: " + server.base_url() + "/weg.png");
        QVERIFY(warm[1].failure.starts_with(
            "Das Dateiformat wird nicht unterstützt: " + server.base_url() + "/kaputt.png"));
    }

    void destroyingTheLoaderEndsItsFetchesAtOnce() {
        ScriptedServer server;
        server.script("GET", "/i/1.webp", stalled());
        const QTemporaryDir cache;
        ThumbnailSettings settings = quick_settings(cache.path());
        // With limits of a minute, an end within three seconds can come only from the destructor
        // stopping the fetch.
        settings.fetch.stall = 60s;
        settings.fetch.total = 60s;
        auto loader = std::make_unique<ThumbnailLoader>(settings);
        loader->load({link(server, "/i/1.webp")});
        // Makes sure the fetch is really under way; a loader destroyed before its worker had begun
        // would end quickly in any case.
        QVERIFY(server.wait_for_requests(1));
        QElapsedTimer timer;
        timer.start();
        loader.reset();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }
};

// Needs no display: the tests use QImage but open no window, and the core application that this
// macro creates is enough for the event loop the spies depend on.
QTEST_GUILESS_MAIN(TestThumbnailLoader)
#include "test_thumbnail_loader.moc"
