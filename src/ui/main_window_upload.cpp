// The window's side of uploads: the dropped files, their queue and worker, and the share texts.
#include "main_window.h"

#include "item_texts.h"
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
    const Json folder_id = folder_id_of(folder_combo->currentData());
    QStringList rejected;
    for (const QString& path : files) {
        if (has_supported_suffix(path))
            uploads.add(path, folder_id);
        else
            rejected << path;
    }
    if (uploads.running())
        status_label->setText(uploads.status_text());
    else if (uploads.has_waiting())
        start_next_upload();

    if (rejected.isEmpty())
        return;
    QString message = u"Dieser Dateityp wird aktuell nicht unterstützt."_s;
    if (files.size() > 1)
        message += u"\n\nAusgelassen:\n"_s + rejected.join(u'\n');
    show_error(message);
}

void MainWindow::start_next_upload() {
    const UploadQueue::Upload& upload = uploads.start_next();
    status_label->setText(uploads.status_text());
    log(u"Datei erkannt: "_s + upload.path);

    worker = new UploadWorker(client, upload.path, upload.folder_id, settings.conversion);
    worker->setParent(this);
    connect(worker, &UploadWorker::log, this, &MainWindow::log);
    connect(worker, &UploadWorker::success, this, &MainWindow::on_upload_success);
    connect(worker, &UploadWorker::error, this, &MainWindow::on_upload_error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::on_upload_success(const UploadReceipt& receipt) {
    const ShareLinks links = share_links(receipt.image);
    direct_link->setText(links.direct);
    bbcode_link->setText(links.bbcode);
    html_link->setText(links.html);
    markdown_link->setText(links.markdown);
    status_label->setText(u"Upload erfolgreich"_s);
    // The service has the image even when its reply is of no use: the lists show it.
    if (receipt.problem.empty())
        log(u"Upload erfolgreich: "_s + links.direct);
    else
        report_upload_problem(QString::fromStdString(receipt.problem));
    uploads.finish(true, receipt.image.folder_id);
    upload_finished();
}

void MainWindow::on_upload_error(const QString& message) {
    if (!uploads.collects_failures())
        status_label->setText(u"Fehler"_s);
    report_upload_problem(message);
    uploads.finish(false);
    upload_finished();
}

// A single upload reports its problem at once; a longer round keeps it for its end, since a
// modal box per file would stall the rest.
void MainWindow::report_upload_problem(const QString& message) {
    if (uploads.collects_failures())
        uploads.note_failure(message);
    else
        show_error(message);
}

void MainWindow::upload_finished() {
    worker = nullptr;
    if (uploads.has_waiting()) {
        start_next_upload();
        return;
    }
    const UploadQueue::Outcome outcome = uploads.finish_round();
    if (outcome.any_succeeded) {
        load_start_data();
        if (!outcome.folder_id.is_null())
            load_images(outcome.folder_id);
    }
    if (!outcome.failures.isEmpty()) {
        status_label->setText(u"Fehler"_s);
        show_error(outcome.failures);
    }
}

void MainWindow::copy_to_clipboard(const QString& text) {
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text);
    status_label->setText(u"Kopiert"_s);
    log(u"In Zwischenablage kopiert."_s);
}
