/*
 * Drives the real window against a scripted local server and checks what the images list shows,
 * which requests reach the server, what is logged and what lies in the thumbnail cache. A test
 * scripts its picture replies first, then opens the window through a harness that owns server,
 * window, settings and temporary directory. Pictures arrive only while the event loop runs, so the
 * tests poll either for finished pictures or for the summary log line about failures. Both signals
 * rest on the small helpers at the top, which tell a placeholder from a picture by comparing
 * pixels.
 */
#include "support/conversion_fixture.h"
#include "support/gzip_bomb.h"
#include "support/local_service_process.h"
#include "support/peak_memory.h"
#include "support/picture_replies.h"
#include "support/window_harness.h"
#include "thumbnails/thumbnail_cache.h"
#include "ui/item_texts.h"
#include "ui/picture_icons.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace fixture;

namespace {

constexpr std::size_t MIB = 1 << 20;
// The window with 25 bad links: its peak must stay within 200 MiB, of which the test's own
// process and server take a part.
constexpr double MEMORY_BOUND_MIB = 200 * SANITIZER_MEMORY_FACTOR;
// The start of the log line that sums up failed pictures. Tests use it both ways: its absence
// shows that nothing failed, and its arrival tells that loading has ended where failures are
// expected.
const QString NO_PICTURES = u"Keine Vorschau für "_s;

// An image of folder 7 whose link asks the server for path.
Json record(int id, const ScriptedServer& server, const std::string& path) {
    Json image = sample::image(id, 7);
    image["full_url"] = server.base_url() + path;
    return image;
}

// A window on folder 7, which lists records, with pictures on and short limits.
void open_with_pictures(WindowHarness& h, const Json& records) {
    // The replies, the configuration and the picture settings have to be in place before open(),
    // because the window starts its requests from them. Replies for the picture links themselves
    // are scripted by the caller beforehand.
    sample::script_start(h.server, sample::images(records));
    h.write_config({{"default_folder_id", 7}});
    h.pictures.enabled = true;
    // The limits differ so that a test can tell which one applies: a reply that goes silent ends
    // after 1 s, while one that keeps trickling can only be ended by the 3 s total.
    h.pictures.fetch = {.max_bytes = 16 * MIB, .connect = 2s, .stall = 1s, .total = 3s};
    h.open();
}

// Converted to a fixed format because QImage compares images of different formats as unequal, even
// when their pixels look the same. The other side of the comparison gets the same conversion.
QImage placeholder(qreal scale = 1) {
    return placeholder_icon()
        .pixmap(QSize(PICTURE_SIDE, PICTURE_SIDE), scale)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool shows_placeholder(const WindowHarness& h, int row) {
    return h.picture_at(row).convertToFormat(QImage::Format_ARGB32_Premultiplied) == placeholder();
}

// False for an empty list as well, so that a polling test keeps waiting until rows exist instead
// of passing before the list is filled.
bool shows_pictures(const WindowHarness& h) {
    for (int row = 0; row < h.images_list()->count(); ++row)
        if (h.picture_at(row).isNull() || shows_placeholder(h, row))
            return false;
    return h.images_list()->count() > 0;
}

// The start is escaped, so characters with a meaning in regular expressions match literally, and
// the anchor keeps lines out that merely contain it further on.
QStringList log_lines_starting(const WindowHarness& h, const QString& start) {
    return h.log_lines().filter(QRegularExpression(u"^"_s + QRegularExpression::escape(start)));
}

} // namespace

// The pictures of the images list: placeholders at once, pictures as they come, none of the
// user's credentials on their fetches, no decoder in the window's process.
class TestWindowPictures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listedImagesKeepTheirTextsAndGetTheirPictures() {
        WindowHarness h;
        h.server.script(
            "GET", "/i/quer.jpg",
            served(encoded(halves(300, 200, Qt::darkGreen, Qt::yellow), ".jpg"), "image/jpeg"));
        h.server.script("GET", "/i/klein.png",
                        served(encoded(filled(48, 32, Qt::red), ".png"), "image/png"));
        const Json records = Json::array(
            {record(31, h.server, "/i/quer.jpg"), record(32, h.server, "/i/klein.png")});
        open_with_pictures(h, records);
        QListWidget* list = h.images_list();

