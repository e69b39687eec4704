// A still picture of korvelo_gui's window: the same widgets, texts, icons, fonts and style sheet,
// and nothing behind them (no service, no threads, no session bus, no configuration, no helper).
// bench/startup_bench.py measures the window's start against it.

#include "ui/window_frame.h"
#include "ui/window_style.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The sizes the window gives its parts where it has room.
constexpr int SIDEBAR_WIDTH = 270;
// Height inside the drop area's frame; drop_area() adds the border on top of it.
constexpr int DROP_AREA_HEIGHT = 180;
constexpr int LOG_HEIGHT = 130;
constexpr int PICTURE_SIDE = 64;

// The label is made without a parent; the layout that takes it hands it to that layout's widget,
// which then owns it. The object name is what #name selectors of a style sheet match, and the
// empty default leaves the label unnamed.
QLabel* label(const QString& text, const QString& name = {}) {
    auto* shown = new QLabel(text);
    shown->setObjectName(name);
    return shown;
}

// A box of the window with its own layout, margins and spacing.
template <class Layout> Layout* box(const QString& name, QFrame*& frame, int spacing = -1) {
    // The caller gets two things: the layout as the result, to be filled, and the new frame
    // through the reference, to be returned and placed. What frame pointed to before is
    // overwritten, not deleted.
    frame = new QFrame;
    frame->setObjectName(name);
    auto* layout = new Layout(frame);
    layout->setContentsMargins(16, 16, 16, 16);
    // Zero is a valid spacing, so the default -1 stands for "leave what the style gives".
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return layout;
}

QFrame* sidebar() {
    QFrame* frame = nullptr;
    auto* side = box<QVBoxLayout>(u"Sidebar"_s, frame, 12);
    frame->setFixedWidth(SIDEBAR_WIDTH);
    side->addWidget(label(u"Korvelo"_s, u"AppTitle"_s));
    side->addWidget(label(u"Linux Upload Client"_s, u"AppSubtitle"_s));
    side->addSpacing(8);
    QLabel* account = label(u"Verbindung zum Dienst wird hergestellt..."_s, u"AccountLabel"_s);
    // The frame's fixed width less its two margins of 16 leaves at most 238 pixels for this text,
    // so a long line has to wrap.
    account->setWordWrap(true);
    side->addWidget(account);
    side->addSpacing(12);
    side->addWidget(label(u"Ordner"_s, u"SectionTitle"_s));
    // The only stretch in the column: the list takes all spare height and keeps the button at the
    // bottom.
    side->addWidget(new QListWidget, 1);
    side->addWidget(new QPushButton(u"Aktualisieren"_s));
    return frame;
}

QFrame* top_bar() {
    QFrame* frame = nullptr;
    auto* top = box<QHBoxLayout>(u"TopBar"_s, frame);
    // Replaces the 16 that box() set at top and bottom with 14.
    top->setContentsMargins(16, 14, 16, 14);
    top->addWidget(label(u"Zielordner:"_s));
    top->addWidget(new QComboBox, 1);
    top->addWidget(label(u"Verbinde..."_s, u"StatusLabel"_s));
    auto* progress = new QProgressBar;
    progress->setTextVisible(false);
    // An explicit hide() outlasts the show() of the window, so the bar and the stop button are
    // built but take no room in the row.
    progress->hide();
    top->addWidget(progress);
    auto* stop = new QPushButton(u"Abbrechen"_s);
    stop->hide();
    top->addWidget(stop);
    return frame;
}

