// Actions on a listed image: copying its link, deleting it.
#include "main_window.h"

#include "service/korvelo_client.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The image record behind a list item; none for the placeholder, which carries none.
std::optional<ImageRecord> image_record(const QListWidgetItem* item) {
    const QVariant data = item->data(Qt::UserRole);
    if (!data.canConvert<ImageRecord>())
        return std::nullopt;
    return data.value<ImageRecord>();
}

} // namespace

void MainWindow::copy_image_link_from_list(QListWidgetItem* item) {
    const std::optional<ImageRecord> record = image_record(item);
    if (!record || is_empty(record->full_url))
        return;
    const QString url = display_text(record->full_url);
    QApplication::clipboard()->setText(url);
    status_label->setText(u"Bildlink kopiert"_s);
    log(u"Bildlink kopiert: "_s + url);
}

void MainWindow::delete_selected_image() {
    const QListWidgetItem* item = images_list->currentItem();
    if (item == nullptr)
        return;
    const std::optional<ImageRecord> record = image_record(item);
    if (!record)
        return;
    const QString name = shortened(record->name(u"Bild"_s), DISPLAY_LIMIT);
    const auto answer =
        QMessageBox::question(this, u"Bild löschen"_s,
                              u"Möchtest du dieses Bild wirklich löschen?\n\n%1\n\n"
                              u"Diese Aktion kann nicht rückgängig gemacht werden."_s.arg(name),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    run_or_report([&] {
        client->delete_image(record->numeric_id());
        forget_picture(record->web_link());
        log(u"Bild gelöscht: "_s + name);
        status_label->setText(u"Bild gelöscht"_s);
        const Json folder_id = record->folder_id;
        load_start_data();
        if (!folder_id.is_null())
            load_images(folder_id);
    });
}
