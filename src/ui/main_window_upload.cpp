// The window's side of uploads: the dropped files, the round's progress and its stop, the share
// texts, and the report and notification at the end of a round.
#include "main_window.h"

#include "drop_area.h"
#include "item_texts.h"
#include "text_excerpt.h"
#include "tray_icon.h"
#include "upload/image_formats.h"
#include "upload/readable_path.h"
#include "upload/round_summary.h"
#include "upload/share_links.h"
#include "vertical_scroll_area.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

using namespace Qt::Literals::StringLiterals;

namespace {

// The bar counts files in steps this fine, so that it moves within an upload as its bytes go.
constexpr int STEPS_PER_FILE = 1000;

} // namespace

void MainWindow::add_round_controls(QHBoxLayout* top_bar) {
    round_progress = new QProgressBar;
    round_progress->setAccessibleName(u"Fortschritt der Uploads"_s);
    round_progress->setTextVisible(false);
    round_progress->setFixedWidth(100);
    round_progress->hide();
    top_bar->addWidget(round_progress);

    stop_button = new QPushButton(u"Abbrechen"_s);
    stop_button->setAccessibleDescription(u"Bricht die laufenden Uploads ab (Esc)."_s);
    stop_button->hide();
    top_bar->addWidget(stop_button);

    // Escape stops the round while the window has the focus; a box or a popup open above it
    // takes the key first.
    stop_shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop_shortcut->setEnabled(false);
    connect(stop_button, &QPushButton::clicked, &uploads, &UploadWorker::stop);
    connect(stop_shortcut, &QShortcut::activated, &uploads, &UploadWorker::stop);

    connect(&uploads, &UploadWorker::log, this, &MainWindow::log);
    connect(&uploads, &UploadWorker::progress_changed, this, &MainWindow::show_round_progress);
    connect(&uploads, &UploadWorker::success, this, &MainWindow::on_upload_success);
    connect(&uploads, &UploadWorker::error, this, &MainWindow::on_upload_error);
    connect(&uploads, &UploadWorker::round_finished, this, &MainWindow::on_round_finished);
    connect(&notifier, &DesktopNotifier::copy_link_requested, this, &MainWindow::copy_to_clipboard);
}