QFrame* drop_area() {
    auto* frame = new QFrame;
    frame->setObjectName(u"DropArea"_s);
    frame->setCursor(Qt::PointingHandCursor);
    QLabel* title = label(u"Bilder hier reinziehen"_s, u"DropTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    QLabel* subtitle =
        label(u"JPG, PNG, BMP oder WebP werden automatisch zu WebP konvertiert und hochgeladen."_s,
              u"DropSubtitle"_s);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    auto* lines = new QVBoxLayout(frame);
    // Equal stretches above and below the two labels keep them in the middle when the area grows.
    lines->addStretch();
    lines->addWidget(title);
    lines->addWidget(subtitle);
    lines->addStretch();
    // A widget's minimum height includes its frame, so the border counts twice: a frame 2 wide
    // would give 184.
    frame->setMinimumHeight(DROP_AREA_HEIGHT + 2 * frame->frameWidth());
    return frame;
}

// Until the first upload the box shows a hint in place of its fields and buttons.
QFrame* result_box() {
    QFrame* frame = nullptr;
    auto* result = box<QVBoxLayout>(u"ResultBox"_s, frame, 8);
    result->addWidget(label(u"Letzter Upload"_s, u"SectionTitle"_s));
    auto* buttons = new QHBoxLayout;
    // Each round puts a title and a field into the column, but collects its copy button in a row
    // that is added below all four fields.
    for (const QString& name : {u"Direktlink"_s, u"BBCode"_s, u"HTML"_s, u"Markdown"_s}) {
        auto* field = new QLineEdit;
        field->setPlaceholderText(name + u" erscheint hier nach dem Upload..."_s);
        field->hide();
        QLabel* title = label(name);
        title->hide();
        result->addWidget(title);
        result->addWidget(field);
        auto* copy = new QPushButton(name + u" kopieren"_s);
        copy->hide();
        buttons->addWidget(copy);
    }
    buttons->addStretch();
    // Only here do the copy buttons get the frame as their parent, since their row had no widget
    // of its own before.
    result->addLayout(buttons);
    result->addWidget(label(
        u"Noch kein Upload: die Links erscheinen hier nach dem ersten Upload."_s, u"ResultHint"_s));
    return frame;
}

QFrame* images_box() {
    QFrame* frame = nullptr;
    auto* images = box<QVBoxLayout>(u"ImagesBox"_s, frame);
    auto* header = new QHBoxLayout;
    header->addWidget(label(u"Bilder im ausgewählten Ordner"_s, u"SectionTitle"_s), 1);
    auto* view_switch = new QPushButton(QIcon(u":/korvelo/grid_view.svg"_s), QString());
    view_switch->setObjectName(u"ViewSwitch"_s);
    view_switch->setCheckable(true);
    header->addWidget(view_switch);
    images->addLayout(header);
    auto* list = new QListWidget;
    list->setIconSize(QSize(PICTURE_SIDE, PICTURE_SIDE));
    list->addItem(u"Bilder werden geladen..."_s);
    images->addWidget(list, 1);
    images->addWidget(new QPushButton(u"Ausgewähltes Bild löschen"_s));
    return frame;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // A default QFont carries the application's family, so only the size changes. It is set before
    // the first widget is made.
    QFont font;
    font.setPointSize(10);
    QApplication::setFont(font);
    // Must run before the first ":/korvelo/..." icon is made. Resources in a static library need
    // this call, because the linker may drop their own registration.
    Q_INIT_RESOURCE(resources);

    QMainWindow window;
    window.setWindowTitle(u"Korvelo Still Picture"_s);
    window.setWindowIcon(QIcon(u":/korvelo/korvelo_gui.svg"_s));
    window.resize(1100, 740);

    auto* central = new QWidget;
    auto* root = new QHBoxLayout(central);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(16);
    root->addWidget(sidebar());
    auto* content = new QFrame;
    content->setObjectName(u"Content"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(top_bar());
    // The drop area and the images box share the spare height equally, 2 to 2; the other parts
    // have no stretch.
    column->addWidget(drop_area(), 2);
    column->addWidget(result_box());
    column->addWidget(images_box(), 2);
    auto* log = new QTextEdit;
    log->setObjectName(u"LogBox"_s);
    log->setReadOnly(true);
    log->setFixedHeight(LOG_HEIGHT);
    column->addWidget(log);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"ContentScroll"_s);
    // The content follows the width of the viewport and scrolls vertically once the window is
    // lower than its minimum height.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);
    window.setCentralWidget(central);
    // Set before the height is measured below, as fonts and padding from a style sheet can change
    // the size hints.
    window.setStyleSheet(window_style_sheet());

    // As tall as the column needs, within the screen.
    if (const QScreen* screen = window.screen(); screen != nullptr) {
        // The 36 are the root layout's margins, 18 above and 18 below. A column of 900 asks for
        // 1100 x 936; with room for 1000 x 800, boundedTo() takes the smaller of each side, so the
        // window gets 1000 x 800 and the column scrolls.
        const QSize wanted(window.width(), content->minimumSizeHint().height() + 36);
        window.resize(wanted.boundedTo(window_room(*screen)));
    }
    window.show();
    return QApplication::exec();
}
