/*
 * Keeps the chosen view as one word in a small per-user state file. Reading turns every failure
 * into the list, so a damaged file costs only the choice, while saving reports its failures by
 * throwing.
 */
#include "images_view.h"

#include "config/install_layout.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char GRID[] = "grid";
constexpr char LIST[] = "list";
// A view's name and a line feed; a file of more is no file of ours.
constexpr qint64 MAX_BYTES = 16;

} // namespace

QString user_images_view_file() {
    return user_dir("XDG_STATE_HOME", u".local/state"_s) + u"/images_view"_s;
}

ImagesView read_images_view(const QString& file) {
    // Only a regular file: opening a FIFO would wait for a writer.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return ImagesView::List;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return ImagesView::List;
    // Asking for one byte beyond the limit makes a longer file show itself: 17 bytes read means it
    // is refused, even if it starts with "grid" and blanks.
    const QByteArray text = input.read(MAX_BYTES + 1);
    return text.size() <= MAX_BYTES && text.trimmed() == GRID ? ImagesView::Grid : ImagesView::List;
}

void save_images_view(const QString& file, ImagesView view) {
    const auto fail = [&file](const QString& reason) {
        throw std::runtime_error(
            u"Die gewählte Ansicht ließ sich nicht speichern in %1: %2"_s.arg(file, reason)
                .toStdString());
    };
    try {
        make_config_dir(QFileInfo(file).absolutePath());
    } catch (const std::runtime_error& error) {
        fail(QString::fromUtf8(error.what()));
    }
    QSaveFile output(file);
    const QByteArray text = QByteArray(view == ImagesView::Grid ? GRID : LIST) + '\n';
    // A short write skips commit(), and the destructor of output then discards the temporary file,
    // leaving the old one.
    if (!output.open(QIODevice::WriteOnly) || output.write(text) != text.size() || !output.commit())
        fail(output.errorString());
}
