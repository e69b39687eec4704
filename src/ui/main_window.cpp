#include "main_window.h"

#include "drop_area.h"
#include "error_box.h"
#include "image_list.h"
#include "region_chooser.h"
#include "service/korvelo_client.h"
#include "text_excerpt.h"
#include "vertical_scroll_area.h"
#include "window_frame.h"
#include "window_style.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Whole messages of the client (at most 64 KiB of pretty JSON) fit; a value of megabytes does not.
constexpr qsizetype LOG_LINE_LIMIT = 100'000;
// The log keeps its latest entries: however long the program runs, and whatever floods it.
constexpr int LOG_ENTRIES_KEPT = 5'000;
// Messages that come while an error box is open are shown together after it, this many whole.
constexpr qsizetype WAITING_ERRORS_SHOWN = 20;

QLabel* make_label(const QString& text, const QString& object_name = {}) {
    auto* label = new QLabel(text);
    if (!object_name.isEmpty())
        label->setObjectName(object_name);
    return label;
}

QFrame* make_frame(const QString& object_name) {
    auto* frame = new QFrame;
    frame->setObjectName(object_name);
    return frame;
}

// The drop area's height inside its border where the window has room.
constexpr int DROP_AREA_HEIGHT = 180;
constexpr int LOG_HEIGHT = 130;
// What the images list and the log keep on a short window.
constexpr int IMAGE_ROWS = 4;
constexpr int LEAST_IMAGE_ROWS = 1;
constexpr int LEAST_LOG_LINES = 4;
// Steps in which the gaps of the column shrink, to half at the last.
constexpr int GAP_STEPS = 8;
// What the result box says until the first upload, in place of its fields.
const QString RESULT_HINT =
    u"Noch kein Upload: die Links erscheinen hier nach dem ersten Upload."_s;

// The height of a row of list as the style sheet draws it: two lines of text, as every image
// has, and a picture once the list is set to show pictures.
int row_height(QListWidget* list) {
    list->ensurePolished();
    const auto probe = std::make_unique<QListWidgetItem>(u"ID 1\nhttps://"_s, list);
    if (list->iconSize().isValid()) {
        QPixmap blank(list->iconSize());
        blank.fill(Qt::transparent);
        probe->setIcon(blank);
    }
    return list->sizeHintForRow(list->row(probe.get()));
}

// The height at which list shows rows rows of row_height.
int list_height(const QListWidget* list, int row_height, int rows) {
    return rows * row_height + 2 * list->frameWidth();
}

// The height at which text shows lines lines of its font.
int text_height(const QTextEdit* text, int lines) {
    return lines * text->fontMetrics().lineSpacing() +
           2 * qRound(text->document()->documentMargin()) + 2 * text->frameWidth();
}

// A rearrangement that shrinks the vertical gaps of layouts in proportion, to half at the last
// of GAP_STEPS: top and bottom margins, and the spacing of those that stack their items.
std::function<void(int)> gap_shrinker(const std::vector<QBoxLayout*>& layouts) {
    std::vector<std::pair<QMargins, int>> roomy;
    for (const QBoxLayout* layout : layouts)
        roomy.emplace_back(layout->contentsMargins(), layout->spacing());
    return [layouts, roomy](int step) {
        const auto shrunk = [step](int gap) {
            return gap - (gap * step + GAP_STEPS) / (2 * GAP_STEPS);
        };
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            const auto& [margins, spacing] = roomy[i];
            layouts[i]->setContentsMargins(margins.left(), shrunk(margins.top()), margins.right(),
                                           shrunk(margins.bottom()));
            if (layouts[i]->direction() == QBoxLayout::TopToBottom)
                layouts[i]->setSpacing(shrunk(spacing));
        }
    };
}

} // namespace

// The library is static: its resources must be registered by name or the linker drops them.
static void init_resources() {
    Q_INIT_RESOURCE(resources);
}

MainWindow::MainWindow(WindowSettings settings, std::shared_ptr<const KorveloClient> client,
                       QWidget* parent)
    : QMainWindow(parent)
    , settings(std::move(settings))
    , client(std::move(client))
    , uploads(this->client, this->settings.conversion) {
    setWindowTitle(u"Korvelo Linux Client"_s);
    init_resources();
    setWindowIcon(QIcon(u":/korvelo/korvelo_gui.svg"_s));
    resize(1100, 740);
    build_ui();
    apply_style();
    close_result_box();
    fit_to_screen();
    for (const QString& note : this->settings.notes)
        log(note);
    load_start_data();
}

