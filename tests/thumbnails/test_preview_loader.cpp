/*
 * Drives a PreviewLoader against a scripted local server and judges it by its two signals, one for
 * the finished picture and one for a failure. Replies are scripted before the load, and the waits
 * keep the event loop running so that an answer can arrive. Around each test, init and cleanup
 * watch the temporary folders, so a load that leaves one behind fails the test that began it.
 * Stalled replies serve to replace, cancel and destroy a loader in the middle of a fetch.
 */
#include "conversion/helper_contract.h"
#include "support/conversion_fixture.h"
#include "support/picture_replies.h"
#include "support/private_temp_dir.h"
#include "support/scripted_server.h"
#include "thumbnails/preview_loader.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace fixture;

namespace {

constexpr std::size_t MIB = 1 << 20;

// Limits long enough that a stalled fetch ends only when it is cancelled.
LinkFetcher::Limits patient() {
    // The 60 seconds for stall and total lie beyond every wait in these tests, the longest being
    // 30, so a stalled fetch that ends sooner was ended by the loader.
    return {.max_bytes = 16 * MIB, .connect = 2s, .stall = 60s, .total = 60s};
}

// Takes the second argument of the latest signal. Without a signal it gives a null image, whose
// size fails the comparison, instead of reading from an empty list.
QImage picture_of(const QSignalSpy& spy) {
    return spy.isEmpty() ? QImage() : spy.last()[1].value<QImage>();
}

} // namespace

// The larger picture of one image at a time: made by the helper within the size asked for, and
// a load that the next one replaces ends at once without a word.
class TestPreviewLoader : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateTempDir> temp;

    static QString link(const ScriptedServer& server, const char* path) {
        return QString::fromStdString(server.base_url()) + QString::fromUtf8(path);
    }

private Q_SLOTS:
    void initTestCase() { qputenv("no_proxy", "127.0.0.1"); }
    // Every test sees the temporary folders its loads make; none is left once they end.
    void init() { temp = std::make_unique<PrivateTempDir>(); }
    void cleanup() {
        // Retried, because a folder may go a little after the signal the test waited for; temp
        // must outlive this check.
        QTRY_COMPARE(temp->dirs(), QStringList());
        temp.reset();
    }

    void pictureFitsTheSizeAskedFor_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("expected");
        // The source is 3000 by 1000, so a width of 1200 gives a height of 400, and 2048 gives
        // 682.67, rounded to 683. A request for 10000 is held to the same largest size.
        QTest::newRow("a screen's") << 1200 << QSize(1200, 400);
        QTest::newRow("the largest") << helper::MAX_PICTURE_SIZE << QSize(2048, 683);
        QTest::newRow("beyond the largest") << 10000 << QSize(2048, 683);
    }

    void pictureFitsTheSizeAskedFor() {
        QFETCH(int, size);
        QFETCH(QSize, expected);
        ScriptedServer server;
        server.script(
            "GET", "/i/breit.jpg",
            served(encoded(halves(3000, 1000, Qt::darkGreen, Qt::yellow), ".jpg"), "image/jpeg"));
        PreviewLoader loader(patient());
        QSignalSpy ready(&loader, &PreviewLoader::picture_ready);
        QSignalSpy failed(&loader, &PreviewLoader::failed);

        loader.load(link(server, "/i/breit.jpg"), size);

        QTRY_COMPARE_WITH_TIMEOUT(ready.size() + failed.size(), 1, 30000);
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed[0][1].toString()));
        QCOMPARE(ready[0][0].toString(), link(server, "/i/breit.jpg"));
        const QImage picture = picture_of(ready);
        QVERIFY(std::abs(picture.width() - expected.width()) <= 1);
        QVERIFY(std::abs(picture.height() - expected.height()) <= 1);
        QCOMPARE(picture.format(), QImage::Format_RGBA8888);
        // Sampled near the left and right edges, far from the seam between the halves; the
        // tolerance of 16 covers what JPEG loses.
        QVERIFY(close_to(picture.pixelColor(4, picture.height() / 2), QColor(Qt::darkGreen), 16));
        QVERIFY(close_to(picture.pixelColor(picture.width() - 5, picture.height() / 2),
                         QColor(Qt::yellow), 16));
    }

    void newLoadEndsThePreviousAtOnce() {
        ScriptedServer server;
        server.script("GET", "/i/stau.jpg", stalled());
        server.script("GET", "/i/rot.png",
                      served(encoded(filled(30, 20, Qt::red), ".png"), "image/png"));
        PreviewLoader loader(patient());
        QSignalSpy ready(&loader, &PreviewLoader::picture_ready);
        QSignalSpy failed(&loader, &PreviewLoader::failed);
        loader.load(link(server, "/i/stau.jpg"), 800);
        // The first fetch must be under way, or the test would only show that a load not yet begun
        // can be replaced.
        QVERIFY(server.wait_for_requests(1));
        QElapsedTimer timer;
        timer.start();

        loader.load(link(server, "/i/rot.png"), 800);

        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
        QVERIFY(timer.elapsed() < 15000);
        QCOMPARE(ready[0][0].toString(), link(server, "/i/rot.png"));
        QCOMPARE(picture_of(ready).size(), QSize(30, 20));
        // The stalled fetch ended with its folder, and said nothing.
        QTRY_COMPARE(temp->dirs(), QStringList());
        // Delivers what is still queued, so that a late signal of the replaced load would be
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 0);
        QCOMPARE(ready.size(), 1);
    }

    void cancelledLoadNeverAnswers() {
        ScriptedServer server;
        server.script("GET", "/i/stau.jpg", stalled());
        PreviewLoader loader(patient());
        QSignalSpy ready(&loader, &PreviewLoader::picture_ready);
        QSignalSpy failed(&loader, &PreviewLoader::failed);
        loader.load(link(server, "/i/stau.jpg"), 800);
        QVERIFY(server.wait_for_requests(1));
        // The folder has to be seen first; otherwise the wait for its removal could pass at once
        // and prove nothing.
        QTRY_COMPARE(temp->dirs().size(), 1);

        loader.cancel();

        QTRY_COMPARE(temp->dirs(), QStringList());
        QCoreApplication::processEvents();
        QCOMPARE(failed.size() + ready.size(), 0);
    }

    void loaderGoesWhileItsFetchHangs() {
        ScriptedServer server;
        server.script("GET", "/i/stau.jpg", stalled());
        auto loader = std::make_unique<PreviewLoader>(patient());
        loader->load(link(server, "/i/stau.jpg"), 800);
        QVERIFY(server.wait_for_requests(1));
        QElapsedTimer timer;
        timer.start();

        loader.reset();

        // Destroying the loader may take up to END_WAIT; the added second is slack for a busy
        // machine.
        QVERIFY(timer.elapsed() < PreviewLoader::END_WAIT.count() + 1000);
    }

    void anythingButAWebLinkFailsWithoutAFetch_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("empty") << QString();
        QTest::newRow("ftp") << u"ftp://127.0.0.1/a.png"_s;
        QTest::newRow("a file") << u"file:///etc/passwd"_s;
    }

    void anythingButAWebLinkFailsWithoutAFetch() {
        QFETCH(QString, link);
        PreviewLoader loader(patient());
        QSignalSpy failed(&loader, &PreviewLoader::failed);

        loader.load(link, 800);

        // The refusal arrives as a signal like other failures; the wait allows for one sent after
        // load() has returned.
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed[0][1].toString(), u"Das Bild hat keinen Link mit http:// oder https://."_s);
    }
};

QTEST_MAIN(TestPreviewLoader)
#include "test_preview_loader.moc"
