// Account summary, folders and the images of a folder.
#include "main_window.h"

#include "error_box.h"
#include "item_texts.h"
#include "service/korvelo_client.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include <optional>
#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace {

// While the start data are on their way, before the service has answered once.
const QString CONNECTING_ACCOUNT = u"Verbindung zum Dienst wird hergestellt..."_s;
const QString CONNECTING_STATUS = u"Verbinde..."_s;
// What the window says before the service has answered once, and after a start that failed.
const QString NOT_CONNECTED = u"Nicht verbunden"_s;
const QString READY = u"Bereit"_s;
// Marks the item of the images list that says how to choose a folder.
constexpr int FOLDER_HINT_ROLE = Qt::UserRole + 1;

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

bool MainWindow::busy_with_service() const {
    return refreshing.running || start_calls.busy() || image_calls.busy() || delete_calls.busy() ||
           static_cast<bool>(images_settled);
}

void MainWindow::load_start_data() {
    if (refreshing.running && refreshing.started.elapsed() < QApplication::doubleClickInterval())
        return;
    refresh();
}

void MainWindow::refresh(const Json& then_folder, std::function<void()> then) {
    if (!then_folder.is_null())
        refreshing.then_folder = then_folder;
    if (then)
        refreshing.then.push_back(std::move(then));
    const int generation = ++refreshing.generation;
    refreshing.running = true;
    refreshing.user_chose = false;
    refreshing.listed = nullptr;
    refreshing.started.start();
    if (!account_known) {
        account_label->setText(CONNECTING_ACCOUNT);
        if (!uploads.round().active())
            status_label->setText(CONNECTING_STATUS);
    }

    log(u"Lade Accountdaten..."_s);
    // The account, or the service's refusal of the key.
    using Reply = std::variant<Account, QString>;
    start_calls.run<Reply>(
        [client = client](std::stop_token stop) -> Reply {
            try {
                return client->account(std::move(stop));
            } catch (const KorveloClient::KeyRefused& refusal) {
                return QString::fromUtf8(refusal.what());
            }
        },
        [this, generation](const Reply& reply) {
            if (const auto* refusal = std::get_if<QString>(&reply))
                return key_refused(generation, *refusal);
            account_known = true;
            account_label->setText(account_text(std::get<Account>(reply)));
            load_folders(generation);
        },
        [this, generation](const QString& message) { refresh_failed(generation, message); });
}

void MainWindow::key_refused(int generation, const QString& refusal) {
    if (generation != refreshing.generation)
        return;
    const QString message =
        (settings.asks_for_key
             ? u"Der API-Key wurde vom Dienst nicht angenommen. Einen anderen gibst du mit "
               u"„API-Key ändern...“ ein."_s
             : u"Der API-Key wurde vom Dienst nicht angenommen. Ändern kannst du ihn in %1"_s.arg(
                   settings.config_file)) +
        u'\n' + refusal;
    if (!settings.asks_for_key)
        return refresh_failed(generation, message);
    end_connecting();
    log(u"FEHLER: "_s + message);
    // Files that come while the box is open wait: with a new key they go to the next window,
    // otherwise they go up once it is closed.
    waiting_for_key = true;
    ErrorBox box(message, this);
    const QAbstractButton* change = box.addButton(u"API-Key ändern..."_s, QMessageBox::AcceptRole);
    box.exec();
    waiting_for_key = false;
    if (box.clickedButton() == change) {
        new_key_wanted = true;
        close();
    }
    finish_refresh(generation, false);
}

void MainWindow::load_folders(int generation) {
    log(u"Lade Ordner..."_s);
    start_calls.run<std::vector<Folder>>(
        [client = client](std::stop_token stop) { return client->folders(std::move(stop)); },
        [this, generation](std::vector<Folder> list) {
            show_folders(std::move(list));
            list_chosen_folder(generation);
        },
        [this, generation](const QString& message) { refresh_failed(generation, message); });
}