MainWindow::~MainWindow() {
    // At once: the event loop that would delete a closed one may not run again.
    for (RegionChooser* chooser : std::exchange(region_choosers, {}))
        delete chooser;
}

void MainWindow::build_ui() {
    auto* central = new QWidget;
    auto* root = new QHBoxLayout(central);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(16);

    auto* sidebar = make_frame(u"Sidebar"_s);
    sidebar->setFixedWidth(270);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(16, 16, 16, 16);
    side->setSpacing(12);
    side->addWidget(make_label(u"Korvelo"_s, u"AppTitle"_s));
    side->addWidget(make_label(u"Linux Upload Client"_s, u"AppSubtitle"_s));
    side->addSpacing(8);
    account_label = make_label(u"Nicht verbunden"_s, u"AccountLabel"_s);
    account_label->setWordWrap(true);
    side->addWidget(account_label);
    side->addSpacing(12);
    side->addWidget(make_label(u"Ordner"_s, u"SectionTitle"_s));
    folder_list = new QListWidget;
    side->addWidget(folder_list, 1);
    auto* refresh_button = new QPushButton(u"Aktualisieren"_s);
    side->addWidget(refresh_button);
    connect(folder_list, &QListWidget::itemClicked, this, &MainWindow::on_folder_clicked);
    connect(refresh_button, &QPushButton::clicked, this, &MainWindow::load_start_data);
    root->addWidget(sidebar);

    auto* content = make_frame(u"Content"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // The column is taller than a laptop screen leaves for the window: it gives way, and scrolls
    // where that is not enough, instead of holding the window taller than the screen.
    content_scroll = new VerticalScrollArea;
    content_scroll->setObjectName(u"ContentScroll"_s);
    content_scroll->setWidget(content);
    root->addWidget(content_scroll, 1);

    auto* top_bar = make_frame(u"TopBar"_s);
    auto* top = new QHBoxLayout(top_bar);
    top->setContentsMargins(16, 14, 16, 14);
    auto* target_label = make_label(u"Zielordner:"_s);
    top->addWidget(target_label);
    folder_combo = new QComboBox;
    target_label->setBuddy(folder_combo);
    top->addWidget(folder_combo, 1);
    connect(folder_combo, &QComboBox::currentIndexChanged, this, &MainWindow::update_folder_hint);
    status_label = make_label(u"Bereit"_s, u"StatusLabel"_s);
    top->addWidget(status_label);
    add_round_controls(top);
    column->addWidget(top_bar);

    drop_area = new DropArea;
    column->addWidget(drop_area, 2);
    connect(drop_area, &DropArea::files_dropped, this, &MainWindow::handle_dropped_files);

    result_box = make_frame(u"ResultBox"_s);
    result_box->setAccessibleName(u"Letzter Upload"_s);
    auto* result = new QVBoxLayout(result_box);
    result->setContentsMargins(16, 16, 16, 16);
    result->setSpacing(8);
    result->addWidget(make_label(u"Letzter Upload"_s, u"SectionTitle"_s));
    // Each label with its field in a box of their own, which stacks them or, where the window is
    // short, sets them side by side.
    std::vector<std::pair<QBoxLayout*, QLabel*>> share_rows;
    const auto add_share_field = [this, result, &share_rows](const QString& title,
                                                             const QString& placeholder) {
        auto* label = make_label(title);
        auto* edit = new QLineEdit;
        edit->setPlaceholderText(placeholder);
        label->setBuddy(edit);
        result_parts << label << edit;
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (!text.isEmpty())
                open_result_box();
        });
        auto* row = new QBoxLayout(QBoxLayout::TopToBottom);
        row->setSpacing(result->spacing());
        row->addWidget(label);
        row->addWidget(edit);
        result->addLayout(row);
        share_rows.emplace_back(row, label);
        return edit;
    };
    direct_link =
        add_share_field(u"Direktlink"_s, u"Direktlink erscheint hier nach dem Upload..."_s);
    bbcode_link = add_share_field(u"BBCode"_s, u"BBCode erscheint hier nach dem Upload..."_s);
    html_link = add_share_field(u"HTML"_s, u"HTML erscheint hier nach dem Upload..."_s);
    markdown_link = add_share_field(u"Markdown"_s, u"Markdown erscheint hier nach dem Upload..."_s);
    auto* buttons = new QHBoxLayout;
    for (const auto& [title, edit] : {std::pair{u"Direktlink kopieren"_s, direct_link},
                                      {u"BBCode kopieren"_s, bbcode_link},
                                      {u"HTML kopieren"_s, html_link},
                                      {u"Markdown kopieren"_s, markdown_link}}) {
        auto* button = new QPushButton(title);
        buttons->addWidget(button);
        result_parts << button;
        connect(button, &QPushButton::clicked, this,
                [this, edit = edit] { copy_to_clipboard(edit->text()); });
    }
    buttons->addStretch();
    result->addLayout(buttons);
    result_hint = make_label(RESULT_HINT, u"ResultHint"_s);
    result_hint->hide();
    result->addWidget(result_hint);
    column->addWidget(result_box);

    auto* images_box = make_frame(u"ImagesBox"_s);
    auto* images = new QVBoxLayout(images_box);
    images->setContentsMargins(16, 16, 16, 16);
    auto* images_title = make_label(u"Bilder im ausgewählten Ordner"_s, u"SectionTitle"_s);
    auto* images_header = new QHBoxLayout;
    images_header->addWidget(images_title, 1);
    images->addLayout(images_header);
    images_list = new ImageList;
    images->addWidget(images_list, 1);
    connect(images_list, &ImageList::end_reached, this, &MainWindow::request_image_page);
    connect(images_list, &ImageList::menu_requested, this, &MainWindow::show_image_menu);
    setup_pictures();
    images_header->addWidget(make_view_switch());
    delete_button = new QPushButton(u"Ausgewähltes Bild löschen"_s);
    images->addWidget(delete_button);
    connect(images_list, &QListWidget::itemDoubleClicked, this,
            &MainWindow::copy_image_link_from_list);
    connect(delete_button, &QPushButton::clicked, this, &MainWindow::delete_selected_image);
    connect(images_list, &QListWidget::currentItemChanged, this, &MainWindow::update_delete_button);
    connect(images_list, &QListWidget::itemSelectionChanged, this,
            &MainWindow::update_delete_button);
    column->addWidget(images_box, 2);

    log_box = new QTextEdit;
    log_box->setObjectName(u"LogBox"_s);
    log_box->setReadOnly(true);
    log_box->setFixedHeight(LOG_HEIGHT);
    log_box->document()->setMaximumBlockCount(LOG_ENTRIES_KEPT);
    column->addWidget(log_box);
    // A log that shows its last line keeps showing it as lines arrive and as it gives way, since
    // the news is at its end; one scrolled up by the user stays where it is.
    QScrollBar* log_scroll = log_box->verticalScrollBar();
    connect(log_scroll, &QScrollBar::valueChanged, this,
            [this, log_scroll](int value) { log_follows = value == log_scroll->maximum(); });
    connect(log_scroll, &QScrollBar::rangeChanged, this, [this, log_scroll](int, int maximum) {
        if (log_follows)
            log_scroll->setValue(maximum);
    });

    folder_combo->setAccessibleName(u"Zielordner"_s);
    folder_list->setAccessibleName(u"Ordner"_s);
    images_list->setAccessibleName(images_title->text());
    log_box->setAccessibleName(u"Protokoll"_s);

    setup_giving_way({column, top, result, images}, share_rows);
    setCentralWidget(central);
    // The grid's switch is above the list, and before it for the keyboard too.
    setTabOrder(view_switch, images_list);
    setup_shortcuts();
    setup_capture();
}