        QCOMPARE(list->iconSize(), QSize(64, 64));
        QCOMPARE(list->count(), 2);
        for (int row = 0; row < 2; ++row) {
            const ImageRecord image = ImageRecord::from_json(records[std::size_t(row)]);
            QCOMPARE(list->item(row)->text(), image_text(image));
            QVERIFY(h.image_at(row) == image);
            // This has to come before the polling below, which runs the event loop and lets the
            // pictures replace the placeholders.
            QVERIFY2(shows_placeholder(h, row), "a placeholder until the picture is there");
        }

        QTRY_VERIFY_WITH_TIMEOUT(shows_pictures(h), 20000);

        // 128 x 85 in a square of 128 device pixels, sharp at a scale factor of 2.
        const QImage sharp = h.picture_at(0, 2);
        QCOMPARE(sharp.size(), QSize(128, 128));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        // The picture fills the full width, so columns 2 and 125 lie just inside its left and
        // right edges, one in each half. The tolerance of 16 allows for JPEG loss and scaling.
        QVERIFY(close_to(sharp.pixelColor(2, 64), QColor(Qt::darkGreen), 16));
        QVERIFY(close_to(sharp.pixelColor(125, 64), QColor(Qt::yellow), 16));
        // Of 128 rows the picture takes 85, which leaves about 21 transparent rows above it; row
        // 10 lies in that margin.
        QCOMPARE(sharp.pixelColor(64, 10).alpha(), 0);
        const QImage plain = h.picture_at(0, 1);
        QCOMPARE(plain.size(), QSize(64, 64));
        QVERIFY(close_to(plain.pixelColor(2, 32), QColor(Qt::darkGreen), 16));
        // A small picture keeps its size, centred.
        const QImage small = h.picture_at(1, 1);
        QVERIFY(close_to(small.pixelColor(32, 32), QColor(Qt::red), 16));
        // 48 pixels centred in 64 leave 8 on either side, so column 4 must be transparent. An
        // enlarged picture would cover it.
        QCOMPARE(small.pixelColor(4, 32).alpha(), 0);
        QVERIFY(list->visualItemRect(list->item(0)).height() >= 64);

        QVERIFY(log_lines_starting(h, NO_PICTURES).isEmpty());
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    void picturesAreFetchedWithoutTheKey() {
        WindowHarness h;
        h.server.script("GET", "/i/a.webp",
                        served(encoded(filled(20, 20, Qt::red), ".webp"), "image/webp"));
        open_with_pictures(h, Json::array({record(31, h.server, "/i/a.webp")}));
        // The wait comes first, since the picture's request is certain to be recorded only once
        // the picture is in the list.
        QTRY_VERIFY_WITH_TIMEOUT(shows_pictures(h), 20000);

        const auto pictures = h.server.requests_to("/i/a.webp");
        QCOMPARE(pictures.size(), std::size_t(1));
        QCOMPARE(pictures[0].header("Authorization"), std::string());
        QCOMPARE(pictures[0].header("Cookie"), std::string());
        // The same host had the key on every call of the interface.
        for (const auto& request : h.server.requests_to("/api/images.php"))
            QCOMPARE(request.header("Authorization"), std::string("Bearer test-key"));
    }

