// The window's side of an upload: the dropped file, the worker, and the share texts.
#include "main_window.h"

#include "upload/image_formats.h"
#include "upload/share_links.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;

void MainWindow::handle_dropped_files(const QStringList& files) {
    upload_files(files);
}

void MainWindow::upload_files(const QStringList& files) {
    if (files.isEmpty())
        return;
    const QString path = files.first();
    if (!has_supported_suffix(path)) {
        show_error(u"Dieser Dateityp wird aktuell nicht unterstützt."_s);
        return;
    }
    const Json folder_id = json_from_variant(folder_combo->currentData());

    status_label->setText(u"Upload läuft..."_s);
    log(u"Datei erkannt: "_s + path);

    worker = new UploadWorker(client, path, folder_id, config.conversion);
    worker->setParent(this);
    connect(worker, &UploadWorker::log, this, &MainWindow::log);
    connect(worker, &UploadWorker::success, this, &MainWindow::on_upload_success);
    connect(worker, &UploadWorker::error, this, &MainWindow::on_upload_error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::on_upload_success(const Json& response) {
    run_or_report([&] {
        const Json image = object_member(response, "image");
        const ShareLinks links = share_links(image);
        direct_link->setText(links.direct);
        bbcode_link->setText(links.bbcode);
        html_link->setText(links.html);
        markdown_link->setText(links.markdown);
        status_label->setText(u"Upload erfolgreich"_s);
        if (links.direct.isEmpty())
            show_error(u"Der Server hat das Bild angenommen, aber keinen Link dazu geliefert:\n"_s +
                       QString::fromStdString(pretty_json(response)));
        else
            log(u"Upload erfolgreich: "_s + links.direct);

        const Json folder_id = member(image, "folder_id");
        load_start_data();
        if (!folder_id.is_null())
            load_images(folder_id);
    });
}

void MainWindow::on_upload_error(const QString& message) {
    status_label->setText(u"Fehler"_s);
    show_error(message);
}

void MainWindow::copy_to_clipboard(const QString& text) {
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text);
    status_label->setText(u"Kopiert"_s);
    log(u"In Zwischenablage kopiert."_s);
}
