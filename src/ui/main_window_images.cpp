// Actions on a listed image: copying its link, opening it in the browser, deleting it.
#include "main_window.h"

#include "service/korvelo_client.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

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
    copy_image_links(images_acted_on(item));
}

void MainWindow::copy_image_link(const ImageRecord& image) {
    copy_image_links({image});
}

void MainWindow::open_image_in_browser(const ImageRecord& image) {
    // Only a web link: the desktop would open any other kind with whatever program it names.
    if (const QString link = image.browser_link(); !link.isEmpty())
        open_in_browser(link);
}

void MainWindow::delete_selected_image() {
    if (std::vector<ImageRecord> selected = images_list->selected_images(); selected.size() > 1)
        return delete_images(selected);
    if (const std::optional<ImageRecord> record = image_record(images_list->currentItem()))
        delete_image(*record);
}

void MainWindow::delete_image(const ImageRecord& image) {
    if (const auto id = image_id(image); id && deletions.contains(*id))
        return;
    const QString name = shortened(image.name(u"Bild"_s), DISPLAY_LIMIT);
    const auto answer =
        QMessageBox::question(this, u"Bild löschen"_s,
                              u"Möchtest du dieses Bild wirklich löschen?\n\n%1\n\n"
                              u"Diese Aktion kann nicht rückgängig gemacht werden."_s.arg(name),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    long long id = 0;
    if (!run_or_report([&] { id = image.numeric_id(); }))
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
        [this, image, name](bool) {
            forget_picture(image.web_link());
            log(u"Bild gelöscht: "_s + name);
            status_label->setText(u"Bild gelöscht"_s);
            refresh(image.folder_id);
        },
        [this, id](const QString& message) {
            deletions.erase(id);
            update_delete_button();
            show_error(message);
        });
}

void MainWindow::show_image_menu(QListWidgetItem* item, const QPoint& position) {
    const std::optional<ImageRecord> record = image_record(item);
    if (!record)
        return;
    // Copying and deleting act on all selected images where item is one of them.
    const std::vector<ImageRecord> images = images_acted_on(item);
    // The window's child, so that it takes the window's style; gone once it closes. Each action
    // holds the records, which stay the same when the list is filled anew meanwhile.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(
        images.size() > 1 ? u"Aktionen für %1 Bilder"_s.arg(images.size())
                          : u"Aktionen für "_s + shortened(record->name(u"Bild"_s), DISPLAY_LIMIT));
    const auto add = [this, menu](const QString& text, bool enabled,
                                  const std::function<void()>& action) {
        QAction* entry = menu->addAction(text);
        entry->setEnabled(enabled);
        connect(entry, &QAction::triggered, this, action);
    };
    bool copyable = false;
    bool deletable = false;
    for (const ImageRecord& image : images) {
        const std::optional<long long> id = image_id(image);
        copyable = copyable || !is_empty(image.full_url);
        deletable = deletable || !id || !deletions.contains(*id);
    }
    add(u"Link kopieren"_s, copyable, [this, images] { copy_image_links(images); });
    add(u"Vorschau"_s, true, [this, image = *record] { show_preview(image); });
    add(u"Im Browser öffnen"_s, !record->browser_link().isEmpty(),
        [this, image = *record] { open_image_in_browser(image); });
    add(u"Löschen"_s, deletable, [this, images] { delete_images(images); });
    menu->popup(position);
}

void MainWindow::update_delete_button() {
    if (const std::vector<ImageRecord> selected = images_list->selected_images();
        selected.size() > 1) {
        delete_button->setEnabled(
            std::any_of(selected.begin(), selected.end(), [this](const auto& image) {
                const auto id = image_id(image);
                return !id || !deletions.contains(*id);
            }));
        return;
    }
    const auto id = image_id(image_record(images_list->currentItem()));
    delete_button->setEnabled(!id || !deletions.contains(*id));
}
