// The images list's menu, grid, selection, drag and preview on a real X server, as on a user's
// desktop: keys and the pointer come through the server (xdotool), and the drag ends in another
// program, which records what it got; files are dragged in from another program too. Runs under
// xvfb-run with QT_QPA_PLATFORM=xcb.
#include "support/private_temp_dir.h"
#include "support/window_harness.h"
#include "support/xdotool.h"
#include "ui/drop_area.h"
#include "ui/image_preview.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString LINK = u"https://i.korvelo.de/bild31.webp"_s;

// A window that lists records (two images of folder 7) at the top left of the screen, active, its
// images list with the focus on the first image.
void open_on_screen(WindowHarness& h, const Json& records = Json::array({sample::image(31, 7),
                                                                         sample::image(32, 7)})) {
    sample::script_start(h.server, sample::images(records));
    h.write_config({{"default_folder_id", 7}});
    h.open();
    h.window->move(0, 0);
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    QListWidget* list = h.images_list();
    list->setFocus();
    list->setCurrentRow(0);
    QVERIFY(!list->visibleRegion().isEmpty());
}

QPoint centre_of_row(const WindowHarness& h, int row) {
    QListWidget* list = h.images_list();
    return list->viewport()->mapToGlobal(list->visualItemRect(list->item(row)).center());
}

// Clicks the switch to the grid through the X server and waits for the grid.
void switch_to_grid(const WindowHarness& h) {
    auto* button = h.window->findChild<QPushButton*>(u"ViewSwitch"_s);
    QVERIFY(button != nullptr && !button->isChecked());
    const QPoint centre = button->mapToGlobal(button->rect().center());
    QVERIFY(xdotool({u"mousemove"_s, number(centre.x()), number(centre.y()), u"click"_s, u"1"_s}));
    QTRY_COMPARE(h.images_list()->viewMode(), QListView::IconMode);
}

// A photo-like JPEG of 1600 x 1200 in dir.
QString make_photo(const QTemporaryDir& dir) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / 1600, y * 255 / 1200, 90));
    const QString path = dir.filePath(u"Urlaub.jpg"_s);
    image.save(path, "JPEG", 85);
    return path;
}

// Adds row to the selection with Ctrl and a click through the X server.
void control_click(const WindowHarness& h, int row) {
    const QPoint centre = centre_of_row(h, row);
    QVERIFY(xdotool({u"mousemove"_s, number(centre.x()), number(centre.y()), u"keydown"_s,
                     u"ctrl"_s, u"click"_s, u"1"_s, u"keyup"_s, u"ctrl"_s}));
}

} // namespace

