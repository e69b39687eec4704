#include "conversion/helper_contract.h"
#include "support/conversion_fixture.h"
#include "support/picture_replies.h"
#include "support/window_harness.h"
#include "ui/image_list.h"
#include "ui/image_preview.h"

#include <QAccessible>
#include <QApplication>
#include <QFloat16>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace fixture;

namespace {

constexpr std::size_t MIB = 1 << 20;
const QString LOADING = u"Vorschau wird geladen..."_s;
const QString NO_PREVIEW = u"Keine Vorschau möglich.\n\n"_s;

// An image of folder 7 whose link asks the server for path.
Json record(int id, const ScriptedServer& server, const std::string& path) {
    Json image = sample::image(id, 7);
    image["full_url"] = server.base_url() + path;
    return image;
}

std::string link(const ScriptedServer& server, const std::string& path) {
    return server.base_url() + path;
}

// A JPEG of width × height pixels, made by libvips a strip at a time: a large one never lies
// whole in this process's memory.
QByteArray large_jpeg(int width, int height) {
    const VipsPtr black = vips_do(
        [&](VipsImage** out) { return vips_black(out, width, height, "bands", 3, nullptr); });
    const VipsPtr grey = vips_do(
        [&](VipsImage** out) { return vips_linear1(black.get(), out, 1.0, 128.0, nullptr); });
    const VipsPtr bytes = vips_do(
        [&](VipsImage** out) { return vips_cast(grey.get(), out, VIPS_FORMAT_UCHAR, nullptr); });
    void* buffer = nullptr;
    std::size_t size = 0;
    if (vips_jpegsave_buffer(bytes.get(), &buffer, &size, nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    QByteArray jpeg(static_cast<const char*>(buffer), qsizetype(size));
    g_free(buffer);
    return jpeg;
}

// A window on folder 7, which lists records, on top with the list focused; pictures of the list
// off, so that the preview's fetches are the only ones.
void open_focused(WindowHarness& h, const Json& records) {
    sample::script_start(h.server, sample::images(records));
    h.write_config({{"default_folder_id", 7}});
    h.pictures.fetch = {.max_bytes = 16 * MIB, .connect = 2s, .stall = 1s, .total = 3s};
    h.open();
    QVERIFY(h.show_active());
    h.images_list()->setFocus();
}

ImagePreview* preview_of(const WindowHarness& h) {
    return h.window->findChild<ImagePreview*>();
}

bool preview_shown(const WindowHarness& h) {
    const ImagePreview* preview = preview_of(h);
    return preview != nullptr && preview->isVisible();
}

// The names of the preview's visible parts as assistive technology reads them.
QStringList accessible_names(QWidget* window) {
    QStringList names;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window);
    if (face == nullptr)
        return names;
    for (int i = 0; i < face->childCount(); ++i) {
        QAccessibleInterface* child = face->child(i);
        if (child != nullptr && !child->state().invisible)
            names << child->text(QAccessible::Name);
    }
    return names;
}

// The menu of row, as a right click opens it, with its entry text chosen.
void choose_from_menu(const WindowHarness& h, int row, const QString& text) {
    h.right_click_image(row);
    QMenu* menu = open_menu();
    QVERIFY(menu != nullptr);
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text)
            chosen = action;
    QVERIFY(chosen != nullptr);
    QVERIFY(chosen->isEnabled());
    chosen->trigger();
    menu->close();
}

// The longest side the preview makes its pictures with on the screen the test runs on.
int screen_side() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize room = screen->availableGeometry().size();
    return std::min(helper::MAX_PICTURE_SIZE, int(std::ceil(std::max(room.width(), room.height()) *
                                                            screen->devicePixelRatio())));
}

} // namespace

