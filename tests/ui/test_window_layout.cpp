// The window on the screen it opens on: its size, what gives way on a short screen, what can be
// reached in it, and how it looks. The same tests run on a large and a desktop screen, a laptop
// and a scaled high-resolution screen (see CMake).
#include "support/window_harness.h"
#include "ui/drop_area.h"
#include "ui/window_frame.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int OPENING_WIDTH = 1100;
// What a desktop's title bar takes above the window.
constexpr int TITLE_BAR = 32;
constexpr int LARGEST_MINIMUM_HEIGHT = 600;
const QColor FOCUS_BORDER(0x7d, 0xd3, 0xfc);
// The side of the pictures that the images list is to show beside its texts.
constexpr int PICTURE_SIDE = 64;

// What each screen of the tests shows at the opening size: rows of the images list in sight
// without scrolling, with rows of two lines of text and with rows that show a picture; and
// whether the screen has room for the whole window, so that nothing gives way.
struct ScreenExpectation {
    int rows;
    int picture_rows;
    bool roomy;
    // The same before the first upload, while the images list has the room of the result box's
    // fields.
    int rows_before_upload;
    int picture_rows_before_upload;
    // Pictures of the grid wholly in sight then, with their names, on a folder of many pages:
    // rows of seven. On the desktop a fifth row is partly in sight, whole where the font's lines
    // are not taller than Arial's.
    int grid_pictures_before_upload;
};

ScreenExpectation expected_on_this_screen() {
    static const std::map<QString, ScreenExpectation> screens = {
        {u"large"_s, {4, 4, true, 9, 6, 42}},
        {u"desktop"_s, {4, 4, false, 9, 6, 28}},
        {u"laptop"_s, {1, 1, false, 4, 3, 14}},
        {u"hidpi"_s, {1, 1, false, 4, 2, 7}},
    };
    return screens.at(QGuiApplication::primaryScreen()->name());
}

Json image_records(int count) {
    Json records = Json::array();
    for (int id = 1; id <= count; ++id)
        records.push_back(sample::image(id, 7));
    return records;
}

// A shown, active window listing count images of folder 7, the configured default.
void open_shown(WindowHarness& h, int images) {
    sample::script_start(h.server, sample::images(image_records(images)));
    h.write_config({{"default_folder_id", 7}});
    h.open();
    QVERIFY(h.show_active());
}

