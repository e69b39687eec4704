// Actions on a listed image: copying its link, deleting it.
#include "main_window.h"

#include "service/korvelo_client.h"
#include "upload/share_links.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

namespace {

// The image record behind a list item; null for the placeholder, which carries none.
Json image_record(const QListWidgetItem* item) {
    const Json record = json_from_variant(item->data(Qt::UserRole));
    return record.is_object() ? record : Json();
}

} // namespace

void MainWindow::copy_image_link_from_list(QListWidgetItem* item) {
    const Json record = image_record(item);
    if (record.is_null())
        return;
    const Json full_url = member(record, "full_url");
    if (is_empty(full_url))
        return;
    const QString url = display_text(full_url);
    QApplication::clipboard()->setText(url);
    status_label->setText(u"Bildlink kopiert"_s);
    log(u"Bildlink kopiert: "_s + url);
}

void MainWindow::delete_selected_image() {
    const QListWidgetItem* item = images_list->currentItem();
    if (item == nullptr)
        return;
    const Json record = image_record(item);
    if (record.is_null())
        return;
    const QString name = shortened(image_name(record, u"Bild"_s), DISPLAY_LIMIT);
    const auto answer =
        QMessageBox::question(this, u"Bild löschen"_s,
                              u"Möchtest du dieses Bild wirklich löschen?\n\n%1\n\n"
                              u"Diese Aktion kann nicht rückgängig gemacht werden."_s.arg(name),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    run_or_report([&] {
        const Json reply = client->delete_image(to_image_id(member(record, "id")));
        if (is_empty(member(reply, "success")))
            throw std::runtime_error(pretty_json(reply));
        log(u"Bild gelöscht: "_s + name);
        status_label->setText(u"Bild gelöscht"_s);
        const Json folder_id = member(record, "folder_id");
        load_start_data();
        if (!folder_id.is_null())
            load_images(folder_id);
    });
}