// Where the window is short, the column gives up height in this order before it scrolls.
void MainWindow::setup_giving_way(const std::vector<QBoxLayout*>& gap_layouts,
                                  const std::vector<std::pair<QBoxLayout*, QLabel*>>& share_rows) {
    ColumnSqueeze& squeeze = content_scroll->squeeze();
    // The result box sets each label beside its field, the fields in line.
    squeeze.add_rearrangement(1, [share_rows](int step) {
        const bool beside = step > 0;
        int label_width = 0;
        for (const auto& [row, label] : share_rows) {
            if (beside)
                label_width = qMax(label_width, label->sizeHint().width());
        }
        for (const auto& [row, label] : share_rows) {
            row->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
            label->setMinimumWidth(label_width);
        }
    });
    // The drop area shrinks to what its two lines need.
    const auto drop_height = [this] { return DROP_AREA_HEIGHT + 2 * drop_area->frameWidth(); };
    squeeze.add_shrink(
        [this, drop_height] { return drop_height() - drop_area->minimumSizeHint().height(); },
        [this, drop_height](int pixels) { drop_area->setMinimumHeight(drop_height() - pixels); });
    // The gaps in and between the boxes shrink in proportion.
    squeeze.add_rearrangement(GAP_STEPS, gap_shrinker(gap_layouts));
    // The log gives up lines and then the images list rows, but only where the column then fits:
    // where it scrolls anyway, they keep them. The images are what the user came for: the log
    // goes first.
    squeeze.add_shrink([this] { return LOG_HEIGHT - text_height(log_box, LEAST_LOG_LINES); },
                       [this](int pixels) { log_box->setFixedHeight(LOG_HEIGHT - pixels); },
                       ColumnSqueeze::Taken::OnlyToFit);
    // The images list holds the room of the result box's fields while they wait for the first
    // upload: the window opens as tall as it will be after it, and the images have that room
    // until then. The list gives it up before its rows, but unlike them also where the column
    // scrolls.
    const auto images_height = [this](int rows) {
        return list_height(images_list, image_row_height, rows);
    };
    const auto set_images_height = [this, images_height] {
        images_list->setMinimumHeight(images_height(IMAGE_ROWS) + result_room -
                                      images_given_up.room - images_given_up.rows);
    };
    squeeze.add_shrink([this] { return result_room; },
                       [this, set_images_height](int pixels) {
                           images_given_up.room = pixels;
                           set_images_height();
                       });
    squeeze.add_shrink(
        [images_height] { return images_height(IMAGE_ROWS) - images_height(LEAST_IMAGE_ROWS); },
        [this, set_images_height](int pixels) {
            images_given_up.rows = pixels;
            set_images_height();
        },
        ColumnSqueeze::Taken::OnlyToFit);
    // Pictures in the list change the height of its rows, and so what the list gives; so does
    // the grid.
    const auto remeasure = [this] {
        measure_image_rows();
        content_scroll->make_roomy();
        content_scroll->fit();
    };
    connect(images_list, &QListWidget::iconSizeChanged, this, remeasure);
    connect(images_list, &ImageList::view_changed, this, remeasure);
}

