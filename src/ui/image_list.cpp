#include "image_list.h"

#include "item_texts.h"
#include "picture_icons.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The picture an image item keeps for the view not shown, as the helper made it.
constexpr int PICTURE_ROLE = Qt::UserRole + 1;
// Around a picture of the grid and its name, inside the item (as the window's style sheet pads
// the items of a list whose "grid" property is true), and between the items.
constexpr int GRID_PADDING = 2;
constexpr int GRID_SPACING = 1;

// Counts a handler of the user's input while it runs.
class UserInput {
public:
    explicit UserInput(int& depth) : depth(depth) { ++depth; }
    ~UserInput() { --depth; }
    UserInput(const UserInput&) = delete;
    UserInput& operator=(const UserInput&) = delete;

private:
    int& depth;
};

} // namespace

std::optional<ImageRecord> image_record(const QListWidgetItem* item) {
    if (item == nullptr)
        return std::nullopt;
    const QVariant data = item->data(Qt::UserRole);
    if (!data.canConvert<ImageRecord>())
        return std::nullopt;
    return data.value<ImageRecord>();
}

ImageList::ImageList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setTextElideMode(Qt::ElideRight);
    // The user's own moves of the scroll bar, the wheel among them; those of the program (a
    // refresh that shows the same images again, the current row kept in view) do not count. A
    // wheel turned on at the end counts again, so that a page that failed can be asked for anew.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        const QScrollBar* bar = verticalScrollBar();
        const bool onward = action == QAbstractSlider::SliderSingleStepAdd ||
                            action == QAbstractSlider::SliderPageStepAdd ||
                            action == QAbstractSlider::SliderToMaximum ||
                            action == QAbstractSlider::SliderMove;
        if (onward && bar->sliderPosition() >= bar->maximum())
            Q_EMIT end_reached();
    });
}

void ImageList::set_grid(bool grid) {
    if (grid == grid_shown)
        return;
    grid_shown = grid;
    // Each switch of the mode resets what a list view moves and drops: set again after it.
    setViewMode(grid ? QListView::IconMode : QListView::ListMode);
    setMovement(QListView::Static);
    setResizeMode(grid ? QListView::Adjust : QListView::Fixed);
    setWrapping(grid);
    setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
    setSpacing(grid ? GRID_SPACING : 0);
    setProperty("grid", grid);
    style()->unpolish(this);
    style()->polish(this);
    setWordWrap(false);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    const std::optional<QListWidgetItem*> current =
        currentItem() != nullptr ? std::optional(currentItem()) : std::nullopt;
    const int side = picture_side();
    const QIcon placeholder = placeholder_icon(side);
    // The icon size first: the items' sizes follow from it.
    setIconSize(grid || pictures_shown ? QSize(side, side) : QSize());
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem* entry = item(row);
        apply_view(entry);
        if (!image_record(entry))
            continue;
        if (const QVariant picture = entry->data(PICTURE_ROLE); picture.canConvert<QImage>())
            entry->setIcon(picture_icon(picture.value<QImage>(), side));
        else if (!entry->icon().isNull())
            entry->setIcon(placeholder);
    }
    if (current)
        scrollToItem(*current);
    Q_EMIT view_changed();
}

int ImageList::picture_side() const {
    return grid_shown ? GRID_PICTURE_SIDE : PICTURE_SIDE;
}

void ImageList::set_pictures_shown(bool shown) {
    pictures_shown = shown;
    if (shown || grid_shown)
        setIconSize(QSize(picture_side(), picture_side()));
}

void ImageList::add_image(const ImageRecord& image) {
    auto* entry = new QListWidgetItem(this);
    entry->setData(Qt::UserRole, QVariant::fromValue(image));
    apply_view(entry);
}

void ImageList::set_picture(int row, const QImage& picture) {
    QListWidgetItem* entry = item(row);
    if (entry == nullptr)
        return;
    entry->setData(PICTURE_ROLE, picture);
    entry->setIcon(picture_icon(picture, picture_side()));
}

