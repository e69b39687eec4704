// The pictures of the listed images: a placeholder at once, each picture as it is ready.
#include "main_window.h"

#include "picture_icons.h"
#include "thumbnails/thumbnail_loader.h"

#include <QListWidget>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// The log line is one line, however long the reason.
constexpr qsizetype REASON_LIMIT = 300;

} // namespace

void MainWindow::setup_pictures() {
    if (!settings.pictures.enabled)
        return;
    images_list->set_pictures_shown(true);
    thumbnails = new ThumbnailLoader(settings.pictures, this);
    connect(thumbnails, &ThumbnailLoader::picture_ready, this, &MainWindow::show_picture);
    connect(thumbnails, &ThumbnailLoader::finished, this, &MainWindow::pictures_finished);
}

void MainWindow::load_pictures(int first_row) {
    if (thumbnails == nullptr)
        return;
    QStringList links;
    const QIcon placeholder = placeholder_icon(images_list->picture_side());
    for (int row = first_row; row < images_list->count(); ++row) {
        QListWidgetItem* item = images_list->item(row);
        const QVariant data = item->data(Qt::UserRole);
        // The items without a record say that there are no images, or that more are coming.
        if (!data.canConvert<ImageRecord>())
            break;
        links << data.value<ImageRecord>().web_link();
        item->setIcon(placeholder);
    }
    // The window comes first: on a start the pictures begin once the event loop runs, after the
    // window is shown, so that fetching and the helper do not hold up its first appearance. The
    // loader numbers the pictures as the rows: a later page's follow those above it.
    QTimer::singleShot(0, thumbnails, [loader = thumbnails, links, first_row] {
        if (first_row == 0)
            loader->load(links);
        else
            loader->append(links);
    });
}

void MainWindow::show_picture(int row, const QImage& picture) {
    images_list->set_picture(row, picture);
}

void MainWindow::pictures_finished(int failed, int total, const QString& first_failure) {
    if (failed == 0)
        return;
    const QString reason = first_failure.section(u'\n', 0, 0);
    log(u"Keine Vorschau für %1 von %2 Bildern: %3"_s.arg(failed).arg(total).arg(
        shortened(reason, REASON_LIMIT)));
}

void MainWindow::forget_picture(const QString& link) {
    if (thumbnails != nullptr && !link.isEmpty())
        thumbnails->forget(link);
}
