#include "image_list.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>

std::optional<ImageRecord> image_record(const QListWidgetItem* item) {
    if (item == nullptr)
        return std::nullopt;
    const QVariant data = item->data(Qt::UserRole);
    if (!data.canConvert<ImageRecord>())
        return std::nullopt;
    return data.value<ImageRecord>();
}

ImageList::ImageList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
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
            if (currentRow() != row)
                setCurrentRow(row);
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
    if (items.size() != 1)
        return nullptr;
    const auto record = image_record(items.first());
    const QString link = record ? record->web_link() : QString();
    if (link.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls({QUrl(link, QUrl::StrictMode)});
    data->setText(link);
    return data;
}

void ImageList::keyPressEvent(QKeyEvent* event) {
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
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse)
        return request_menu_of_current();
    QListWidgetItem* item = itemAt(event->pos());
    if (item == nullptr)
        return;
    if (item != currentItem() && (item->flags() & Qt::ItemIsSelectable))
        setCurrentItem(item);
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