void MainWindow::apply_style() {
    setStyleSheet(window_style_sheet());
    measure_image_rows();
}

void MainWindow::measure_image_rows() {
    image_row_height =
        images_list->grid() ? images_list->grid_row_height() : row_height(images_list);
}

void MainWindow::fit_to_screen() {
    const QScreen* target = screen();
    if (target == nullptr)
        return;
    const QSize room = window_room(*target);
    // As tall as the column needs with nothing given up; on a shorter screen it gives way.
    const QMargins margins = centralWidget()->layout()->contentsMargins();
    const QSize wanted(width(), content_scroll->make_roomy() + margins.top() + margins.bottom());
    resize(wanted.boundedTo(room).expandedTo(minimumSizeHint()));
}

void MainWindow::log(const QString& text) {
    // Plain text always: QTextEdit::append() would render a reply's "<h1>" as markup.
    QTextCursor cursor(log_box->document());
    cursor.movePosition(QTextCursor::End);
    if (!log_box->document()->isEmpty())
        cursor.insertBlock();
    // A reply can put megabytes into one line (a name, a link); the log keeps enough of it to read.
    // A direction control would turn the rest of the line around: "gnp.exe" read as "exe.png".
    cursor.insertText(visible_direction_controls(cut_text(text, LOG_LINE_LIMIT)));
}

bool MainWindow::run_or_report(const std::function<void()>& operation) {
    try {
        operation();
        return true;
    } catch (const std::exception& failure) {
        show_error(QString::fromUtf8(failure.what()));
        return false;
    }
}

void MainWindow::show_error(const QString& message) {
    log(u"FEHLER: "_s + message);
    if (error_box_open) {
        if (waiting_errors.size() < WAITING_ERRORS_SHOWN)
            waiting_errors << message;
        else
            ++more_errors;
        return;
    }
    error_box_open = true;
    for (QString text = message; !text.isEmpty();) {
        ErrorBox box(text, this);
        box.exec();
        text = waiting_errors.join(u"\n\n"_s);
        if (more_errors > 0)
            text += u"\n\n... und %1 weitere Meldungen (siehe Protokoll)."_s.arg(more_errors);
        waiting_errors.clear();
        more_errors = 0;
    }
    error_box_open = false;
}

#include "moc_main_window.cpp"