// The larger look at a listed image: opened with Space or from the menu, stepped through the list
// with the arrows, closed with Escape; what fails says why inside the window.
class TestWindowPreview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void spaceOpensTheImageAndArrowsStepThroughTheList() {
        WindowHarness h;
        h.server.script(
            "GET", "/i/quer.jpg",
            served(encoded(halves(300, 200, Qt::darkGreen, Qt::yellow), ".jpg"), "image/jpeg"));
        h.server.script("GET", "/i/rot.png",
                        served(encoded(filled(40, 60, Qt::red), ".png"), "image/png"));
        h.server.script("GET", "/i/blau.webp",
                        served(encoded(filled(50, 50, Qt::blue), ".webp"), "image/webp"));
        open_focused(
            h, Json::array({record(31, h.server, "/i/quer.jpg"), record(32, h.server, "/i/rot.png"),
                            record(33, h.server, "/i/blau.webp")}));
        QListWidget* list = h.images_list();
        list->setCurrentRow(0);

        QTest::keyClick(list, Qt::Key_Space);

        QTRY_VERIFY(preview_shown(h));
        ImagePreview* preview = preview_of(h);
        QCOMPARE(preview->accessibleName(), u"Vorschau"_s);
        QCOMPARE(preview->windowTitle(), u"Vorschau – Foto 31.jpg"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!preview->picture().isNull(), 20000);
        // A picture smaller than the screen keeps its size; fetched once, without the key.
        QCOMPARE(preview->picture().size(), QSize(300, 200));
        QVERIFY(close_to(preview->picture().pixelColor(5, 100), QColor(Qt::darkGreen), 16));
        QVERIFY(close_to(preview->picture().pixelColor(294, 100), QColor(Qt::yellow), 16));
        QCOMPARE(preview->message(), QString());
        QCOMPARE(accessible_names(preview), QStringList{u"Bild: Foto 31.jpg"_s});
        const auto fetched = h.server.requests_to("/i/quer.jpg");
        QCOMPARE(fetched.size(), std::size_t(1));
        QCOMPARE(fetched[0].header("Authorization"), std::string());
        // Space stays the list's key for the preview: the selection is untouched.
        QCOMPARE(list->selectedItems().size(), 1);

