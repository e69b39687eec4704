// Actions on a listed image: copying its link, deleting it.
#include "main_window.h"

#include "service/korvelo_client.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <optional>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

// The image record behind a list item; none for the placeholder, which carries none.
std::optional<ImageRecord> image_record(const QListWidgetItem* item) {
    const QVariant data = item->data(Qt::UserRole);
    if (!data.canConvert<ImageRecord>())
        return std::nullopt;
    return data.value<ImageRecord>();
}

// The id the service knows the image by; none where the record has no usable one.
std::optional<long long> image_id(const std::optional<ImageRecord>& record) {
    if (!record)
        return std::nullopt;
    try {
        return record->numeric_id();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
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
    if (const auto id = image_id(record); id && deletions.contains(*id))
        return;
    const QString name = shortened(record->name(u"Bild"_s), DISPLAY_LIMIT);
    const auto answer =
        QMessageBox::question(this, u"Bild löschen"_s,
                              u"Möchtest du dieses Bild wirklich löschen?\n\n%1\n\n"
                              u"Diese Aktion kann nicht rückgängig gemacht werden."_s.arg(name),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    long long id = 0;
    if (!run_or_report([&] { id = record->numeric_id(); }))
        return;
    // The same image may have been deleted from a second question meanwhile.
    if (!deletions.insert(id).second)
        return;
    update_delete_button();

    delete_calls.run<bool>(
        [client = client, id](std::stop_token stop) {
            client->delete_image(id, std::move(stop));
            return true;
        },
        [this, record = *record, name](bool) {
            forget_picture(record.web_link());
            log(u"Bild gelöscht: "_s + name);
            status_label->setText(u"Bild gelöscht"_s);
            refresh(record.folder_id);
        },
        [this, id](const QString& message) {
            deletions.erase(id);
            update_delete_button();
            show_error(message);
        });
}

void MainWindow::update_delete_button() {
    const QListWidgetItem* item = images_list->currentItem();
    const auto id = image_id(item != nullptr ? image_record(item) : std::nullopt);
    delete_button->setEnabled(!id || !deletions.contains(*id));
}