std::vector<ImageRecord> ImageList::selected_images() const {
    std::vector<std::pair<int, ImageRecord>> rows;
    for (const QListWidgetItem* entry : selectedItems()) {
        if (auto record = image_record(entry))
            rows.emplace_back(row(entry), std::move(*record));
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ImageRecord> images;
    images.reserve(rows.size());
    for (auto& [row, record] : rows)
        images.push_back(std::move(record));
    return images;
}

void ImageList::apply_view(QListWidgetItem* entry) const {
    const std::optional<ImageRecord> record = image_record(entry);
    if (!record)
        return;
    const QString text = image_text(*record);
    if (!grid_shown) {
        entry->setText(text);
        entry->setToolTip({});
        entry->setData(Qt::AccessibleDescriptionRole, {});
        entry->setSizeHint({});
        return;
    }
    entry->setText(shortened(record->name(u"Bild"_s), DISPLAY_LIMIT));
    entry->setToolTip(text);
    entry->setData(Qt::AccessibleDescriptionRole, text);
    // Every image takes the same cell, its name cut to the picture's width.
    entry->setSizeHint(grid_cell());
}

QSize ImageList::grid_cell() const {
    return {GRID_PICTURE_SIDE + 2 * GRID_PADDING,
            GRID_PICTURE_SIDE + fontMetrics().lineSpacing() + 3 * GRID_PADDING};
}

bool ImageList::end_in_sight() const {
    if (count() == 0 || !isVisible())
        return false;
    const QRect last = visualItemRect(item(count() - 1));
    return last.isValid() && last.bottom() <= viewport()->rect().bottom();
}

int ImageList::grid_row_height() const {
    return grid_cell().height() + 2 * GRID_SPACING;
}

ImageList::Place ImageList::place() const {
    Place place;
    const QRect view = viewport()->rect();
    for (int row = 0; row < count(); ++row) {
        const QRect rect = visualItemRect(item(row));
        if (rect.bottom() < view.top())
            continue;
        if (rect.top() > view.bottom())
            break;
        if (place.top_row < 0)
            place.top_row = row;
        // An image without an id cannot be told from another.
        if (const auto record = image_record(item(row)); record && !record->id.is_null())
            place.in_sight.push_back(record->id);
    }
    if (const auto record = image_record(currentItem()); record && !record->id.is_null())
        place.current = record->id;
    return place;
}

bool ImageList::restore(const Place& place, bool last) {
    bool current_found = !place.current;
    if (place.current) {
        if (const int row = row_of(*place.current); row >= 0) {
            // Selected alone, as the list was filled anew.
            if (currentRow() != row || selectedItems().size() != 1)
                setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            current_found = true;
        }
    }
    for (const Json& id : place.in_sight) {
        if (const int row = row_of(id); row >= 0) {
            scrollToItem(item(row), QAbstractItemView::PositionAtTop);
            return current_found;
        }
    }
    if (last && place.top_row >= 0 && count() > 0)
        scrollToItem(item(std::min(place.top_row, count() - 1)), QAbstractItemView::PositionAtTop);
    return false;
}

QMimeData* ImageList::mimeData(const QList<QListWidgetItem*>& items) const {
    // In the order listed, whatever order the selection was made in.
    QList<QListWidgetItem*> ordered = items;
    std::sort(
        ordered.begin(), ordered.end(),
        [this](const QListWidgetItem* a, const QListWidgetItem* b) { return row(a) < row(b); });
    QList<QUrl> urls;
    QStringList links;
    for (const QListWidgetItem* entry : ordered) {
        const auto record = image_record(entry);
        const QString link = record ? record->web_link() : QString();
        if (link.isEmpty())
            continue;
        urls << QUrl(link, QUrl::StrictMode);
        links << link;
    }
    if (links.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    data->setText(links.join(u'\n'));
    return data;
}

void ImageList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListWidget::currentChanged(current, previous);
    if (user_input == 0 && current.isValid())
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
}

void ImageList::mousePressEvent(QMouseEvent* event) {
    const UserInput input(user_input);
    QListWidget::mousePressEvent(event);
}

void ImageList::mouseMoveEvent(QMouseEvent* event) {
    const UserInput input(user_input);
    QListWidget::mouseMoveEvent(event);
}

void ImageList::mouseReleaseEvent(QMouseEvent* event) {
    const UserInput input(user_input);
    QListWidget::mouseReleaseEvent(event);
}

void ImageList::mouseDoubleClickEvent(QMouseEvent* event) {
    const UserInput input(user_input);
    QListWidget::mouseDoubleClickEvent(event);
}

void ImageList::keyPressEvent(QKeyEvent* event) {
    const UserInput input(user_input);
    const int key = event->key();
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        event->accept();
        return request_menu_of_current();
    }
    QListWidget::keyPressEvent(event);
    if ((key == Qt::Key_End || key == Qt::Key_PageDown || key == Qt::Key_Down) &&
        currentRow() >= 0 && currentRow() == last_image_row())
        Q_EMIT end_reached();
}

void ImageList::contextMenuEvent(QContextMenuEvent* event) {
    const UserInput input(user_input);
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse)
        return request_menu_of_current();
    QListWidgetItem* item = itemAt(event->pos());
    if (item == nullptr)
        return;
    // A click into the selection keeps it, so that the menu acts on all of its images.
    if (item != currentItem() && (item->flags() & Qt::ItemIsSelectable))
        setCurrentItem(item, item->isSelected() ? QItemSelectionModel::NoUpdate
                                                : QItemSelectionModel::ClearAndSelect);
    request_menu(item, event->globalPos());
}

void ImageList::startDrag(Qt::DropActions) {
    QList<QListWidgetItem*> items = selectedItems();
    if (items.isEmpty() && currentItem() != nullptr)
        items = {currentItem()};
    QMimeData* data = mimeData(items);
    if (data == nullptr)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (const QIcon icon = items.first()->icon(); !icon.isNull())
        drag->setPixmap(icon.pixmap(iconSize(), devicePixelRatioF()));
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

int ImageList::last_image_row() const {
    for (int row = count() - 1; row >= 0; --row) {
        if (image_record(item(row)))
            return row;
    }
    return -1;
}

int ImageList::row_of(const Json& id) const {
    for (int row = 0; row < count(); ++row) {
        if (const auto record = image_record(item(row)); record && record->id == id)
            return row;
    }
    return -1;
}

void ImageList::request_menu_of_current() {
    QListWidgetItem* item = currentItem();
    if (item == nullptr)
        return;
    scrollToItem(item);
    // Below the row, so that the menu covers neither the picture nor the name of its image.
    const QRect rect = visualItemRect(item);
    const int picture = std::max(0, iconSize().width());
    request_menu(item, viewport()->mapToGlobal(QPoint(rect.left() + picture, rect.bottom())));
}

void ImageList::request_menu(QListWidgetItem* item, const QPoint& position) {
    // One menu at a time: a platform that also turns the Menu key into a menu event finds the
    // first one open.
    if (QApplication::activePopupWidget() != nullptr || !image_record(item))
        return;
    Q_EMIT menu_requested(item, position);
}

#include "moc_image_list.cpp"