QRect available_geometry() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Puts a link in the result box, as an upload does: the box opens to its fields.
void show_an_upload(const WindowHarness& h) {
    const QSize before = h.window->size();
    h.share_field(0)->setText(u"https://i.korvelo.de/bild1.webp"_s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QVERIFY(h.share_field(0)->isVisible());
    // The window opened as tall as it is with the box open: it keeps its size.
    QCOMPARE(h.window->size(), before);
}

// Resizes the window and lets the layouts settle.
void resize_to(MainWindow& window, const QSize& size) {
    const QSize before = window.size();
    window.resize(size);
    QTRY_VERIFY(window.size() != before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Brings the window to its smallest size and lets the layouts settle.
void shrink_to_minimum(MainWindow& window) {
    resize_to(window, QSize(1, 1));
}

void add_upload_rows() {
    QTest::addColumn<bool>("uploaded");
    QTest::newRow("before the first upload") << false;
    QTest::newRow("after an upload") << true;
}

void add_size_rows() {
    QTest::addColumn<bool>("minimum");
    QTest::newRow("opening size") << false;
    QTest::newRow("minimum size") << true;
}

QScrollArea* column_scroll(const WindowHarness& h) {
    return h.window->findChild<QScrollArea*>(u"ContentScroll"_s);
}

// The widget's rectangle in what shows it (the column's view or the central widget), and that
// view's rectangle.
std::pair<QRect, QRect> placement(const WindowHarness& h, const QWidget* widget) {
    QScrollArea* scroll = column_scroll(h);
    const QWidget* view =
        scroll->widget()->isAncestorOf(widget) ? scroll->viewport() : h.window->centralWidget();
    return {QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()), view->rect()};
}

// The rows of the images list that are wholly in sight: inside the list's view and inside what
// the column's view shows of it.
int rows_in_sight(const WindowHarness& h) {
    QListWidget* list = h.images_list();
    const auto [list_rect, shown] = placement(h, list);
    int rows = 0;
    for (int row = 0; row < list->count(); ++row) {
        const QRect item = list->visualItemRect(list->item(row));
        const QRect placed(list_rect.topLeft() + list->viewport()->mapTo(list, item.topLeft()),
                           item.size());
        if (list->viewport()->rect().contains(item) && shown.contains(placed))
            ++rows;
    }
    return rows;
}

// How many labels of the share fields sit beside their fields rather than above them.
int labels_beside_fields(const WindowHarness& h) {
    int beside = 0;
    const auto labels = h.window->findChild<QWidget*>(u"ResultBox"_s)->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (const QWidget* field = label->buddy()) {
            const int field_top = field->mapTo(label->parentWidget(), QPoint(0, 0)).y();
            if (label->geometry().bottom() > field_top)
                ++beside;
        }
    }
    return beside;
}

// Gives every listed image a picture, as tall as the list draws pictures.
void show_pictures(const WindowHarness& h) {
    QListWidget* list = h.images_list();
    QPixmap picture(PICTURE_SIDE, PICTURE_SIDE);
    picture.fill(Qt::darkCyan);
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setIcon(picture);
    list->setIconSize(picture.size());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Moves the focus to the control as Tab would; the column scrolls to it.
void focus(QWidget* control) {
    control->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(control->hasFocus());
}

// Scrolls the column to a widget that takes no focus.
void scroll_to(const WindowHarness& h, QWidget* widget) {
    QScrollArea* scroll = column_scroll(h);
    if (scroll->widget()->isAncestorOf(widget))
        scroll->ensureWidgetVisible(widget, 0, 0);
}

QString describe(QWidget* widget) {
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    // Fields named by their label.
    const QString name = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    return name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name;
}

QWidget* control(const WindowHarness& h, const QString& name) {
    for (QWidget* widget : h.window->findChildren<QWidget*>()) {
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) &&
            describe(widget) == name)
            return widget;
    }
    return nullptr;
}

// The window as drawn, and a function from window coordinates to the image's pixels.
struct Picture {
    QImage image;
    qreal scale;
    QColor at(const QPoint& point) const {
        return image.pixelColor((point.toPointF() * scale).toPoint());
    }
};

Picture picture_of(MainWindow& window) {
    const QImage image = window.grab().toImage();
    return {image, image.devicePixelRatio()};
}

// The colour that covers most of widget where it shows in the window: its background.
QString dominant_colour(MainWindow& window, const QWidget* widget) {
    const Picture picture = picture_of(window);
    const QRect area(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[picture.at(QPoint(x, y)).rgb()];
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](auto a, auto b) { return a.second < b.second; });
    return QColor(most->first).name();
}

int lightest(const QImage& image) {
    int result = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.alpha() > 0)
                result = qMax(result, colour.lightness());
        }
    }
    return result;
}

} // namespace

class TestWindowLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowOpensWithinTheScreenBesideATitleBar() {
        WindowHarness h;
        open_shown(h, 1);
        const QRect screen = available_geometry();
        const QSize size = h.window->size();
        qInfo("opening size: %d x %d", size.width(), size.height());
        QCOMPARE(size.width(), OPENING_WIDTH);
        QVERIFY(size.height() + TITLE_BAR <= screen.height());
        QScrollArea* scroll = column_scroll(h);
        if (expected_on_this_screen().roomy) {
            // As tall as the column needs with nothing given up, and no taller, before the first
            // upload and after it.
            QCOMPARE(scroll->widget()->minimumSizeHint().height(), scroll->viewport()->height());
            show_an_upload(h);
            QCOMPARE(labels_beside_fields(h), 0);
            QCOMPARE(scroll->widget()->minimumSizeHint().height(), scroll->viewport()->height());
        } else {
            // Shrunk only as far as the screen needs it.
            QVERIFY(size.height() >= screen.height() - 100);
        }
    }

    void columnFitsTheWindowAsItOpens() {
        WindowHarness h;
        open_shown(h, 6);
        QScrollArea* scroll = column_scroll(h);
        QCOMPARE(scroll->widget()->height(), scroll->viewport()->height());
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    }

    void imagesListRowsAreInSightAsTheWindowOpens_data() { add_upload_rows(); }

    void imagesListRowsAreInSightAsTheWindowOpens() {
        QFETCH(bool, uploaded);
        WindowHarness h;
        open_shown(h, 25);
        if (uploaded)
            show_an_upload(h);
        const int rows = rows_in_sight(h);
        qInfo("rows in sight: %d of %d px", rows, h.images_list()->sizeHintForRow(0));
        const ScreenExpectation expected = expected_on_this_screen();
        QVERIFY2(rows >= (uploaded ? expected.rows : expected.rows_before_upload),
                 qPrintable(QString::number(rows)));
    }

    void rowsWithPicturesAreInSightAsTheWindowOpens_data() { add_upload_rows(); }

    // Rows that show a picture beside their texts are taller; the column gives way anew.
    void rowsWithPicturesAreInSightAsTheWindowOpens() {
        QFETCH(bool, uploaded);
        WindowHarness h;
        open_shown(h, 25);
        if (uploaded)
            show_an_upload(h);
        const int text_row = h.images_list()->sizeHintForRow(0);
        show_pictures(h);
        const int picture_row = h.images_list()->sizeHintForRow(0);
        QVERIFY(picture_row >= PICTURE_SIDE && picture_row > text_row);
        const int rows = rows_in_sight(h);
        qInfo("rows in sight: %d of %d px", rows, picture_row);
        const ScreenExpectation expected = expected_on_this_screen();
        QVERIFY2(rows >= (uploaded ? expected.picture_rows : expected.picture_rows_before_upload),
                 qPrintable(QString::number(rows)));
    }

    // A folder of 140 images in the grid, as the window opens: the pictures wholly in sight.
    void gridPicturesAreInSightAsTheWindowOpens() {
        WindowHarness h;
        const Json all = image_records(140);
        for (int offset = 25; offset < 140; offset += 25) {
            const Json page(all.begin() + offset, all.begin() + qMin(offset + 25, 140));
            h.server.script("GET", "/api/images.php?offset=" + std::to_string(offset),
                            ScriptedServer::json(sample::images(page)));
        }
        open_shown(h, 25);
        auto* grid_switch = h.window->findChild<QPushButton*>(u"ViewSwitch"_s);
        grid_switch->click();
        QVERIFY(grid_switch->isChecked());
        QVERIFY(h.settle());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int pictures = rows_in_sight(h);
        qInfo("grid pictures in sight: %d of %d listed", pictures, int(h.images_list()->count()));
        QVERIFY2(pictures >= expected_on_this_screen().grid_pictures_before_upload,
                 qPrintable(QString::number(pictures)));
    }

    void labelsMoveBesideTheirFieldsOnlyOnAShortScreen() {
        WindowHarness h;
        open_shown(h, 1);
        show_an_upload(h);
        QCOMPARE(labels_beside_fields(h), expected_on_this_screen().roomy ? 0 : 4);
    }

    // What the column gave up, it takes back: a window made taller looks as one opened so.
    void columnTakesBackWhatItGaveWhenTheWindowGrows() {
        WindowHarness h;
        open_shown(h, 6);
        const auto heights = [&] {
            QList<int> result;
            for (const QString& name :
                 {u"TopBar"_s, u"DropArea"_s, u"ResultBox"_s, u"ImagesBox"_s, u"LogBox"_s})
                result << h.window->findChild<QWidget*>(name)->height();
            return result;
        };
        show_an_upload(h);
        const QSize tall(OPENING_WIDTH, 1300);
        resize_to(*h.window, tall);
        const QList<int> roomy = heights();
        QCOMPARE(labels_beside_fields(h), 0);

        resize_to(*h.window, QSize(OPENING_WIDTH, 680));
        QCOMPARE(labels_beside_fields(h), 4);
        QVERIFY(heights() != roomy);

        resize_to(*h.window, tall);
        QCOMPARE(labels_beside_fields(h), 0);
        QCOMPARE(heights(), roomy);
    }

    // The list and the log give way by being made shorter, never by a trial at another height:
    // the list keeps its top row where it can, and the log its last line.
    void listAndLogKeepTheirPlaceWhileTheWindowIsResized() {
        WindowHarness h;
        open_shown(h, 25);
        for (int line = 0; line < 40; ++line)
            h.window->log(u"Zeile %1"_s.arg(line));
        QScrollBar* log = h.window->findChild<QTextEdit*>(u"LogBox"_s)->verticalScrollBar();
        QScrollBar* list = h.images_list()->verticalScrollBar();
        QTRY_VERIFY(list->maximum() > 0);
        list->setValue(list->maximum());
        for (const int height : {700, 660, 640, 720, 690, 1300}) {
            const int top_row = list->value();
            resize_to(*h.window, QSize(OPENING_WIDTH, height));
            QCOMPARE(log->value(), log->maximum());
            QCOMPARE(list->value(), qMin(top_row, list->maximum()));
        }
    }

    // A drag lights the drop area up with a fresh polish of its style, which must leave the
    // height it gave up as it is.
    void dropAreaKeepsItsHeightWhileADragHovers() {
        WindowHarness h;
        open_shown(h, 6);
        auto* drop_area = h.window->findChild<QWidget*>(u"DropArea"_s);
        QScrollArea* scroll = column_scroll(h);
        const int height = drop_area->height();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(h.dir.filePath(u"Foto.jpg"_s))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(drop_area, &enter);
        QVERIFY(enter.isAccepted());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(drop_area->height(), height);
        QCOMPARE(scroll->widget()->height(), scroll->viewport()->height());
    }

    void windowShrinksToAShortScreen() {
        WindowHarness h;
        open_shown(h, 1);
        shrink_to_minimum(*h.window);
        const QSize minimum = h.window->size();
        qInfo("minimum window size: %d x %d", minimum.width(), minimum.height());
        QVERIFY(minimum.height() <= LARGEST_MINIMUM_HEIGHT);
        QVERIFY(minimum.width() <= available_geometry().width());
    }

    void roundControlsFitBesideTheStatus_data() { add_size_rows(); }

    // While a long round runs, the top bar holds its count, its progress bar and its stop button
    // beside the folder choice, at every window size, and the window does not grow for them.
    void roundControlsFitBesideTheStatus() {
        QFETCH(bool, minimum);
        WindowHarness h;
        auto slow = ScriptedServer::json({{"success", true}, {"image", sample::image(1, 7)}});
        slow.delay = std::chrono::seconds(30);
        h.server.script("POST", "/api/upload.php", slow);
        open_shown(h, 1);
        if (minimum)
            shrink_to_minimum(*h.window);
        const QSize before = h.window->size();
        QImage photo(60, 40, QImage::Format_RGB32);
        photo.fill(Qt::darkRed);
        const QString path = h.dir.filePath(u"foto.jpg"_s);
        QVERIFY(photo.save(path, "JPEG"));

        Q_EMIT h.window->findChild<DropArea*>()->files_dropped(
            QList<QByteArray>(300, QFile::encodeName(path)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(h.status_label()->text(), u"Upload 1 von 300 läuft..."_s);
        QCOMPARE(h.window->size(), before);

        auto* top_bar = h.window->findChild<QFrame*>(u"TopBar"_s);
        QRect previous;
        for (int i = 0; i < top_bar->layout()->count(); ++i) {
            QWidget* widget = top_bar->layout()->itemAt(i)->widget();
            QVERIFY2(widget->isVisible(), widget->metaObject()->className());
            QVERIFY2(top_bar->rect().contains(widget->geometry()),
                     widget->metaObject()->className());
            QVERIFY(!widget->geometry().intersects(previous));
            previous = widget->geometry();
        }
        QVERIFY(h.status_label()->width() >= h.status_label()->sizeHint().width());
        // The folder choice still shows its entries in full.
        QVERIFY(h.folder_combo()->width() >= h.folder_combo()->sizeHint().width());
        h.button(u"Abbrechen"_s)->click();
        QTRY_VERIFY(h.button(u"Abbrechen"_s)->isHidden());
    }

    void everyControlCanBeBroughtIntoView_data() {
        QTest::addColumn<bool>("minimum");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("opening size") << false << false;
        QTest::newRow("minimum size") << true << false;
        QTest::newRow("opening size after an upload") << false << true;
        QTest::newRow("minimum size after an upload") << true << true;
    }

    void everyControlCanBeBroughtIntoView() {
        QFETCH(bool, minimum);
        QFETCH(bool, uploaded);
        WindowHarness h;
        open_shown(h, 6);
        if (uploaded)
            show_an_upload(h);
        if (minimum)
            shrink_to_minimum(*h.window);

        QScrollArea* scroll = column_scroll(h);
        QVERIFY(scroll != nullptr);
        const QRect view(scroll->viewport()->mapTo(h.window.get(), QPoint(0, 0)),
                         scroll->viewport()->size());
        QVERIFY(h.window->rect().contains(view));
        // Up and down only: the column is never cut off at the side.
        QCOMPARE(scroll->widget()->width(), scroll->viewport()->width());
        QVERIFY(scroll->widget()->minimumSizeHint().width() <= scroll->viewport()->width());

        int controls = 0;
        for (QWidget* widget : h.window->findChildren<QWidget*>()) {
            if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus))
                continue;
            ++controls;
            focus(widget);
            const auto [rect, shown] = placement(h, widget);
            QVERIFY2(shown.contains(rect), qPrintable(describe(widget)));
        }
        // The result box's four fields and four buttons come with the first upload.
        QVERIFY(controls >= (uploaded ? 15 : 7));
    }

    // Rows of the list are given up only where the window then shows the whole column.
    void fourImagesShowWhereTheColumnScrolls() {
        WindowHarness h;
        open_shown(h, 6);
        shrink_to_minimum(*h.window);
        QListWidget* list = h.images_list();
        QCOMPARE(list->count(), 6);
        focus(list);
        for (int row = 0; row < 4; ++row) {
            const QRect item = list->visualItemRect(list->item(row));
            QVERIFY2(list->viewport()->rect().contains(item), qPrintable(list->item(row)->text()));
        }
    }

    void labelsShowTheColourOfTheirFrame_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("label"); // its text or object name
        QTest::addColumn<QString>("colour");
        QTest::newRow("app title") << u"Sidebar"_s << u"Korvelo"_s << u"#111827"_s;
        QTest::newRow("folders title") << u"Sidebar"_s << u"Ordner"_s << u"#111827"_s;
        QTest::newRow("target folder") << u"TopBar"_s << u"Zielordner:"_s << u"#111827"_s;
        QTest::newRow("status") << u"TopBar"_s << u"StatusLabel"_s << u"#111827"_s;
        QTest::newRow("drop title") << u"DropArea"_s << u"DropTitle"_s << u"#0f172a"_s;
        QTest::newRow("drop hint") << u"DropArea"_s << u"DropSubtitle"_s << u"#0f172a"_s;
        QTest::newRow("result title") << u"ResultBox"_s << u"Letzter Upload"_s << u"#111827"_s;
        QTest::newRow("share field") << u"ResultBox"_s << u"Direktlink"_s << u"#111827"_s;
        QTest::newRow("result hint") << u"ResultBox"_s << u"ResultHint"_s << u"#111827"_s;
        QTest::newRow("images title")
            << u"ImagesBox"_s << u"Bilder im ausgewählten Ordner"_s << u"#111827"_s;
        // The account summary keeps a box of its own.
        QTest::newRow("account") << u"Sidebar"_s << u"AccountLabel"_s << u"#0f172a"_s;
    }

    void labelsShowTheColourOfTheirFrame() {
        QFETCH(QString, frame);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        WindowHarness h;
        open_shown(h, 1);
        if (label != u"ResultHint"_s)
            show_an_upload(h);
        QLabel* found = nullptr;
        for (QLabel* each : h.window->findChild<QWidget*>(frame)->findChildren<QLabel*>()) {
            if (each->text() == label || each->objectName() == label)
                found = each;
        }
        QVERIFY(found != nullptr);
        scroll_to(h, found);
        QCOMPARE(dominant_colour(*h.window, found), colour);
    }

    void focusedControlsShowALightBorder_data() {
        QTest::addColumn<QString>("name");
        for (const QString& name :
             {u"Ordner"_s, u"Aktualisieren"_s, u"Zielordner"_s, u"Bilder hier reinziehen"_s,
              u"Direktlink"_s, u"Markdown kopieren"_s, u"Bilder im ausgewählten Ordner"_s,
              u"Ausgewähltes Bild löschen"_s, u"Protokoll"_s})
            QTest::newRow(qPrintable(name)) << name;
    }

    void focusedControlsShowALightBorder() {
        QFETCH(QString, name);
        WindowHarness h;
        open_shown(h, 1);
        show_an_upload(h);
        QWidget* widget = control(h, name);
        QVERIFY(widget != nullptr);
        const auto top_edge = [&] {
            scroll_to(h, widget);
            const QPoint middle = widget->mapTo(h.window.get(), QPoint(widget->width() / 2, 1));
            return picture_of(*h.window).at(middle);
        };

        QWidget* elsewhere = control(h, name == u"Ordner"_s ? u"Protokoll"_s : u"Ordner"_s);
        focus(elsewhere);
        QVERIFY(top_edge() != FOCUS_BORDER);

        focus(widget);
        QCOMPARE(top_edge().name(), FOCUS_BORDER.name());
    }

    void scrollBarsKeepTheDarkPalette() {
        WindowHarness h;
        open_shown(h, 30);
        QScrollBar* images = h.images_list()->verticalScrollBar();
        scroll_to(h, h.images_list());
        QTRY_VERIFY(images->isVisible());
        const int light = lightest(images->grab().toImage());
        // The handle stands out from the track, and nothing is as light as Qt's default bars.
        QVERIFY2(light >= 50 && light < 100, qPrintable(QString::number(light)));

        QScrollBar* column = column_scroll(h)->verticalScrollBar();
        if (column->isVisible())
            QVERIFY(lightest(column->grab().toImage()) < 100);
    }

    void roomLeavesSpaceForFrameAndPanels_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("panels_reported");
        QTest::addColumn<QSize>("room");
        const QRect screen(0, 0, 1366, 768);
        QTest::newRow("X11 with a panel") << QRect(0, 32, 1366, 736) << true << QSize(1350, 688);
        QTest::newRow("X11 without one") << screen << true << QSize(1350, 720);
        // Wayland tells nothing of the panels: room is left for one.
        QTest::newRow("Wayland") << screen << false << QSize(1350, 680);
    }

    void roomLeavesSpaceForFrameAndPanels() {
        QFETCH(QRect, available);
        QFETCH(bool, panels_reported);
        QFETCH(QSize, room);
        QCOMPARE(window_room(QRect(0, 0, 1366, 768), available, panels_reported), room);
    }

    void iconIsDrawnSharpAtAnySize() {
        WindowHarness h;
        open_shown(h, 1);
        const QIcon icon = h.window->windowIcon();
        for (const int side : {16, 48, 256, 512}) {
            for (const qreal ratio : {1.0, 2.0})
                QCOMPARE(icon.pixmap(QSize(side, side), ratio).size(), QSize(side, side) * ratio);
        }
    }
};

QTEST_MAIN(TestWindowLayout)
#include "test_window_layout.moc"