    void badLinksEndInPlaceholdersWithOneLogLineWithinBoundedMemory() {
        WindowHarness h;
        // The address is taken while this server still runs and the server is then stopped, which
        // yields a well-formed link whose port no longer answers.
        ScriptedServer closed;
        const std::string nowhere = closed.base_url() + "/i/nichts.webp";
        closed.stop();
        // 4096 repeats of 1 MiB come to 4 GiB, far beyond the 16 MiB limit, so the fetch must be
        // broken off rather than read to its end and then judged.
        ScriptedServer::Reply huge = ScriptedServer::text(200, std::string(MIB, 'x'), "image/webp");
        huge.repeat = 4096;
        // Small on the wire but 256 MiB once unpacked: a limit that counted only the bytes
        // received would let it through.
        ScriptedServer::Reply bomb =
            ScriptedServer::text(200, gzip_of_zeros(std::size_t(256) << 20), "image/webp");
        bomb.headers = {{"Content-Encoding", "gzip"}};
        ScriptedServer::Reply ftp = ScriptedServer::text(302, "Weiter", "text/plain");
        ftp.headers = {{"Location", "ftp://127.0.0.1/a.webp"}};
        // Pieces 250 ms apart stay under the stall limit of 1 s, so only the total limit of 3 s
        // can end this reply.
        ScriptedServer::Reply drip = ScriptedServer::text(200, std::string(200, 'x'), "image/png");
        drip.pace = 250ms;
        QByteArray cut = encoded(photo(400, 300), ".jpg");
        cut.truncate(cut.size() / 2);
        // Ten kinds of reply, dealt out by index modulo 10 to the first 20 links, so each comes
        // twice: links 3 and 13, for instance, both get the gzip reply.
        const std::vector<ScriptedServer::Reply> kinds = {
            ScriptedServer::text(200, "<html><body>Kein Bild</body></html>"),
            ScriptedServer::text(404, "nicht gefunden"),
            huge,
            bomb,
            ftp,
            stalled(),
            drip,
            served(cut, "image/jpeg"),
            served(png_header(40000, 40000, 8, 6, false), "image/png"),
            served(ONE_PIXEL_GIF, "image/gif"),
        };
        Json records = Json::array();
        for (int i = 0; i < 25; ++i) {
            const std::string path = "/bad/" + std::to_string(i);
            if (i < 20) {
                h.server.script("GET", path, kinds[std::size_t(i) % kinds.size()]);
                records.push_back(record(100 + i, h.server, path));
            } else {
                // The last five links need no scripted reply: a stopped server, two schemes that
                // are not for the web, no link at all, and a path the server was never given.
                Json image = sample::image(100 + i, 7);
                image["full_url"] = i == 20   ? Json(nowhere)
                                    : i == 21 ? Json("ftp://127.0.0.1/a.webp")
                                    : i == 22 ? Json("javascript:alert(1)")
                                    : i == 23 ? Json(nullptr)
                                              : Json(h.server.base_url() + "/i/fehlt.webp");
                records.push_back(image);
            }
        }
        PeakMemory memory;
        // The mark is reset only after the replies are built, so that their bodies do not count as
        // growth caused by the window.
        QVERIFY2(memory.restart(), "the peak memory mark cannot be reset here");

        open_with_pictures(h, records);
        // The line counts all 25 images, so its arrival means that the whole batch has ended and
        // the peak can be read.
        QTRY_VERIFY_WITH_TIMEOUT(!log_lines_starting(h, NO_PICTURES).isEmpty(), 60000);

        const double growth = memory.growth_mib();
        qInfo("peak memory growth with 25 bad links: %.1f MiB, peak of the process %.1f MiB",
              growth, memory.peak_mib());
        QVERIFY2(growth < MEMORY_BOUND_MIB, qPrintable(u"%1 MiB"_s.arg(growth)));
        // The absolute bound applies only without a sanitizer, whose own bookkeeping raises the
        // peak of the process; the growth bound above is scaled for it instead.
        if (SANITIZER_MEMORY_FACTOR == 1)
            QVERIFY2(memory.peak_mib() < 200, qPrintable(u"%1 MiB"_s.arg(memory.peak_mib())));
        const QStringList lines = log_lines_starting(h, NO_PICTURES);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(u"Keine Vorschau für 25 von 25 Bildern: "_s),
                 qPrintable(lines[0]));
        QCOMPARE(h.boxes.boxes().size(), 0);
        for (int row = 0; row < 25; ++row)
            QVERIFY(shows_placeholder(h, row));
        QCOMPARE(h.images_list()->count(), 25);
    }

