// The larger look at a listed image: a window of its own that steps through the list.
#include "main_window.h"

#include "ui/image_preview.h"

#include <QListWidget>

void MainWindow::show_preview(const ImageRecord& image) {
    if (preview == nullptr) {
        preview = new ImagePreview(settings.pictures.fetch, this);
        connect(preview, &ImagePreview::step_requested, this, &MainWindow::step_preview);
    }
    preview->show_image(image);
    preview->show();
    preview->raise();
    preview->activateWindow();
}

void MainWindow::preview_current_image() {
    if (const std::optional<ImageRecord> record = image_record(images_list->currentItem()))
        show_preview(*record);
}

void MainWindow::step_preview(int step) {
    if (preview == nullptr || !preview->image())
        return;
    int row = -1;
    for (int i = 0; i < images_list->count() && row < 0; ++i) {
        if (const auto record = image_record(images_list->item(i));
            record && record->id == preview->image()->id)
            row = i;
    }
    // An image gone from the list (deleted, listed anew without it) has no neighbours.
    if (row < 0)
        return;
    const std::optional<ImageRecord> next = image_record(images_list->item(row + step));
    if (next) {
        images_list->setCurrentRow(row + step);
        images_list->scrollToItem(images_list->currentItem());
        preview->show_image(*next);
    }
    // The next page comes as the preview reaches the last image listed, as when the list
    // itself is scrolled there.
    if (step > 0 && !image_record(images_list->item(row + step + (next ? 1 : 0))))
        request_image_page();
}

void MainWindow::close_preview() {
    if (preview != nullptr)
        preview->close();
}
