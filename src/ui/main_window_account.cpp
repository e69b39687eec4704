// Account summary, folders and the images of a folder.
#include "main_window.h"

#include "item_texts.h"
#include "service/korvelo_client.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

QVariant folder_data(const Folder& folder) {
    return folder.id.is_null() ? QVariant() : QVariant::fromValue(folder.id);
}

int combo_index_of(const QComboBox* combo, const Json& folder_id) {
    for (int i = 0; i < combo->count(); ++i) {
        if (folder_ids_equal(folder_id_of(combo->itemData(i)), folder_id))
            return i;
    }
    return -1;
}

int list_row_of(const QListWidget* list, const Json& folder_id) {
    for (int i = 0; i < list->count(); ++i) {
        if (folder_ids_equal(folder_id_of(list->item(i)->data(Qt::UserRole)), folder_id))
            return i;
    }
    return -1;
}

} // namespace

void MainWindow::load_start_data() {
    run_or_report([this] {
        log(u"Lade Accountdaten..."_s);
        account_label->setText(account_text(client->account()));

        log(u"Lade Ordner..."_s);
        // Every record is read before any widget changes, so a malformed one leaves them intact.
        folders = client->folders();
        folder_combo->clear();
        folder_list->clear();
        for (const Folder& folder : folders) {
            const QString text = folder_text(folder);
            folder_combo->addItem(text, folder_data(folder));
            auto* item = new QListWidgetItem(text, folder_list);
            item->setData(Qt::UserRole, folder_data(folder));
        }

        const Json& default_folder = settings.default_folder_id;
        if (!default_folder.is_null()) {
            if (const int index = combo_index_of(folder_combo, default_folder); index >= 0)
                folder_combo->setCurrentIndex(index);
            if (const int row = list_row_of(folder_list, default_folder); row >= 0)
                folder_list->setCurrentRow(row);
            load_images(default_folder);
        }

        status_label->setText(u"Bereit"_s);
        log(u"Bereit."_s);
    });
}

void MainWindow::on_folder_clicked(QListWidgetItem* item) {
    const Json folder_id = folder_id_of(item->data(Qt::UserRole));
    if (const int index = combo_index_of(folder_combo, folder_id); index >= 0)
        folder_combo->setCurrentIndex(index);
    load_images(folder_id);
}

void MainWindow::load_images(const Json& folder_id) {
    run_or_report([&] {
        images_list->clear();
        load_pictures();
        const ImagePage page = client->images(folder_id, 25, 0);
        if (page.images.empty()) {
            new QListWidgetItem(u"Keine Bilder vorhanden."_s, images_list);
            return;
        }
        for (const ImageRecord& image : page.images) {
            auto* item = new QListWidgetItem(image_text(image), images_list);
            item->setData(Qt::UserRole, QVariant::fromValue(image));
        }
        load_pictures();
        log(display_text(page.count) + u" Bilder geladen."_s);
    });
}