    void folderClickCancelsThePicturesOfTheFolderBefore() {
        WindowHarness h;
        Json stalling = Json::array();
        for (int i = 1; i <= 4; ++i) {
            const std::string path = "/i/stau" + std::to_string(i) + ".jpg";
            h.server.script("GET", path, stalled());
            stalling.push_back(record(i, h.server, path));
        }
        h.server.script("GET", "/i/gut.webp",
                        served(encoded(filled(20, 20, Qt::red), ".webp"), "image/webp"));
        sample::script_start(h.server, sample::images(stalling));
        h.write_config({{"default_folder_id", 7}});
        h.pictures.enabled = true;
        // With 60 s for stall and total, the stalled fetches cannot time out during the test. If
        // the folder change did not cancel them, they would go on holding their places and the new
        // picture would miss the bound below.
        h.pictures.fetch = {.max_bytes = 16 * MIB, .connect = 2s, .stall = 60s, .total = 60s};
        h.open();
        // The three starting requests and three fetches, begun once the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(h.server.request_count() >= 3 + 3, 10000);
        Json other = record(9, h.server, "/i/gut.webp");
        other["folder_id"] = 8;
        // Scripted before the click, so that the request for the new folder gets this answer and
        // not the stalling images again.
        h.server.script("GET", "/api/images.php",
                        ScriptedServer::json(sample::images(Json::array({other}))));
        QElapsedTimer timer;
        timer.start();

        Q_EMIT h.folder_list()->itemClicked(h.folder_list()->item(1));

        // Compared without polling: the new folder's list must already stand when the emit
        // returns, while its picture may come later.
        QCOMPARE(h.images_list()->count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pictures(h), 10000);
        qInfo("the picture of the new folder came after %lld ms", timer.elapsed());
        QVERIFY(timer.elapsed() < 8000);
        // The fourth link of the folder before was never fetched, and none of its fetches
        // reported.
        QVERIFY(h.server.requests_to("/i/stau4.jpg").empty());
        QVERIFY(log_lines_starting(h, NO_PICTURES).isEmpty());
    }

    void picturesOfAFolderSeenBeforeNeedNoFetch() {
        WindowHarness h;
        h.server.script("GET", "/i/a.webp",
                        served(encoded(filled(20, 20, Qt::red), ".webp"), "image/webp"));
        open_with_pictures(h, Json::array({record(31, h.server, "/i/a.webp")}));
        QTRY_VERIFY_WITH_TIMEOUT(shows_pictures(h), 20000);
        // Only the window goes; the harness keeps the server and the cache directory. Clearing the
        // requests afterwards means that the check below sees just those of the second window.
        h.window.reset();
        h.server.clear_requests();

        h.open();

        QTRY_VERIFY(shows_pictures(h));
        QVERIFY(h.server.requests_to("/i/a.webp").empty());
        QVERIFY(QFile::exists(u"%1/cache/korvelo_gui"_s.arg(h.dir.path())));
    }