        // Right goes to the next image of the list, which becomes the current one.
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(preview->windowTitle(), u"Vorschau – Foto 32.jpg"_s);
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().size(), QSize(40, 60), 20000);
        QVERIFY(close_to(preview->picture().pixelColor(20, 30), QColor(Qt::red), 16));
        QTest::keyClick(preview, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().size(), QSize(50, 50), 20000);
        QCOMPARE(list->currentRow(), 2);
        // Beyond the last image it stays.
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(list->currentRow(), 2);
        QCOMPARE(preview->image()->id, Json(33));
        QTest::keyClick(preview, Qt::Key_Left);
        QTest::keyClick(preview, Qt::Key_Left);
        QCOMPARE(list->currentRow(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().size(), QSize(300, 200), 20000);
        QTest::keyClick(preview, Qt::Key_Left);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(preview->image()->id, Json(31));

        QTest::keyClick(preview, Qt::Key_Escape);
        QVERIFY(!preview->isVisible());
        // Nothing of it stays in memory.
        QVERIFY(preview->picture().isNull());
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    // Stepping onto the last image listed asks for the next page, as the list's own end does, so
    // that the arrows reach every image of the folder.
    void rightOntoTheLastImageListedBringsTheNextPage() {
        WindowHarness h;
        h.server.script("GET", "/i/rot.png",
                        served(encoded(filled(40, 60, Qt::red), ".png"), "image/png"));
        const auto page = [&](int first, int count) {
            Json records = Json::array();
            for (int id = first; id < first + count; ++id)
                records.push_back(record(id, h.server, "/i/rot.png"));
            return ScriptedServer::json(
                {{"success", true},
                 {"images", records},
                 {"pagination", {{"count", count}, {"limit", 25}, {"offset", first - 1}}}});
        };
        open_focused(h, Json::array());
        h.server.script("GET", "/api/images.php?offset=0", page(1, 25));
        h.server.script("GET", "/api/images.php?offset=25", page(26, 1));
        h.button(u"Aktualisieren"_s)->click();
        QVERIFY(h.settle());
        QListWidget* list = h.images_list();
        QCOMPARE(list->count(), 25);
        list->setCurrentRow(23);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_VERIFY(preview_shown(h));
        ImagePreview* preview = preview_of(h);

        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(preview->image()->id, Json(25));
        QVERIFY(h.settle());

        QCOMPARE(list->count(), 26);
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(preview->image()->id, Json(26));
        QCOMPARE(list->currentRow(), 25);
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().size(), QSize(40, 60), 20000);
    }

    void menuOpensThePreviewOfItsImage() {
        WindowHarness h;
        h.server.script("GET", "/i/rot.png",
                        served(encoded(filled(40, 60, Qt::red), ".png"), "image/png"));
        open_focused(h, Json::array({sample::image(31, 7), record(32, h.server, "/i/rot.png")}));

        choose_from_menu(h, 1, u"Vorschau"_s);

        QTRY_VERIFY(preview_shown(h));
        ImagePreview* preview = preview_of(h);
        QCOMPARE(preview->image()->id, Json(32));
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().size(), QSize(40, 60), 20000);
        // A second look reuses the window.
        choose_from_menu(h, 1, u"Vorschau"_s);
        QCOMPARE(h.window->findChildren<ImagePreview*>().size(), 1);
        QVERIFY(preview->isVisible());
        // It goes with the window, so that the program ends with that.
        h.window->close();
        QVERIFY(!preview->isVisible());
    }

    // The largest source the helper takes shrinks to the screen, at most the largest picture;
    // the window's process holds no more than that picture of it.
    void imageOfAHundredMegapixelsFitsTheScreen() {
        WindowHarness h;
        h.server.script("GET", "/i/riesig.jpg", served(large_jpeg(12500, 8000), "image/jpeg"));
        open_focused(h, Json::array({record(31, h.server, "/i/riesig.jpg")}));
        h.images_list()->setCurrentRow(0);

        QTest::keyClick(h.images_list(), Qt::Key_Space);

        QTRY_VERIFY(preview_shown(h));
        ImagePreview* preview = preview_of(h);
        QTRY_VERIFY_WITH_TIMEOUT(!preview->picture().isNull() || (!preview->message().isEmpty() &&
                                                                  preview->message() != LOADING),
                                 30000);
        QCOMPARE(preview->message(), QString());
        const QSize size = preview->picture().size();
        QCOMPARE(size.width(), screen_side());
        QVERIFY(size.width() <= helper::MAX_PICTURE_SIZE);
        QVERIFY(std::abs(size.height() - size.width() * 8000 / 12500) <= 1);
        // Shown within the window, however large the picture.
        const QLabel* shown = preview->findChild<QLabel*>();
        QVERIFY(shown != nullptr);
        QVERIFY(shown->pixmap().deviceIndependentSize().width() <= preview->width());
        QVERIFY(shown->pixmap().deviceIndependentSize().height() <= preview->height());
    }

    void failedLoadSaysWhyInsideThePreview_data() {
        QTest::addColumn<ScriptedServer::Reply>("reply");
        QTest::addColumn<QString>("reason"); // %1: the link
        QTest::newRow("a page, not an image")
            << ScriptedServer::text(200, "<html><body>Kein Bild</body></html>")
            << u"Das Dateiformat wird nicht unterstützt: %1"_s;
        QTest::newRow("a PNG of 100 megapixels cut after its header")
            << served(png_header(10000, 10000, 8, 2, false), "image/png")
            << u"Das Bild ist unvollständig oder beschädigt: %1\nDie Datei ist zu kurz für "
               u"10000 × 10000 Pixel."_s;
        QTest::newRow("a WebP of 100 megapixels")
            << served(webp_header(12500, 8000), "image/webp")
            << u"Das Bild ist zu groß: 12500 × 8000 Pixel. Bei WebP-Dateien sind höchstens 50 "
               u"Megapixel erlaubt."_s;
        QTest::newRow("a PNG beyond what the helper takes")
            << served(png_header(40000, 40000, 8, 6, false), "image/png")
            << u"Das Bild ist zu groß: 40000 × 40000 Pixel."_s;
        QTest::newRow("gone from the server") << ScriptedServer::text(404, "nicht gefunden")
                                              << u"Der Server antwortete mit HTTP-Code 404"_s;
        QTest::newRow("a server that stops answering") << stalled() << u"Verbindungsfehler: "_s;
    }

    void failedLoadSaysWhyInsideThePreview() {
        QFETCH(ScriptedServer::Reply, reply);
        QFETCH(QString, reason);
        WindowHarness h;
        h.server.script("GET", "/i/a.png", reply);
        open_focused(h, Json::array({record(31, h.server, "/i/a.png")}));
        h.images_list()->setCurrentRow(0);

        QTest::keyClick(h.images_list(), Qt::Key_Space);

        QTRY_VERIFY(preview_shown(h));
        ImagePreview* preview = preview_of(h);
        QTRY_VERIFY_WITH_TIMEOUT(preview->message() != LOADING, 20000);
        const QString expected =
            NO_PREVIEW + (reason.contains(u"%1"_s)
                              ? reason.arg(QString::fromStdString(link(h.server, "/i/a.png")))
                              : reason);
        QVERIFY2(preview->message().startsWith(expected), qPrintable(preview->message()));
        QVERIFY(preview->picture().isNull());
        // Said inside the window, where assistive technology reads it, and in no box.
        QCOMPARE(accessible_names(preview), QStringList{preview->message()});
        QCOMPARE(h.boxes.boxes().size(), 0);
        QVERIFY(preview->isVisible());
    }

    void imageWithoutWebLinkSaysSo() {
        WindowHarness h;
        Json image = sample::image(31, 7);
        image["full_url"] = "javascript:alert(1)";
        open_focused(h, Json::array({image}));
        h.images_list()->setCurrentRow(0);

        QTest::keyClick(h.images_list(), Qt::Key_Space);

        QTRY_VERIFY(preview_shown(h));
        QTRY_COMPARE(preview_of(h)->message(),
                     NO_PREVIEW + u"Das Bild hat keinen Link mit http:// oder https://."_s);
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    // Another folder takes the images the preview steps through: it closes, and what its load
    // brings later shows nowhere. A refresh of the same folder keeps it.
    void folderSwitchClosesThePreview() {
        WindowHarness h;
        h.server.script("GET", "/i/stau.jpg", stalled());
        h.server.script("GET", "/i/rot.png",
                        served(encoded(filled(40, 60, Qt::red), ".png"), "image/png"));
        open_focused(h, Json::array({record(31, h.server, "/i/stau.jpg"),
                                     record(32, h.server, "/i/rot.png")}));
        h.images_list()->setCurrentRow(1);
        QTest::keyClick(h.images_list(), Qt::Key_Space);
        QTRY_VERIFY(preview_shown(h));
        ImagePreview* preview = preview_of(h);
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().size(), QSize(40, 60), 20000);

        h.button(u"Aktualisieren"_s)->click();
        QVERIFY(h.settle());
        QVERIFY(preview->isVisible());
        QCOMPARE(preview->image()->id, Json(32));

        // The stalled image is loading as the folder changes.
        QTest::keyClick(preview, Qt::Key_Left);
        QCOMPARE(preview->message(), LOADING);
        Json other = record(41, h.server, "/i/rot.png");
        other["folder_id"] = 8;
        h.server.script("GET", "/api/images.php",
                        ScriptedServer::json(sample::images(Json::array({other}))));
        Q_EMIT h.folder_list()->itemClicked(h.folder_list()->item(1));
        QVERIFY(h.settle());

        QVERIFY(!preview->isVisible());
        QCOMPARE(h.images_list()->count(), 1);
        // Space on the new folder's image opens it anew.
        QVERIFY(h.show_active());
        h.images_list()->setCurrentRow(0);
        h.images_list()->setFocus();
        QTest::keyClick(h.images_list(), Qt::Key_Space);
        QTRY_VERIFY(preview->isVisible());
        QCOMPARE(preview->image()->id, Json(41));
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().size(), QSize(40, 60), 20000);
    }
};

QTEST_MAIN(TestWindowPreview)
#include "test_window_preview.moc"
