// The view of the images box, and actions on several images at once.
#include "main_window.h"

#include "config/images_view.h"
#include "service/korvelo_client.h"
#include "text_excerpt.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

// Names that the question about several images lists; the others are counted.
constexpr std::size_t NAMES_ASKED = 10;

// The links of images that go to the clipboard, in their order, and those that do not: pasted
// where links are followed, anything but a web link could run or reveal something. Images without
// a link are neither.
struct LinksToCopy {
    QStringList links;
    QStringList refused;
};

LinksToCopy links_to_copy(const std::vector<ImageRecord>& images) {
    LinksToCopy result;
    for (const ImageRecord& image : images) {
        if (is_empty(image.full_url))
            continue;
        if (const QString link = image.web_link(); !link.isEmpty())
            result.links << link;
        else
            result.refused << shortened(display_text(image.full_url), DISPLAY_LIMIT);
    }
    return result;
}

QString image_name(const ImageRecord& image) {
    return shortened(image.name(u"Bild"_s), DISPLAY_LIMIT);
}

} // namespace

QPushButton* MainWindow::make_view_switch() {
    view_switch = new QPushButton(QIcon(u":/korvelo/grid_view.svg"_s), QString());
    view_switch->setObjectName(u"ViewSwitch"_s);
    view_switch->setCheckable(true);
    view_switch->setAccessibleName(u"Rasteransicht"_s);
    view_switch->setToolTip(u"Rasteransicht"_s);
    const bool grid = read_images_view(settings.images_view_file) == ImagesView::Grid;
    view_switch->setChecked(grid);
    images_list->set_grid(grid);
    connect(view_switch, &QPushButton::toggled, this, &MainWindow::switch_view);
    return view_switch;
}

void MainWindow::switch_view(bool grid) {
    images_list->set_grid(grid);
    fill_images_view();
    if (settings.images_view_file.isEmpty())
        return;
    try {
        save_images_view(settings.images_view_file, grid ? ImagesView::Grid : ImagesView::List);
    } catch (const std::runtime_error& error) {
        // The view works all the same; only the next start does not know it.
        log(QString::fromUtf8(error.what()));
    }
}

void MainWindow::fill_images_view() {
    if (images_loading == nullptr && images_list->end_in_sight())
        request_image_page();
}

std::vector<ImageRecord> MainWindow::images_acted_on(QListWidgetItem* item) const {
    if (item != nullptr && item->isSelected()) {
        if (std::vector<ImageRecord> selected = images_list->selected_images(); selected.size() > 1)
            return selected;
    }
    if (std::optional<ImageRecord> record = image_record(item))
        return {std::move(*record)};
    return {};
}

void MainWindow::copy_image_links(const std::vector<ImageRecord>& images) {
    const auto [links, refused] = links_to_copy(images);
    if (!links.isEmpty()) {
        QApplication::clipboard()->setText(links.join(u'\n'));
        if (links.size() == 1) {
            status_label->setText(u"Bildlink kopiert"_s);
            log(u"Bildlink kopiert: "_s + links.first());
        } else {
            status_label->setText(u"%1 Bildlinks kopiert"_s.arg(links.size()));
            log(u"%1 Bildlinks kopiert."_s.arg(links.size()));
        }
    }
    if (refused.size() == 1)
        show_error(u"Nur Weblinks (http und https, ohne Steuerzeichen) werden kopiert. "
                   u"Dieser Link wurde nicht kopiert:\n"_s +
                   refused.first());
    else if (!refused.isEmpty())
        show_error(u"Nur Weblinks (http und https, ohne Steuerzeichen) werden kopiert. "
                   u"Diese Links wurden nicht kopiert:\n"_s +
                   listed_lines(refused));
}

void MainWindow::delete_images(const std::vector<ImageRecord>& images) {
    // Those whose deletion is on its way already are not asked about again.
    std::vector<ImageRecord> asked;
    for (const ImageRecord& image : images) {
        try {
            if (deletions.contains(image.numeric_id()))
                continue;
        } catch (const std::runtime_error&) {
            // Asked about all the same: its failure is named after the question.
        }
        asked.push_back(image);
    }
    if (asked.size() == 1)
        return delete_image(asked.front());
    if (asked.size() > 1)
        delete_several(asked);
}

void MainWindow::delete_several(const std::vector<ImageRecord>& images) {
    QStringList names;
    for (std::size_t i = 0; i < images.size() && i < NAMES_ASKED; ++i)
        names << image_name(images[i]);
    if (images.size() > NAMES_ASKED)
        names << u"und %1 weitere"_s.arg(images.size() - NAMES_ASKED);
    const auto answer = QMessageBox::question(
        this, u"Bilder löschen"_s,
        u"Möchtest du diese %1 Bilder wirklich löschen?\n\n%2\n\n"
        u"Diese Aktion kann nicht rückgängig gemacht werden."_s.arg(images.size())
            .arg(names.join(u'\n')),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // What the deletions of the question have done, for the one report after the last.
    struct Round {
        std::size_t remaining = 0;
        int deleted = 0;
        Json folder_id;
        QStringList failures;
    };
    const auto round = std::make_shared<Round>();
    const auto settle_one = [this, round] {
        if (--round->remaining > 0)
            return;
        if (round->deleted > 0) {
            status_label->setText(u"%1 Bilder gelöscht"_s.arg(round->deleted));
            refresh(round->folder_id);
        }
        if (!round->failures.isEmpty())
            show_error(u"Diese Bilder ließen sich nicht löschen:\n"_s +
                       listed_lines(round->failures));
    };
    std::vector<std::pair<long long, ImageRecord>> sent;
    for (const ImageRecord& image : images) {
        try {
            // The same image may have been deleted from another question meanwhile.
            if (const long long id = image.numeric_id(); deletions.insert(id).second)
                sent.emplace_back(id, image);
        } catch (const std::runtime_error& error) {
            round->failures << image_name(image) + u": "_s + QString::fromUtf8(error.what());
        }
    }
    round->remaining = sent.size() + 1;
    update_delete_button();
    for (const auto& [id, image] : sent) {
        delete_calls.run<bool>(
            [client = client, id = id](std::stop_token stop) {
                client->delete_image(id, std::move(stop));
                return true;
            },
            [this, round, settle_one, image = image](bool) {
                forget_picture(image.web_link());
                log(u"Bild gelöscht: "_s + image_name(image));
                if (round->deleted++ == 0)
                    round->folder_id = image.folder_id;
                settle_one();
            },
            [this, round, settle_one, id = id, image = image](const QString& message) {
                deletions.erase(id);
                update_delete_button();
                log(u"FEHLER: "_s + image_name(image) + u": "_s + message);
                round->failures << image_name(image) + u": "_s + message.section(u'\n', 0, 0);
                settle_one();
            });
    }
    // The images that could not be sent at all count once the others are done.
    settle_one();
}