    void fifosUnderTheNamesOfListedPicturesHoldNothingUp() {
        WindowHarness h;
        Json records = Json::array();
        QStringList fifos;
        const QString cache_dir = h.pictures.cache_dir;
        // mkfifo does not create parent directories, and the FIFOs must exist before the window
        // first looks into its cache.
        QVERIFY(QDir().mkpath(cache_dir));
        for (int i = 1; i <= 4; ++i) {
            const std::string path = "/i/bild" + std::to_string(i) + ".webp";
            h.server.script("GET", path,
                            served(encoded(filled(20, 20, Qt::red), ".webp"), "image/webp"));
            records.push_back(record(30 + i, h.server, path));
            // The fourth picture gets no FIFO, so the list mixes blocked names with an ordinary
            // one.
            if (i == 4)
                continue;
            // The name is asked of the cache class with the window's own directory and size, so
            // the FIFO lies exactly where the window will look for this link's picture.
            fifos << ThumbnailCache(cache_dir, h.pictures.cache_bytes)
                         .file_path(QString::fromStdString(records.back()["full_url"]));
            QCOMPARE(::mkfifo(QFile::encodeName(fifos.back()).constData(), 0600), 0);
        }
        // Were a picture worker to wait in the open of a FIFO, it is let go when the test ends.
        const auto release = qScopeGuard([&] {
            for (const QString& fifo : fifos) {
                // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody reads, so
                // the guard itself cannot hang; if a reader waits in its open, this releases it.
                // The guard is declared after the harness and therefore runs before the harness is
                // destroyed, even when a check fails early.
                const int writer =
                    ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
            }
        });

        open_with_pictures(h, records);

        QTRY_VERIFY_WITH_TIMEOUT(shows_pictures(h), 20000);
        QVERIFY(log_lines_starting(h, NO_PICTURES).isEmpty());
        // The pictures took the FIFOs' places.
        for (const QString& fifo : fifos)
            QVERIFY(QFileInfo(fifo).isFile());
        QElapsedTimer timer;
        timer.start();
        // Destroying the window is timed too, because a worker stuck on a FIFO could hold up the
        // shutdown even after the pictures have appeared.
        h.window.reset();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    void deletedImageTakesItsPictureAlong() {
        WindowHarness h;
        h.server.script("GET", "/i/a.webp",
                        served(encoded(filled(20, 20, Qt::red), ".webp"), "image/webp"));
        const Json image = record(31, h.server, "/i/a.webp");
        open_with_pictures(h, Json::array({image}));
        QTRY_VERIFY_WITH_TIMEOUT(shows_pictures(h), 20000);
        // The path is worked out and checked while the picture is still cached; otherwise the
        // final check could pass for a file that never existed.
        const QString kept = ThumbnailCache(h.pictures.cache_dir, h.pictures.cache_bytes)
                                 .file_path(QString::fromStdString(image["full_url"]));
        QVERIFY(QFile::exists(kept));
        // From here on the folder is empty, so a list request that follows the deletion no longer
        // brings the image back.
        h.server.script("GET", "/api/images.php",
                        ScriptedServer::json(sample::images(Json::array())));

        h.images_list()->setCurrentRow(0);
        // The answer must be queued before the click, since the question comes up while the click
        // is being handled.
        h.boxes.answer_next(QMessageBox::Yes);
        h.button(u"Ausgewähltes Bild löschen"_s)->click();
        QVERIFY(h.settle());

        QCOMPARE(h.server.requests_to("/api/delete.php").size(), std::size_t(1));
        QVERIFY(!QFile::exists(kept));
    }

    void demoAccountOfTheLocalServiceShowsItsPictures() {
        const QTemporaryDir data;
        // Declared before the harness, so the service is still running when the window is
        // destroyed.
        LocalServiceProcess service(data.path());
        WindowHarness h;
        h.write_config(
            {{"api_base", service.api_base}, {"api_key", service.key}, {"default_folder_id", 1}});
        h.pictures.enabled = true;
        h.open();
        QCOMPARE(h.images_list()->count(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pictures(h), 20000);
        // "Strand": sky over sand, 48 x 32, centred in the square.
        const QImage beach =
            h.picture_at(h.images_list()->item(0)->text().contains(u"Strand"_s) ? 0 : 1);
        // 48 × 32 centred in 64 × 64 covers rows 16 to 47. Row 20 is near its top, in the sky, and
        // row 44 near its bottom, in the sand.
        QVERIFY(close_to(beach.pixelColor(32, 20), QColor(0x3d, 0x8b, 0xd9), 24));
        QVERIFY(close_to(beach.pixelColor(32, 44), QColor(0xe8, 0xc2, 0x7a), 24));
    }

    // Runs last: whatever the tests before it showed, no image format plug-in of Qt was loaded.
    void noImageFormatPluginIsLoadedIntoTheWindowsProcess() {
        WindowHarness h;
        Json records = Json::array();
        int id = 40;
        for (const char* suffix : {".jpg", ".png", ".webp"}) {
            const std::string path = std::string("/i/bild") + suffix;
            // The content type names no particular format, so the pictures have to be recognised
            // by their bytes.
            h.server.script("GET", path,
                            served(encoded(filled(30, 20, Qt::blue), suffix), "image/*"));
            records.push_back(record(id++, h.server, path));
        }
        h.server.script("GET", "/i/bild.gif", served(ONE_PIXEL_GIF, "image/gif"));
        // The GIF is the one image expected to fail. Its failure brings the log line awaited
        // below, which reads 1 of 4 and so also shows that the other three succeeded.
        records.push_back(record(id++, h.server, "/i/bild.gif"));
        open_with_pictures(h, records);
        // The window is really shown here, so that painting the list counts among the things that
        // might load a plug-in.
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!log_lines_starting(h, NO_PICTURES).isEmpty(), 20000);
        QVERIFY(log_lines_starting(h, NO_PICTURES)
                    .first()
                    .startsWith(u"Keine Vorschau für 1 von 4 Bildern: "_s));

        // Linux lists here the files mapped into the process, among them the shared libraries it
        // has loaded, plug-ins included.
        QFile maps(u"/proc/self/maps"_s);
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Shows that the listing was read and does name Qt libraries; with an empty one the checks
        // for absent plug-ins would pass without proving anything.
        QVERIFY(mapped.contains("libQt6Gui"));
        for (const char* plugin :
             {"/imageformats/libqjpeg", "/imageformats/libqgif", "/imageformats/libqwebp"})
            QVERIFY2(!mapped.contains(plugin), plugin);
    }
};

// Supplies main() with an application object and runs the slots in the order of their declaration,
// which the last test relies on.
QTEST_MAIN(TestWindowPictures)
#include "test_window_pictures.moc"