void MainWindow::show_folders(std::vector<Folder> list) {
    const bool target_chosen = folder_combo->currentIndex() >= 0;
    const Json target = folder_id_of(folder_combo->currentData());
    const QListWidgetItem* current = folder_list->currentItem();
    const bool folder_chosen = current != nullptr;
    const Json chosen = current != nullptr ? folder_id_of(current->data(Qt::UserRole)) : nullptr;

    folders = std::move(list);
    folder_combo->clear();
    folder_list->clear();
    for (const Folder& folder : folders) {
        const QString text = folder_text(folder);
        folder_combo->addItem(text, folder_data(folder));
        auto* item = new QListWidgetItem(text, folder_list);
        item->setData(Qt::UserRole, folder_data(folder));
    }

    // A folder the user chose stays chosen while it is listed, so that the next upload goes
    // where the top bar says; the default folder is chosen at the start and in place of a
    // folder that is gone.
    const Json& default_folder = settings.default_folder_id;
    int index = target_chosen ? combo_index_of(folder_combo, target) : -1;
    if (index < 0 && !default_folder.is_null())
        index = combo_index_of(folder_combo, default_folder);
    if (index >= 0)
        folder_combo->setCurrentIndex(index);
    int row = folder_chosen ? list_row_of(folder_list, chosen) : -1;
    if (row < 0 && !default_folder.is_null())
        row = list_row_of(folder_list, default_folder);
    if (row >= 0)
        folder_list->setCurrentRow(row);
}

void MainWindow::list_chosen_folder(int generation) {
    if (generation != refreshing.generation)
        return;
    // A folder the user clicked meanwhile is on its way already.
    if (refreshing.user_chose)
        return finish_refresh(generation, true);
    // The folder chosen in the sidebar; the default one, as configured, where that is none.
    Json folder = settings.default_folder_id;
    if (const QListWidgetItem* chosen = folder_list->currentItem()) {
        const Json id = folder_id_of(chosen->data(Qt::UserRole));
        if (!folder_ids_equal(id, folder))
            folder = id;
    }
    if (folder.is_null()) {
        // Until the user chooses a folder, the list says how, and where uploads go meanwhile.
        if (images_list->count() == 0) {
            auto* hint = new QListWidgetItem(images_list);
            hint->setData(FOLDER_HINT_ROLE, true);
            hint->setFlags(Qt::ItemIsEnabled);
            update_folder_hint();
        }
        return finish_refresh(generation, true);
    }
    refreshing.listed = folder;
    reload_images(folder, [this, generation](bool superseded) {
        finish_refresh(generation, true, superseded);
    });
}

void MainWindow::update_folder_hint() {
    QListWidgetItem* hint = images_list->count() == 1 ? images_list->item(0) : nullptr;
    if (hint == nullptr || !hint->data(FOLDER_HINT_ROLE).toBool())
        return;
    QString text = u"Wähle links einen Ordner, um seine Bilder zu sehen."_s;
    if (folder_combo->currentIndex() >= 0)
        text +=
            u"\nHochgeladen wird in den Zielordner oben: „%1“."_s.arg(folder_combo->currentText());
    hint->setText(text);
}

void MainWindow::end_connecting() {
    if (account_label->text() == CONNECTING_ACCOUNT)
        account_label->setText(NOT_CONNECTED);
    if (status_label->text() == CONNECTING_STATUS)
        status_label->setText(READY);
}

void MainWindow::refresh_failed(int generation, const QString& message) {
    if (generation != refreshing.generation)
        return;
    end_connecting();
    show_error(message);
    finish_refresh(generation, false);
}

void MainWindow::finish_refresh(int generation, bool succeeded, bool superseded) {
    if (generation != refreshing.generation || !refreshing.running)
        return;
    refreshing.running = false;
    if (succeeded) {
        status_label->setText(READY);
        log(u"Bereit."_s);
    } else {
        end_connecting();
    }
    const Json then_folder = std::exchange(refreshing.then_folder, nullptr);
    const auto then = std::exchange(refreshing.then, {});
    // Where the user has chosen a folder since, that one stays listed; a folder the refresh has
    // just listed is not asked for again.
    const bool chosen_since = superseded || refreshing.user_chose;
    const bool listed_already =
        !refreshing.listed.is_null() && folder_ids_equal(refreshing.listed, then_folder);
    if (!then_folder.is_null() && !chosen_since && !listed_already)
        reload_images(then_folder);
    folders_known = true;
    // With a new key they go to the window that starts with it.
    if (!new_key_wanted)
        upload_files(std::exchange(early_files, {}));
    for (const auto& next : then)
        next();
}

void MainWindow::on_folder_clicked(QListWidgetItem* item) {
    const Json folder_id = folder_id_of(item->data(Qt::UserRole));
    if (const int index = combo_index_of(folder_combo, folder_id); index >= 0)
        folder_combo->setCurrentIndex(index);
    if (refreshing.running)
        refreshing.user_chose = true;
    load_images(folder_id);
}