void MainWindow::handle_dropped_files(const QList<QByteArray>& paths) {
    uploads.early_conversions().dropped(paths);
    upload_files(paths);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The drag events of the native window come here before any widget's; installed once only,
    // however often the window is shown.
    if (QWindow* native = windowHandle())
        native->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != windowHandle())
        return QMainWindow::eventFilter(watched, event);
    EarlyConversions& early = uploads.early_conversions();
    switch (event->type()) {
    case QEvent::DragEnter:
        // Only the names: nothing of a file is read here, and nothing waits for a helper.
        if (const QMimeData* data = static_cast<QDragEnterEvent*>(event)->mimeData();
            data != nullptr && data->hasUrls())
            early.drag_entered(local_file_paths(data));
        else
            early.drag_ended();
        break;
    case QEvent::DragLeave:
        early.drag_ended();
        break;
    case QEvent::Drop:
        // Once the drop area has had the drop, whose files the round keeps: a drop elsewhere on
        // the window, or one the drop area did not take, ends the drag's conversions.
        QTimer::singleShot(0, this, [this] { uploads.early_conversions().drag_ended(); });
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::upload_files(const QList<QByteArray>& paths) {
    if (paths.isEmpty())
        return;
    // The folder they go into is chosen once the folders are known; while the service refuses the
    // key, they wait for a new one.
    if (!folders_known || waiting_for_key || new_key_wanted) {
        early_files += paths;
        // Said at once, so that a file that waits is never taken for one that was lost.
        QStringList names;
        for (const QByteArray& path : paths)
            names << readable_path(path);
        log((waiting_for_key || new_key_wanted
                 ? u"Wartet auf einen neuen API-Key:\n"_s
                 : u"Wartet, bis Konto und Ordner geladen sind:\n"_s) +
            listed_lines(names));
        return;
    }
    QList<QByteArray> accepted;
    QStringList rejected;
    for (const QByteArray& path : paths) {
        if (has_supported_suffix(readable_path(path)))
            accepted << path;
        else
            rejected << readable_path(path);
    }
    uploads.add(accepted, folder_id_of(folder_combo->currentData()));

    if (rejected.isEmpty())
        return;
    QString message = unsupported_type_text();
    if (paths.size() > 1)
        message += u"\n\nAusgelassen:\n"_s + listed_lines(rejected);
    show_error(message);
}

void MainWindow::show_round_progress() {
    const UploadQueue& round = uploads.round();
    if (!round.active())
        return;
    if (const QString status = round.status_text(); status != round_status) {
        round_status = status;
        status_label->setText(status);
    }
    round_progress->setMaximum(round.total() * STEPS_PER_FILE);
    round_progress->setValue(int(round.progress() * STEPS_PER_FILE));
    round_progress->show();
    stop_button->show();
    // A stopped round is ending; a second stop would change nothing.
    stop_button->setEnabled(!round.stopping());
    stop_shortcut->setEnabled(!round.stopping());
}

void MainWindow::close_result_box() {
    const auto measure = [this] {
        // The rows of the box cache their sizes until they are told.
        QLayout* layout = result_box->layout();
        for (int i = 0; i < layout->count(); ++i) {
            if (QLayout* row = layout->itemAt(i)->layout())
                row->invalidate();
        }
        layout->invalidate();
        return result_box->minimumSizeHint();
    };
    result_box->ensurePolished();
    const QSize open_size = measure();
    for (QWidget* part : std::as_const(result_parts))
        part->hide();
    result_hint->show();
    result_box->setAccessibleDescription(result_hint->text());
    result_room = qMax(0, open_size.height() - measure().height());
    // The window keeps the width that the open box needs, so that the box opens without
    // making the window wider.
    result_box->setMinimumWidth(open_size.width());
}

void MainWindow::open_result_box() {
    if (result_hint->isHidden())
        return;
    result_hint->hide();
    for (QWidget* part : std::as_const(result_parts))
        part->show();
    result_box->setAccessibleDescription({});
    result_box->setMinimumWidth(0);
    result_room = 0;
    content_scroll->make_roomy();
    content_scroll->fit();
}

void MainWindow::on_upload_success(const UploadReceipt& receipt, const QByteArray& path) {
    const ShareLinks links = share_links(receipt.image);
    direct_link->setText(links.direct);
    bbcode_link->setText(links.bbcode);
    html_link->setText(links.html);
    markdown_link->setText(links.markdown);
    // The last file of a round; during a longer one the bar and the count say how far it is.
    if (!uploads.round().active())
        status_label->setText(u"Upload erfolgreich"_s);
    // The service has the image even when its reply is of no use: the lists show it.
    if (receipt.problem.empty())
        log(u"Upload erfolgreich: "_s + links.direct);
    tray->add_link(links.direct);
    link_upload_ended(path, &receipt);
    if (!receipt.problem.empty())
        report_upload_problem(QString::fromStdString(receipt.problem));
}

void MainWindow::on_upload_error(const QString& message, const QByteArray& path) {
    if (!uploads.round().collects_failures())
        status_label->setText(u"Fehler"_s);
    link_upload_ended(path, nullptr, message);
    report_upload_problem(message);
}

// A single upload reports its problem at once; a longer round keeps it for its end, since a
// modal box per file would stall the rest.
void MainWindow::report_upload_problem(const QString& message) {
    if (!uploads.round().collects_failures())
        show_error(message);
}

void MainWindow::on_round_finished(const UploadQueue::Outcome& outcome) {
    round_progress->hide();
    stop_button->hide();
    stop_shortcut->setEnabled(false);
    round_status.clear();
    // Said at once, and again after the refresh, which reports itself as ready.
    if (outcome.stopped) {
        status_label->setText(u"Abgebrochen"_s);
        log(outcome.stop_report);
    }
    // Uploads whose link was asked for have each said what became of them.
    if (const int linked = std::exchange(linked_uploads, 0);
        !isActiveWindow() && linked < outcome.total) {
        const RoundSummary summary = round_summary(outcome);
        notifier.notify(summary.title, summary.text, outcome.last_link);
    }
    const auto report = [this, stopped = outcome.stopped, failures = outcome.failures] {
        if (stopped)
            status_label->setText(u"Abgebrochen"_s);
        if (!failures.isEmpty()) {
            status_label->setText(u"Fehler"_s);
            show_error(failures);
        }
    };
    // A stopped upload that had been sent whole may have arrived: the lists tell.
    if (outcome.uploaded > 0 || outcome.in_doubt)
        refresh(outcome.folder_id, report);
    else
        report();
}

void MainWindow::copy_to_clipboard(const QString& text) {
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text);
    status_label->setText(u"Kopiert"_s);
    log(u"In Zwischenablage kopiert."_s);
}
