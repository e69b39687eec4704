#include "command_upload.h"

#include "service/failure_text.h"
#include "upload/clipboard_image.h"
#include "upload/image_formats.h"
#include "upload/readable_path.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the user reads of a file in a message: standard input has no name of its own.
QString file_label(const QByteArray& path) {
    return path.isEmpty() ? u"Standardeingabe"_s : readable_path(path);
}

// "512 Bytes", "48 KiB", "3,4 MiB", as German writes numbers.
QString byte_text(std::int64_t bytes) {
    const QLocale german(QLocale::German);
    if (bytes < 1024)
        return u"%1 Bytes"_s.arg(bytes);
    if (bytes < 1024 * 1024)
        return u"%1 KiB"_s.arg(std::llround(double(bytes) / 1024));
    return u"%1 MiB"_s.arg(german.toString(double(bytes) / (1024 * 1024), 'f', 1));
}

void write_text(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandUpload::CommandUpload(std::shared_ptr<const KorveloClient> client, Settings settings,
                             Output output, QObject* parent)
    : QObject(parent)
    , settings(std::move(settings))
    , output(output)
    , worker(std::move(client), this->settings.conversion) {
    connect(&worker, &UploadWorker::success, this, &CommandUpload::uploaded);
    connect(&worker, &UploadWorker::error, this, &CommandUpload::failed);
    connect(&worker, &UploadWorker::key_refused, this, [this] { key_refused = true; });
    connect(&worker, &UploadWorker::progress_changed, this, &CommandUpload::show_progress);
    connect(&worker, &UploadWorker::round_finished, this, &CommandUpload::round_finished);
}

CommandUpload::~CommandUpload() {
    // The worker ends its round itself; the read of standard input only once woken.
    input_stop.request_stop();
    input_thread.reset();
}

void CommandUpload::start(const QList<QByteArray>& files, const Json& folder, int input_fd) {
    paths = files;
    folder_id = folder;
    if (!paths.contains(QByteArray())) {
        add_files();
        return;
    }
    if (output.progress) {
        progress_text = u"Warte auf das Bild von der Standardeingabe..."_s;
        write_text(output.messages, u"\r\x1b[K"_s + progress_text);
        progress_shown = true;
    }
    input_thread.emplace();
    input_thread->post([this, input_fd, stop = input_stop.get_token()] {
        QByteArray path;
        QString failure;
        try {
            path = save_pasted_stream(input_fd, stop);
        } catch (...) {
            failure = failure_text(std::current_exception());
        }
        QMetaObject::invokeMethod(this, [this, path, failure] { input_read(path, failure); });
    });
}

void CommandUpload::input_read(const QByteArray& path, const QString& failure) {
    if (stopped) {
        release_clipboard_image(path);
        return;
    }
    const qsizetype index = paths.indexOf(QByteArray());
    if (failure.isEmpty()) {
        paths[index] = path;
    } else {
        paths.removeAt(index);
        ++failures;
        say(u"korvelo_gui: Standardeingabe: "_s + failure);
    }
    add_files();
}

void CommandUpload::add_files() {
    // As in the window: a file of another type is named and left out.
    QList<QByteArray> accepted;
    for (const QByteArray& path : std::as_const(paths)) {
        if (has_supported_suffix(readable_path(path))) {
            accepted << path;
        } else {
            ++failures;
            say(u"korvelo_gui: %1: %2"_s.arg(file_label(path), unsupported_type_text()));
        }
    }
    if (accepted.isEmpty())
        return finish(failures == 0 ? 0 : 1);
    worker.add(accepted, folder_id);
}

void CommandUpload::uploaded(const UploadReceipt& receipt, const QByteArray& path) {
    const QString text = share_links(receipt.image).*settings.format;
    if (!receipt.problem.empty() || text.isEmpty()) {
        // The service has the image, but the user gets no link to it.
        ++failures;
        say(u"korvelo_gui: %1: %2"_s.arg(file_label(path),
                                         QString::fromStdString(receipt.problem)));
        return;
    }
    clear_progress();
    // One line per image: a line feed in a text would make two.
    QString line = text;
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    write_text(output.links, line + u'\n');
    if (std::ferror(output.links) != 0) {
        ++failures;
        say(u"korvelo_gui: %1: Der Link konnte nicht ausgegeben werden."_s.arg(file_label(path)));
    }
}

void CommandUpload::failed(const QString& message, const QByteArray& path) {
    ++failures;
    // An upload that ran beside the one refused first meets the same key: it is named as any
    // failed file, and the key's message stays one.
    if (!std::exchange(key_refused, false) || std::exchange(key_told, true)) {
        say(u"korvelo_gui: %1: %2"_s.arg(file_label(path), message));
        return;
    }
    // Every later upload would be refused as well: one message for the key, and the round ends.
    const QString what =
        settings.per_user
            ? u"Der API-Key wurde vom Dienst nicht angenommen. Einen anderen gibst du im Fenster "
              u"mit „API-Key ändern...“ ein."_s
            : u"Der API-Key wurde vom Dienst nicht angenommen. Ändern kannst du ihn in %1"_s.arg(
                  settings.config_file);
    say(u"korvelo_gui: "_s + what + u'\n' + message);
    worker.stop();
}

void CommandUpload::round_finished(const UploadQueue::Outcome& outcome) {
    if (stopped)
        return;
    // After a refused key: the files that were not tried.
    if (outcome.stopped && outcome.uploaded + outcome.failed < outcome.total)
        say(u"korvelo_gui: "_s + outcome.stop_report);
    const int not_uploaded = outcome.total - outcome.uploaded;
    finish(failures > 0 || not_uploaded > 0 ? 1 : 0);
}

void CommandUpload::stop() {
    if (done)
        return;
    stopped = true;
    clear_progress();
    input_stop.request_stop();
    worker.stop();
    finish(1);
}

void CommandUpload::finish(int status) {
    if (done)
        return;
    done = true;
    clear_progress();
    Q_EMIT finished(status);
}

void CommandUpload::say(const QString& text) {
    clear_progress();
    write_text(output.messages, text + u'\n');
}

void CommandUpload::show_progress() {
    const UploadQueue& round = worker.round();
    if (!output.progress || done || !round.active())
        return;
    QString text = u"Datei %1 von %2"_s.arg(round.current()).arg(round.total());
    if (const auto transfer = worker.transfer(); transfer && transfer->total > 0)
        text +=
            u": %1 von %2 gesendet"_s.arg(byte_text(transfer->sent), byte_text(transfer->total));
    else
        text += u": wird umgewandelt..."_s;
    if (progress_shown && text == progress_text)
        return;
    progress_text = text;
    progress_shown = true;
    write_text(output.messages, u"\r\x1b[K"_s + text);
}

void CommandUpload::clear_progress() {
    if (!progress_shown)
        return;
    progress_shown = false;
    write_text(output.messages, u"\r\x1b[K"_s);
}

Json folder_id_from_text(const QString& text) {
    bool number = false;
    const qlonglong id = text.toLongLong(&number);
    if (number && !text.startsWith(u'+') && !text.startsWith(u' '))
        return id;
    return text.toStdString();
}

#include "moc_command_upload.cpp"