class TestWindowX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), u"xcb"_s); }

    void menuOpensAndChoosesThroughTheXServer_data() {
        QTest::addColumn<QStringList>("open"); // xdotool's arguments
        QTest::newRow("Menu key") << QStringList{u"key"_s, u"Menu"_s};
        QTest::newRow("Shift+F10") << QStringList{u"key"_s, u"shift+F10"_s};
        QTest::newRow("right click") << QStringList{u"click"_s, u"3"_s};
    }

    void menuOpensAndChoosesThroughTheXServer() {
        QFETCH(QStringList, open);
        WindowHarness h;
        open_on_screen(h);
        h.images_list()->setCurrentRow(1);
        QApplication::clipboard()->setText(u"vorher"_s);
        const QPoint row = centre_of_row(h, 1);
        // Without --sync, which waits for a move that never comes where the pointer is already.
        QVERIFY(xdotool({u"mousemove"_s, number(row.x()), number(row.y())}));

        QVERIFY(xdotool(open));

        QTRY_VERIFY(open_menu() != nullptr);
        QMenu* menu = open_menu();
        QCOMPARE(menu->actions().size(), 4);
        for (int step = 0; step < 6; ++step) {
            if (menu->activeAction() != nullptr &&
                menu->activeAction()->text() == u"Link kopieren"_s)
                break;
            QVERIFY(xdotool({u"key"_s, u"Down"_s}));
            QTRY_VERIFY(menu->activeAction() != nullptr);
        }
        QCOMPARE(menu->activeAction()->text(), u"Link kopieren"_s);
        QVERIFY(xdotool({u"key"_s, u"Return"_s}));

        QTRY_COMPARE(QApplication::clipboard()->text(), u"https://i.korvelo.de/bild32.webp"_s);
        QVERIFY(open_menu() == nullptr);
        QCOMPARE(h.log_lines().last(), u"Bildlink kopiert: https://i.korvelo.de/bild32.webp"_s);
    }

    void gridSelectsAndCopiesThroughTheXServer() {
        WindowHarness h;
        open_on_screen(h);
        switch_to_grid(h);
        QListWidget* list = h.images_list();
        // Side by side.
        QCOMPARE(list->visualItemRect(list->item(1)).top(),
                 list->visualItemRect(list->item(0)).top());
        QApplication::clipboard()->setText(u"vorher"_s);
        const QPoint second = centre_of_row(h, 1);
        QVERIFY(
            xdotool({u"mousemove"_s, number(second.x()), number(second.y()), u"click"_s, u"1"_s}));
        QTRY_COMPARE(list->currentRow(), 1);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(1)});
        control_click(h, 0);
        QTRY_COMPARE(list->selectedItems().size(), 2);
        control_click(h, 1);
        QTRY_COMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(0)});
        QVERIFY(xdotool({u"key"_s, u"ctrl+a"_s}));
        QTRY_COMPARE(list->selectedItems().size(), 2);
        QVERIFY(xdotool({u"key"_s, u"Return"_s}));
        QTRY_COMPARE(QApplication::clipboard()->text(),
                     LINK + u"\nhttps://i.korvelo.de/bild32.webp"_s);
        QCOMPARE(h.status_label()->text(), u"2 Bildlinks kopiert"_s);
    }

    void draggedImageDropsIntoAnotherProgramAsItsLink_data() {
        QTest::addColumn<bool>("several");
        QTest::newRow("one image of the list") << false;
        QTest::newRow("two images of the grid") << true;
    }

    void draggedImageDropsIntoAnotherProgramAsItsLink() {
        QFETCH(bool, several);
        WindowHarness h;
        open_on_screen(h);
        if (several) {
            switch_to_grid(h);
            control_click(h, 1);
            QTRY_COMPARE(h.images_list()->selectedItems().size(), 2);
        }
        const QStringList links =
            several ? QStringList{LINK, u"https://i.korvelo.de/bild32.webp"_s} : QStringList{LINK};
        QProcess target;
        target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QRect area(h.window->frameGeometry().right() + 20, 100, 140, 200);
        QVERIFY2(h.window->screen()->geometry().contains(area), "no room beside the window");
        target.start(
            QString::fromUtf8(DROP_RECORDER),
            {number(area.x()), number(area.y()), number(area.width()), number(area.height())});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += target.readAllStandardOutput()).contains("bereit\n"),
                                 20'000);

        const QPoint from = centre_of_row(h, 0);
        QVERIFY(
            xdotool({u"mousemove"_s, number(from.x()), number(from.y()), u"mousedown"_s, u"1"_s}));
        QTRY_VERIFY(QGuiApplication::mouseButtons() == Qt::LeftButton);

        // From here on the drag's own event loop runs: the pointer is moved by xdotool runs one
        // after the other, as a hand moves it, each seen on its own, and then back and forth by a
        // pixel until the target has seen the drag, when the button goes up. Should the target
        // never see it, the button goes up after a minute all the same, so that the test ends.
        const QPoint to = area.center();
        QList<QStringList> path{
            {u"mousemove"_s, u"--sync"_s, number(from.x() + 20), number(from.y())},
            {u"mousemove"_s, u"--sync"_s, number(from.x() + 60), number(from.y() + 10)},
            {u"mousemove"_s, u"--sync"_s, number(to.x()), number(to.y())}};
        QProcess hand;
        bool seen = false;
        bool released = false;
        int nudges = 0;
        const auto move_on = [&] {
            if (released || hand.state() != QProcess::NotRunning)
                return;
            if (seen || nudges > 600) {
                released = true;
                hand.start(u"xdotool"_s, {u"mouseup"_s, u"1"_s});
            } else if (!path.isEmpty()) {
                hand.start(u"xdotool"_s, path.takeFirst());
            } else {
                const QString step = ++nudges % 2 == 0 ? u"1"_s : u"-1"_s;
                hand.start(u"xdotool"_s, {u"mousemove_relative"_s, u"--"_s, step, step});
            }
        };
        // Timed on hand, so that no step is left once the test has ended.
        QObject::connect(&hand, &QProcess::finished,
                         [&] { QTimer::singleShot(100, &hand, move_on); });
        QObject::connect(&target, &QProcess::readyReadStandardOutput, [&] {
            said += target.readAllStandardOutput();
            seen = said.contains("über\n");
        });
        move_on();
        QTRY_VERIFY_WITH_TIMEOUT(target.state() == QProcess::NotRunning, 120'000);
        said += target.readAllStandardOutput();
        QTRY_VERIFY(released && hand.state() == QProcess::NotRunning);

        QVERIFY2(seen, "the target never saw the drag");
        const QList<QByteArray> lines = said.trimmed().split('\n');
        const QJsonObject dropped = QJsonDocument::fromJson(lines.last()).object();
        QVERIFY2(!dropped.isEmpty(), said.constData());
        qInfo("the other program got: %s", lines.last().constData());
        QCOMPARE(dropped[u"urls"_s].toArray(), QJsonArray::fromStringList(links));
        QCOMPARE(dropped[u"text"_s].toString(), links.join(u'\n'));
        // Offered as copy or link only: a target that asks for a move still gets a copy, and the
        // image stays listed.
        QCOMPARE(dropped[u"action"_s].toString(), u"copy"_s);
        QCOMPARE(h.images_list()->count(), 2);
        // Nothing else came along: no key, no local file.
        const QJsonObject contents = dropped[u"data"_s].toObject();
        for (auto it = contents.begin(); it != contents.end(); ++it) {
            QVERIFY2(!it.value().toString().contains(u"test-key"_s), qPrintable(it.key()));
            QVERIFY2(!it.value().toString().contains(u"file:"_s), qPrintable(it.key()));
        }
        QVERIFY(contents.contains(u"text/uri-list"_s));
        QVERIFY(contents.contains(u"text/plain"_s));
    }

    // Space opens the larger look, the arrows step through the list and Escape closes it, all
    // as keys through the X server to whichever window has the focus.
    void previewOpensStepsAndClosesThroughTheXServer() {
        WindowHarness h;
        Json records = Json::array();
        for (const auto& [id, colour] : {std::pair{31, QColor(Qt::red)}, {32, QColor(Qt::blue)}}) {
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(colour);
            QBuffer png;
            png.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&png, "PNG"));
            const std::string path = "/i/" + std::to_string(id) + ".png";
            h.server.script("GET", path,
                            ScriptedServer::text(200, png.data().toStdString(), "image/png"));
            Json record = sample::image(id, 7);
            record["full_url"] = h.server.base_url() + path;
            records.push_back(record);
        }
        open_on_screen(h, records);

        QVERIFY(xdotool({u"key"_s, u"space"_s}));

        QTRY_VERIFY(h.window->findChild<ImagePreview*>() != nullptr);
        ImagePreview* preview = h.window->findChild<ImagePreview*>();
        QVERIFY(QTest::qWaitForWindowActive(preview));
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().size(), QSize(40, 30), 20000);
        QCOMPARE(preview->picture().pixelColor(20, 15), QColor(Qt::red));

        QVERIFY(xdotool({u"key"_s, u"Right"_s}));
        QTRY_COMPARE(h.images_list()->currentRow(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(preview->picture().pixelColor(20, 15), QColor(Qt::blue), 20000);
        QVERIFY(xdotool({u"key"_s, u"Left"_s}));
        QTRY_COMPARE(h.images_list()->currentRow(), 0);

        QVERIFY(xdotool({u"key"_s, u"Escape"_s}));
        QTRY_VERIFY(!preview->isVisible());
        QCOMPARE(h.boxes.boxes().size(), 0);
    }

    // Files dragged from another program over the window start converting while the hand still
    // moves; the drop on the drop area uploads that conversion, and a drag taken back leaves
    // nothing behind: no folder, no log line, no request.
    void filesDraggedFromAnotherProgramConvertBeforeTheDrop_data() {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("dropped on the drop area") << true;
        QTest::newRow("taken back to its source") << false;
    }

    void filesDraggedFromAnotherProgramConvertBeforeTheDrop() {
        QFETCH(bool, dropped);
        PrivateTempDir temp;
        WindowHarness h;
        sample::script_start(h.server);
        h.server.script("POST", "/api/upload.php",
                        ScriptedServer::json({{"success", true}, {"image", sample::image(1, 7)}}));
        h.open();
        h.window->move(0, 0);
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        h.server.clear_requests();
        const QString photo = make_photo(h.dir);
        const QStringList log_before = h.log_lines();

        QProcess source;
        source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QRect area(h.window->frameGeometry().right() + 20, 100, 140, 200);
        QVERIFY2(h.window->screen()->geometry().contains(area), "no room beside the window");
        source.start(QString::fromUtf8(DRAG_SOURCE),
                     {number(area.x()), number(area.y()), number(area.width()),
                      number(area.height()), photo});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += source.readAllStandardOutput()).contains("bereit\n"),
                                 20'000);
        const QPoint from = area.center();
        QVERIFY(
            xdotool({u"mousemove"_s, number(from.x()), number(from.y()), u"mousedown"_s, u"1"_s}));

        // The drag's own event loop runs in the source: the hand moves on in steps of its own,
        // and over the drop area back and forth by a pixel until the window has seen the drag.
        auto* drop_area = h.window->findChild<DropArea*>();
        const QPoint to = drop_area->mapToGlobal(drop_area->rect().center());
        QList<QStringList> path{
            {u"mousemove"_s, u"--sync"_s, number(from.x() - 20), number(from.y())},
            {u"mousemove"_s, u"--sync"_s, number((from.x() + to.x()) / 2), number(to.y())},
            {u"mousemove"_s, u"--sync"_s, number(to.x()), number(to.y())}};
        QProcess hand;
        int nudges = 0;
        bool seen = false;
        const auto move_on = [&] {
            if (seen || hand.state() != QProcess::NotRunning)
                return;
            if (!path.isEmpty()) {
                hand.start(u"xdotool"_s, path.takeFirst());
            } else if (nudges < 600) {
                const QString step = ++nudges % 2 == 0 ? u"1"_s : u"-1"_s;
                hand.start(u"xdotool"_s, {u"mousemove_relative"_s, u"--"_s, step, step});
            }
        };
        QObject::connect(&hand, &QProcess::finished,
                         [&] { QTimer::singleShot(100, &hand, move_on); });
        move_on();
        // Converted while it hovers, and nothing said of it.
        QTRY_VERIFY_WITH_TIMEOUT(!temp.converted_webp().isEmpty(), 90'000);
        seen = true;
        QTRY_VERIFY(hand.state() == QProcess::NotRunning);
        const QString early = temp.converted_webp();
        QCOMPARE(h.log_lines(), log_before);
        QCOMPARE(h.server.request_count(), std::size_t(0));

        if (dropped) {
            QVERIFY(xdotool({u"mouseup"_s, u"1"_s}));
            QTRY_VERIFY2_WITH_TIMEOUT(
                h.log_lines().contains(u"Upload erfolgreich: https://i.korvelo.de/bild1.webp"_s),
                qPrintable(h.log_text() + u"\n"_s + QString::fromUtf8(said)), 30'000);
            // The round uploaded the conversion made while the drag hovered.
            QVERIFY2(h.log_lines().contains(u"WebP erstellt: "_s + early),
                     qPrintable(h.log_text()));
            QVERIFY(h.log_lines().contains(u"Datei erkannt: "_s + photo));
            QCOMPARE(h.server.requests_to("/api/upload.php").size(), std::size_t(1));
        } else {
            QVERIFY(xdotool({u"mousemove"_s, u"--sync"_s, number(from.x()), number(from.y())}));
            QVERIFY(xdotool({u"mouseup"_s, u"1"_s}));
            QTRY_COMPARE_WITH_TIMEOUT(temp.dirs().filter(u"korvelo_gui_"_s), QStringList(), 20'000);
            QCOMPARE(h.log_lines(), log_before);
            QCOMPARE(h.server.request_count(), std::size_t(0));
        }
        // The drag has ended for its source, however it took the drop.
        QTRY_VERIFY_WITH_TIMEOUT((said += source.readAllStandardOutput()).contains("ende "),
                                 20'000);
        source.terminate();
        QVERIFY(source.waitForFinished(10'000));
        QTRY_COMPARE_WITH_TIMEOUT(temp.dirs().filter(u"korvelo_gui_"_s), QStringList(), 20'000);
    }
};

QTEST_MAIN(TestWindowX11)
#include "test_window_x11.moc"
