/*
 * Opens a real main window for each test and reads back its widget tree, texts, sizes, colours and
 * fonts, and the box that reports an error. The fixture writes a configuration, opens the window
 * on it, waits until the start has ended and then forgets the boxes shown so far, so a test sees
 * just what it causes itself. Three helpers flatten a layout into a list of texts, stretches or
 * margins, which lets one comparison cover a whole row or column. Widgets are looked up by object
 * name, so renaming one breaks these tests as well as the style rules that select it by name.
 */
#include "support/modal_box_answerer.h"
#include "support/window_harness.h"
#include "ui/main_window.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

using namespace Qt::Literals::StringLiterals;

namespace {

// A window over a configuration that points at a closed port, so nothing leaves the machine.
struct WindowFixture {
    // Members are destroyed in reverse order: the window goes first, while the box answerer and
    // the configuration's directory still exist.
    QTemporaryDir dir;
    ModalBoxAnswerer boxes;
    std::unique_ptr<MainWindow> window;

    // Writes the configuration before the window opens, since the window is given just the
    // directory and reads the file from there.
    WindowFixture() {
        QFile file(config_file(dir.path()));
        if (file.open(QIODevice::WriteOnly))
            file.write(R"({"api_base": "http://127.0.0.1:9/api", "api_key": "k"})");
        // Closing flushes the buffered JSON to disk; without it the window could find an empty
        // file.
        file.close();
        window = open_window(dir.path());
        // The failed start reports itself in a box: answered before a test looks.
        [[maybe_unused]] const bool settled =
            QTest::qWaitFor([this] { return !window->busy_with_service(); }, 10'000);
        // The wait above ends after ten seconds at the latest and its result is not checked.
        // Dropping the start's box here lets a test expect exactly one box after an error of its
        // own.
        boxes.clear();
    }

    // Searches all descendants of the window and gives null when none has both this name and the
    // type T. With the default T any widget of that name will do.
    template <typename T = QWidget> T* named(const QString& name) const {
        return window->findChild<T*>(name);
    }
};

// Writes a layout's items as short texts in their order: a label as its text, a button as [text],
// a line edit as <placeholder>, another widget as its class name, a nested layout as "layout" and
// a spacer with its height. A button "Abbrechen" thus reads "[Abbrechen]".
QStringList texts_of(const QLayout* layout) {
    QStringList texts;
    for (int i = 0; i < layout->count(); ++i) {
        // For a nested layout or a spacer widget() is null, and qobject_cast of null is null, so
        // such an item falls through the widget cases to the last two branches.
        QLayoutItem* item = layout->itemAt(i);
        if (auto* label = qobject_cast<QLabel*>(item->widget()))
            texts << label->text();
        else if (auto* button = qobject_cast<QPushButton*>(item->widget()))
            texts << u"[%1]"_s.arg(button->text());
        else if (auto* edit = qobject_cast<QLineEdit*>(item->widget()))
            texts << u"<%1>"_s.arg(edit->placeholderText());
        else if (item->widget() != nullptr)
            texts << QString::fromLatin1(item->widget()->metaObject()->className());
        else if (item->layout() != nullptr)
            texts << u"layout"_s;
        else
            texts << u"space %1"_s.arg(item->spacerItem()->sizeHint().height());
    }
    return texts;
}

// Gives one number per item, spacers included, so an index here is the same index that itemAt()
// takes.
QList<int> stretches_of(const QBoxLayout* layout) {
    QList<int> result;
    for (int i = 0; i < layout->count(); ++i)
        result << layout->stretch(i);
    return result;
}

// The order is left, top, right, bottom and then the spacing between items, so {16, 16, 16, 16,
// 12} means 16 px around and 12 px between.
QList<int> margins_and_spacing(const QLayout* layout) {
    const QMargins m = layout->contentsMargins();
    return {m.left(), m.top(), m.right(), m.bottom(), layout->spacing()};
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowHasTitleSizeAndNoBars() {
        WindowFixture f;
        QCOMPARE(f.window->windowTitle(), u"Korvelo Linux Client"_s);
        // As tall as the screen allows, up to what the content needs: see test_window_layout.
        QCOMPARE(f.window->width(), 1100);
        // An icon whose image could not be loaded yields a null pixmap, so this also covers the
        // loading of the picture.
        QVERIFY(!f.window->windowIcon().pixmap(64, 64).isNull());
        // The bars are looked for as children because QMainWindow's menuBar() and statusBar()
        // create a bar when there is none, which would bring about what this test rules out.
        QVERIFY(f.window->findChild<QMenuBar*>() == nullptr);
        QVERIFY(f.window->findChild<QStatusBar*>() == nullptr);
    }

    void sidebarLayout() {
        WindowFixture f;
        auto* root = qobject_cast<QHBoxLayout*>(f.window->centralWidget()->layout());
        // QVERIFY leaves the test on failure, so a layout of another kind is reported here and not
        // dereferenced as null below.
        QVERIFY(root);
        QCOMPARE(margins_and_spacing(root), (QList<int>{18, 18, 18, 18, 16}));
        QCOMPARE(root->itemAt(0)->widget()->objectName(), u"Sidebar"_s);
        // The content column lies in a scroll area of its own.
        auto* column_scroll = qobject_cast<QScrollArea*>(root->itemAt(1)->widget());
        QVERIFY(column_scroll);
        QCOMPARE(column_scroll->widget()->objectName(), u"Content"_s);
        // The sidebar has stretch 0 and the content 1, so extra width goes to the content.
        QCOMPARE(stretches_of(root), (QList<int>{0, 1}));

        auto* sidebar = f.named<QFrame>(u"Sidebar"_s);
        // Equal minimum and maximum fix the width, whatever the texts inside ask for.
        QCOMPARE(sidebar->minimumWidth(), 270);
        QCOMPARE(sidebar->maximumWidth(), 270);
        auto* side = qobject_cast<QVBoxLayout*>(sidebar->layout());
        QCOMPARE(margins_and_spacing(side), (QList<int>{16, 16, 16, 16, 12}));
        // The two spacers count as items: the account label lies at index 3 and the folder title
        // at 5, which the lookups by index below depend on.
        QCOMPARE(texts_of(side), (QStringList{u"Korvelo"_s, u"Linux Upload Client"_s, u"space 8"_s,
                                              u"Nicht verbunden"_s, u"space 12"_s, u"Ordner"_s,
                                              u"QListWidget"_s, u"[Aktualisieren]"_s}));
        // Index 6 is the folder list, the one item with a stretch, so it takes the spare height.
        QCOMPARE(stretches_of(side), (QList<int>{0, 0, 0, 0, 0, 0, 1, 0}));
        QCOMPARE(side->itemAt(0)->widget()->objectName(), u"AppTitle"_s);
        QCOMPARE(side->itemAt(1)->widget()->objectName(), u"AppSubtitle"_s);
        QCOMPARE(side->itemAt(5)->widget()->objectName(), u"SectionTitle"_s);
        auto* account = qobject_cast<QLabel*>(side->itemAt(3)->widget());
        QCOMPARE(account->objectName(), u"AccountLabel"_s);
        // The account text has to wrap, because the fixed 270 px less 16 px of margin on both
        // sides leave it 238 px at most.
        QVERIFY(account->wordWrap());
    }

    // Walks the content column from top to bottom: the order of its boxes first, then the top bar,
    // the result box, the images box and the log.
    void contentLayout() {
        WindowFixture f;
        auto* column = qobject_cast<QVBoxLayout*>(f.named<QFrame>(u"Content"_s)->layout());
        QCOMPARE(margins_and_spacing(column), (QList<int>{0, 0, 0, 0, 14}));
        QStringList names;
        for (int i = 0; i < column->count(); ++i)
            names << column->itemAt(i)->widget()->objectName();
        QCOMPARE(names, (QStringList{u"TopBar"_s, u"DropArea"_s, u"ResultBox"_s, u"ImagesBox"_s,
                                     u"LogBox"_s}));
        // The drop area and the images box share the spare height equally; the other three keep
        // the height they ask for.
        QCOMPARE(stretches_of(column), (QList<int>{0, 2, 0, 2, 0}));

        auto* top = qobject_cast<QHBoxLayout*>(f.named<QFrame>(u"TopBar"_s)->layout());
        const QMargins m = top->contentsMargins();
        QCOMPARE((QList<int>{m.left(), m.top(), m.right(), m.bottom()}),
                 (QList<int>{16, 14, 16, 14}));
        // The round's progress bar and its stop button follow the status, shown only while a
        // round runs.
        QCOMPARE(texts_of(top), (QStringList{u"Zielordner:"_s, u"QComboBox"_s, u"Bereit"_s,
                                             u"QProgressBar"_s, u"[Abbrechen]"_s}));
        // The folder choice takes the spare width, so the status and what follows it sit at the
        // right end.
        QCOMPARE(stretches_of(top), (QList<int>{0, 1, 0, 0, 0}));
        QCOMPARE(top->itemAt(2)->widget()->objectName(), u"StatusLabel"_s);
        // isHidden() tells whether the widget itself was hidden. isVisible() would also be false
        // for a shown widget whose window is not on the screen, and so would prove nothing.
        QVERIFY(top->itemAt(3)->widget()->isHidden() && top->itemAt(4)->widget()->isHidden());

        auto* result = qobject_cast<QVBoxLayout*>(f.named<QFrame>(u"ResultBox"_s)->layout());
        QCOMPARE(margins_and_spacing(result), (QList<int>{16, 16, 16, 16, 8}));
        // Each label stacked over its field in a row of their own, 8 px apart as the rows are.
        QStringList share_texts{u"Letzter Upload"_s};
        // The result box holds seven items: the title at 0, the four share rows at 1 to 4, the
        // copy buttons at 5 and the hint at 6.
        for (int i = 1; i <= 4; ++i) {
            auto* row = qobject_cast<QBoxLayout*>(result->itemAt(i)->layout());
            QCOMPARE(row->direction(), QBoxLayout::TopToBottom);
            QCOMPARE(row->spacing(), 8);
            // Every row adds its label and its field, so the list ends with nine texts: the title
            // and four pairs.
            share_texts << texts_of(row);
            auto* edit = qobject_cast<QLineEdit*>(row->itemAt(1)->widget());
            QVERIFY(edit->text().isEmpty());
            QVERIFY(!edit->isReadOnly());
        }
        QCOMPARE(share_texts,
                 (QStringList{u"Letzter Upload"_s, u"Direktlink"_s,
                              u"<Direktlink erscheint hier nach dem Upload...>"_s, u"BBCode"_s,
                              u"<BBCode erscheint hier nach dem Upload...>"_s, u"HTML"_s,
                              u"<HTML erscheint hier nach dem Upload...>"_s, u"Markdown"_s,
                              u"<Markdown erscheint hier nach dem Upload...>"_s}));
        QCOMPARE(result->count(), 7);
        QCOMPARE(result->itemAt(0)->widget()->objectName(), u"SectionTitle"_s);
        // The last item of the button row is a stretch, which shows as "space 0" since its size
        // hint has no height.
        auto* buttons = result->itemAt(5)->layout();
        QCOMPARE(texts_of(buttons),
                 (QStringList{u"[Direktlink kopieren]"_s, u"[BBCode kopieren]"_s,
                              u"[HTML kopieren]"_s, u"[Markdown kopieren]"_s, u"space 0"_s}));
        // Until the first upload a line stands for the fields and their buttons.
        auto* hint = qobject_cast<QLabel*>(result->itemAt(6)->widget());
        QCOMPARE(hint->text(),
                 u"Noch kein Upload: die Links erscheinen hier nach dem ersten Upload."_s);
        QVERIFY(!hint->isHidden());
        for (int i = 1; i <= 4; ++i) {
            const QLayout* row = result->itemAt(i)->layout();
            QVERIFY(row->itemAt(0)->widget()->isHidden() && row->itemAt(1)->widget()->isHidden());
        }
        // Stops at the fourth button: the item after it is the stretch, whose widget() is null.
        for (int i = 0; i < 4; ++i)
            QVERIFY(buttons->itemAt(i)->widget()->isHidden());

        auto* images = qobject_cast<QVBoxLayout*>(f.named<QFrame>(u"ImagesBox"_s)->layout());
        const QMargins im = images->contentsMargins();
        QCOMPARE((QList<int>{im.left(), im.top(), im.right(), im.bottom()}),
                 (QList<int>{16, 16, 16, 16}));
        // The images list is a QListWidget that also pages, offers a menu and drags links; its
        // title shares a row with the switch to the grid, which shows an icon alone.
        QCOMPARE(texts_of(images),
                 (QStringList{u"layout"_s, u"ImageList"_s, u"[Ausgewähltes Bild löschen]"_s}));
        auto* header = images->itemAt(0)->layout();
        QCOMPARE(texts_of(header), (QStringList{u"Bilder im ausgewählten Ordner"_s, u"[]"_s}));
        auto* grid_switch = qobject_cast<QPushButton*>(header->itemAt(1)->widget());
        // The button has no text, so its accessible name is what tells a screen reader its
        // purpose.
        QCOMPARE(grid_switch->accessibleName(), u"Rasteransicht"_s);
        QVERIFY(grid_switch->isCheckable() && !grid_switch->isChecked());
        QVERIFY(!grid_switch->icon().isNull());
        // texts_of() shows the class's own name, ImageList; the cast proves that it is still a
        // QListWidget, which other tests use it as.
        QVERIFY(qobject_cast<QListWidget*>(images->itemAt(1)->widget()) != nullptr);
        QCOMPARE(stretches_of(images), (QList<int>{0, 1, 0}));

        auto* log = f.named<QTextEdit>(u"LogBox"_s);
        QVERIFY(log->isReadOnly());
        QCOMPARE(log->minimumHeight(), 130);
        QCOMPARE(log->maximumHeight(), 130);
    }

    // Reads colours and fonts from the polished widgets, so a rule whose selector no longer
    // matches a name is noticed although the sheet itself still parses.
    void styleSheetReachesTheNamedWidgets() {
        WindowFixture f;
        f.window->ensurePolished();
        const auto color = [&](const QString& name, QPalette::ColorRole role) {
            QWidget* w = f.named(name);
            // Qt applies a style sheet when a widget is polished, usually on its first show.
            // Without this call the palette could still hold the default colours.
            w->ensurePolished();
            // QColor::name() gives lower-case #rrggbb, so the expected values are written that
            // way.
            return w->palette().color(role).name();
        };
        QCOMPARE(color(u"StatusLabel"_s, QPalette::WindowText), u"#7dd3fc"_s);
        QCOMPARE(color(u"AppSubtitle"_s, QPalette::WindowText), u"#93a4b8"_s);
        QCOMPARE(color(u"AccountLabel"_s, QPalette::WindowText), u"#cbd5e1"_s);
        QCOMPARE(color(u"DropSubtitle"_s, QPalette::WindowText), u"#94a3b8"_s);
        // pixelSize() is -1 for a font set in points, so these lines also hold the sheet to sizes
        // in pixels.
        QCOMPARE(f.named<QLabel>(u"AppTitle"_s)->font().pixelSize(), 32);
        QCOMPARE(f.named<QLabel>(u"DropTitle"_s)->font().pixelSize(), 30);
        QCOMPARE(f.named<QTextEdit>(u"LogBox"_s)->font().pixelSize(), 13);
        // No drag takes place here: the rule for an active drag is looked up as text in the sheet.
        QVERIFY(f.window->styleSheet().contains(u"#DropArea[dragActive=\"true\"]"_s));
    }

    void showErrorLogsAndShowsAStyledBox() {
        WindowFixture f;
        auto* log = f.named<QTextEdit>(u"LogBox"_s);
        // Removes what the start logged, so the whole text can be compared below.
        log->clear();
        f.window->log(u"Lade Ordner..."_s);
        f.window->show_error(u"Zeile eins\nZeile zwei"_s);

        // The prefix stands once before the message, and a line break inside the message stays as
        // it is, so two calls give three lines.
        QCOMPARE(log->toPlainText(), u"Lade Ordner...\nFEHLER: Zeile eins\nZeile zwei"_s);
        // The box is recorded by the time show_error() returns, so no wait is needed.
        QCOMPARE(f.boxes.boxes().size(), 1);
        const auto& box = f.boxes.boxes().first();
        QCOMPARE(box.title, u"Fehler"_s);
        QCOMPARE(box.text, u"Zeile eins\nZeile zwei"_s);
        QCOMPARE(box.icon, QMessageBox::Critical);
        // The box belongs to the window and carries the same style sheet, so it looks like the
        // rest of the program.
        QCOMPARE(box.parent, f.window.get());
        QCOMPARE(box.style_sheet, f.window->styleSheet());
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