void MainWindow::load_images(const Json& folder_id, std::function<void(bool)> settled) {
    list_images(folder_id, 1, std::nullopt, std::move(settled));
}

void MainWindow::reload_images(const Json& folder_id, std::function<void(bool)> settled) {
    if (!image_pages.lists(folder_id))
        return load_images(folder_id, std::move(settled));
    // A refresh that follows one still on its way shows what the user saw before that one.
    std::optional<ImageList::Place> place = std::move(images_place);
    if (!place)
        place = images_list->place();
    list_images(folder_id, image_pages.pages_to_relist(), std::move(place), std::move(settled));
}

void MainWindow::list_images(const Json& folder_id, int pages,
                             std::optional<ImageList::Place> place,
                             std::function<void(bool)> settled) {
    auto superseded = std::exchange(images_settled, std::move(settled));
    images_place = std::move(place);
    if (!image_pages.lists(folder_id))
        close_preview();
    image_pages.start(folder_id, pages);
    images_list->clear();
    images_loading = nullptr;
    // Ends the pictures of the images listed before.
    load_pictures();
    request_image_page();
    if (superseded)
        superseded(true);
}

void MainWindow::request_image_page() {
    const std::optional<ImagePager::Request> request = image_pages.next();
    if (!request)
        return;
    show_images_loading(true);
    image_calls.run<ImagePage>(
        [client = client, request = *request](std::stop_token stop) {
            return client->images(request.folder_id, ImagePager::PAGE_SIZE, request.offset,
                                  std::move(stop));
        },
        [this, request = *request](const ImagePage& page) { show_image_page(request, page); },
        [this, request = *request](const QString& message) {
            image_page_failed(request, message);
        });
}

void MainWindow::show_image_page(const ImagePager::Request& request, const ImagePage& page) {
    if (!image_pages.awaited(request))
        return;
    show_images_loading(false);
    const int first_row = images_list->count();
    const std::vector<ImageRecord> images = image_pages.take(request, page);
    const bool first_page = request.offset == 0;
    if (first_page && images.empty())
        new QListWidgetItem(u"Keine Bilder vorhanden."_s, images_list);
    for (const ImageRecord& image : images)
        images_list->add_image(image);
    if (!images.empty()) {
        load_pictures(first_row);
        // The first page reports what the service counts; a later one what it added to the list.
        log(first_page ? display_text(page.count) + u" Bilder geladen."_s
                       : u"%1 weitere Bilder geladen."_s.arg(images.size()));
    }
    if (page.left_out > 0)
        log(u"Die Antwort enthielt %1 Bilder mehr als angefragt (%2); sie werden nicht angezeigt."_s
                .arg(page.left_out)
                .arg(ImagePager::PAGE_SIZE));
    if (image_pages.refilling()) {
        restore_images_place(false);
        return request_image_page();
    }
    restore_images_place(true);
    settle_images(request.generation);
    // Only while pages bring images: one that brings none does not ask for another.
    if (!images.empty())
        fill_images_view();
}

void MainWindow::image_page_failed(const ImagePager::Request& request, const QString& message) {
    if (!image_pages.awaited(request))
        return;
    image_pages.fail(request);
    show_images_loading(false);
    restore_images_place(true);
    show_error(message);
    settle_images(request.generation);
}

void MainWindow::restore_images_place(bool last) {
    if (images_place && (images_list->restore(*images_place, last) || last))
        images_place.reset();
}

void MainWindow::settle_images(int generation) {
    if (generation != image_pages.generation())
        return;
    if (const auto settled = std::exchange(images_settled, {}))
        settled(false);
}

void MainWindow::show_images_loading(bool loading) {
    delete std::exchange(images_loading, nullptr);
    if (loading) {
        const bool first_page = images_list->count() == 0;
        const QScrollBar* scroll = images_list->verticalScrollBar();
        const bool at_end = scroll->value() == scroll->maximum();
        images_loading = new QListWidgetItem(first_page ? u"Bilder werden geladen..."_s
                                                        : u"Weitere Bilder werden geladen..."_s,
                                             images_list);
        // Below the images it is out of the keyboard's way, so that the current row stays on an
        // image, and in sight for the user who went to the end.
        images_loading->setFlags(first_page ? Qt::ItemIsEnabled : Qt::NoItemFlags);
        if (at_end)
            images_list->scrollToItem(images_loading);
        images_list->viewport()->setCursor(Qt::BusyCursor);
    } else {
        images_list->viewport()->unsetCursor();
    }
    update_delete_button();
}
