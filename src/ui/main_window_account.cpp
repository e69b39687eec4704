// Account summary, folders and the images of a folder.
#include "main_window.h"

#include "service/korvelo_client.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

// The full value stays in the item data; the label only shows the start of a long one.
QString label_text(const Json& value) {
    return short_display_text(value);
}

QVariant folder_data(const Json& record) {
    const Json id = member(record, "id");
    return id.is_null() ? QVariant() : QVariant::fromValue(id);
}

int combo_index_of(const QComboBox* combo, const Json& folder_id) {
    for (int i = 0; i < combo->count(); ++i) {
        if (folder_ids_equal(json_from_variant(combo->itemData(i)), folder_id))
            return i;
    }
    return -1;
}

int list_row_of(const QListWidget* list, const Json& folder_id) {
    for (int i = 0; i < list->count(); ++i) {
        if (folder_ids_equal(json_from_variant(list->item(i)->data(Qt::UserRole)), folder_id))
            return i;
    }
    return -1;
}

} // namespace

void MainWindow::load_start_data() {
    run_or_report([this] {
        log(u"Lade Accountdaten..."_s);
        const Json account = client->account();
        const Json user = object_member(account, "user");
        const Json key = object_member(account, "api_key");
        const Json stats = object_member(account, "stats");
        account_label->setText(u"Verbunden als: %1\nAPI-Key: %2\nBilder: %3 | Ordner: %4\n"
                               u"Speicher: %5 MB"_s.arg(label_text(member(user, "username")),
                                                        label_text(member(key, "name")),
                                                        label_text(member(stats, "images")),
                                                        label_text(member(stats, "folders")),
                                                        label_text(member(stats, "storage_mb"))));

        log(u"Lade Ordner..."_s);
        const Json reply = client->folders();
        Json records = array_member(reply, "folders");
        // Labels are made before any widget changes, so a malformed record leaves them intact.
        QStringList labels;
        for (const Json& record : records)
            labels << u"%1 (%2)"_s.arg(label_text(member(record, "name")),
                                       label_text(member(record, "image_count")));
        folders = std::move(records);

        folder_combo->clear();
        folder_list->clear();
        for (qsizetype i = 0; i < labels.size(); ++i) {
            const QVariant data = folder_data(folders[i]);
            folder_combo->addItem(labels[i], data);
            auto* item = new QListWidgetItem(labels[i], folder_list);
            item->setData(Qt::UserRole, data);
        }

        const Json& default_folder = config.default_folder_id;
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
    const Json folder_id = json_from_variant(item->data(Qt::UserRole));
    if (const int index = combo_index_of(folder_combo, folder_id); index >= 0)
        folder_combo->setCurrentIndex(index);
    load_images(folder_id);
}

void MainWindow::load_images(const Json& folder_id) {
    run_or_report([&] {
        images_list->clear();
        const Json reply = client->images(folder_id, 25, 0);
        const Json images = array_member(reply, "images");
        const Json pagination = object_member(reply, "pagination");
        if (images.empty()) {
            new QListWidgetItem(u"Keine Bilder vorhanden."_s, images_list);
            return;
        }
        for (const Json& image : images) {
            auto* item = new QListWidgetItem(
                u"ID %1 | %2 | %3 Bytes\n%4"_s.arg(
                    label_text(member(image, "id")), label_text(member(image, "original_name")),
                    label_text(member(image, "size_bytes")), label_text(member(image, "full_url"))),
                images_list);
            item->setData(Qt::UserRole, QVariant::fromValue(image));
        }
        log(display_text(member(pagination, "count")) + u" Bilder geladen."_s);
    });
}
