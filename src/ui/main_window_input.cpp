// Ways to start an upload besides dropping a file, and the window's keyboard shortcuts.
#include "main_window.h"

#include "drop_area.h"
#include "text_excerpt.h"
#include "upload/image_formats.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QShortcut>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

void MainWindow::setup_shortcuts() {
    connect(drop_area, &DropArea::activated, this, &MainWindow::open_file_dialog);
    new QShortcut(QKeySequence::Open, this, this, &MainWindow::open_file_dialog);
    // Line edits claim Ctrl+V for themselves while they have the focus, so text pastes as usual.
    new QShortcut(QKeySequence::Paste, this, this, &MainWindow::paste_from_clipboard);
    new QShortcut(QKeySequence::Refresh, this, this, &MainWindow::load_start_data);

    // The selected images; the current one where one or none is selected.
    const auto copy_current = [this] {
        if (std::vector<ImageRecord> selected = images_list->selected_images(); selected.size() > 1)
            copy_image_links(selected);
        else if (QListWidgetItem* item = images_list->currentItem())
            copy_image_link_from_list(item);
    };
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter})
        new QShortcut(QKeySequence(key), images_list, copy_current, Qt::WidgetShortcut);
    new QShortcut(QKeySequence::Delete, images_list, this, &MainWindow::delete_selected_image,
                  Qt::WidgetShortcut);
    new QShortcut(QKeySequence(Qt::Key_Space), images_list, this,
                  &MainWindow::preview_current_image, Qt::WidgetShortcut);
}

void MainWindow::refuse_paths(const QStringList& reasons) {
    show_error(listed_lines(reasons));
}

void MainWindow::open_files(const QList<QByteArray>& paths) {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    upload_files(paths);
}

void MainWindow::open_file_dialog() {
    // Where the last file came from; before that the user's pictures, where there are such.
    QString folder = last_file_folder;
    if (!QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    auto* dialog = new QFileDialog(this, u"Bild auswählen"_s, folder, image_file_filter());
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // A desktop's own dialog would speak the desktop's language; Qt's speaks the program's.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog knows names only as text: one that is no valid UTF-8 cannot be chosen there.
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        if (!files.isEmpty())
            last_file_folder = QFileInfo(files.first()).absolutePath();
        QList<QByteArray> paths;
        for (const QString& file : files)
            paths << QFile::encodeName(file);
        upload_files(paths);
    });
    dialog->open();
}

void MainWindow::paste_from_clipboard() {
    if (const std::optional<QList<QByteArray>> paths = clipboard_files())
        upload_files(*paths);
}

std::optional<QList<QByteArray>> MainWindow::clipboard_files() {
    using Kind = ClipboardContent::Kind;
    ClipboardContent content = clipboard_reader.take();
    switch (content.kind) {
    case Kind::Files:
        return std::move(content.paths);
    case Kind::Nothing:
        break;
    case Kind::Unsupported:
        show_error(unsupported_type_text());
        return std::nullopt;
    case Kind::Silent:
        show_error(u"Das Programm, dem die Zwischenablage gehört, antwortet nicht: nichts "
                   u"hochgeladen."_s);
        return std::nullopt;
    case Kind::Failed:
        show_error(content.problem);
        return std::nullopt;
    }
    return QList<QByteArray>();
}
