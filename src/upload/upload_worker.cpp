#include "upload_worker.h"

#include "service/failure_text.h"
#include "service/korvelo_client.h"
#include "upload/clipboard_image.h"
#include "upload/converted_file.h"
#include "upload/readable_path.h"
#include "upload/webp_converter.h"

#include <cerrno>
#include <exception>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

// A conversion or an upload on its way: the piece on the work thread and the handler of its
// result share it.
struct UploadWorker::Job {
    explicit Job(int index, std::size_t slot = 0) : index(index), slot(slot) {}
    const int index;
    // The upload slot, and so the transfer thread, of an upload.
    const std::size_t slot;
    std::stop_source stop;
};

UploadWorker::UploadWorker(std::shared_ptr<const KorveloClient> client, ConversionSettings settings,
                           QObject* parent)
    : QObject(parent)
    , client(std::move(client))
    , settings(settings) {}

UploadWorker::~UploadWorker() {
    // The work threads end once their running pieces have; the results those post to this object
    // are dropped with it, and the converted files in them go.
    for (const QByteArray& path : queue.stop())
        release_clipboard_image(path);
    for (const UploadQueue::Upload& upload : next_round)
        release_clipboard_image(upload.path);
    if (converting) {
        converting->stop.request_stop();
        release_clipboard_image(queue.upload(converting->index).path);
    }
    stop_uploads();
}

void UploadWorker::add(const QList<QByteArray>& paths, const Json& folder_id) {
    if (paths.isEmpty())
        return;
    // A stopped round is still ending: these files start the next one.
    std::vector<std::pair<int, QByteArray>> added;
    for (const QByteArray& path : paths) {
        if (queue.stopping()) {
            next_round.push_back({path, folder_id});
        } else {
            added.emplace_back(queue.total(), path);
            queue.add(path, folder_id);
        }
    }
    // Before the first conversion of these files, on the same thread.
    if (added.size() > 1)
        look_for_missing(std::move(added));
    advance();
}

void UploadWorker::look_for_missing(std::vector<std::pair<int, QByteArray>> files) {
    conversions.post([this, round = rounds_ended, files = std::move(files)] {
        std::vector<Missing> missing;
        for (const auto& [index, path] : files) {
            struct stat info {};
            if (::stat(path.constData(), &info) != 0)
                missing.push_back({index, QString::fromStdString(helper::open_failure_message(
                                              path.toStdString(), errno))});
        }
        if (!missing.empty())
            QMetaObject::invokeMethod(this, [this, round, missing = std::move(missing)] {
                missing_found(round, missing);
            });
    });
}

void UploadWorker::missing_found(int round, const std::vector<Missing>& missing) {
    if (round != rounds_ended)
        return;
    for (const Missing& file : missing) {
        if (queue.fail_waiting(file.index, file.message))
            results[file.index] = {.receipt = std::nullopt, .failure = file.message};
    }
    report_results();
    Q_EMIT progress_changed();
    finish_round_if_done();
}

void UploadWorker::stop() {
    if (!queue.active() || queue.stopping())
        return;
    for (const QByteArray& path : queue.stop())
        release_clipboard_image(path);
    ready.reset();
    if (converting)
        converting->stop.request_stop();
    stop_uploads();
    Q_EMIT progress_changed();
    finish_round_if_done();
}

void UploadWorker::stop_uploads() {
    for (const std::shared_ptr<Job>& job : uploading) {
        if (job)
            job->stop.request_stop();
    }
}

void UploadWorker::advance() {
    while (const auto index = queue.start_upload())
        start_upload(*index);
    if (!converting) {
        if (const auto index = queue.start_conversion())
            start_conversion(*index);
    }
    Q_EMIT progress_changed();
}

void UploadWorker::report_results() {
    // Each result is taken before it is emitted: a handler's modal box may deliver the next
    // results meanwhile, which are then reported from there, still in order.
    while (const auto index = queue.next_report()) {
        const auto held = results.find(*index);
        if (held == results.end())
            continue;
        const Result result = std::move(held->second);
        results.erase(held);
        const QByteArray path = queue.upload(*index).path;
        if (result.receipt) {
            Q_EMIT success(*result.receipt, path);
        } else {
            if (result.refused)
                Q_EMIT key_refused();
            Q_EMIT error(result.failure, path);
        }
    }
}

void UploadWorker::finish_round_if_done() {
    report_results();
    if (queue.total() == 0 || queue.active())
        return;
    ++rounds_ended;
    early.round_ended();
    Q_EMIT round_finished(queue.finish_round());
    if (next_round.empty() || queue.active())
        return;
    for (UploadQueue::Upload& upload : next_round)
        queue.add(std::move(upload.path), std::move(upload.folder_id));
    next_round.clear();
    advance();
}

void UploadWorker::start_conversion(int index) {
    auto job = std::make_shared<Job>(index);
    converting = job;
    const QByteArray path = queue.upload(index).path;
    Q_EMIT log(u"Datei erkannt: "_s + readable_path(path));
    Q_EMIT log(u"Bild wird vorbereitet: "_s + readable_path(path));
    // Converted already, or converting, where the file was dropped after it had been dragged.
    conversions.post([this, job, path, settings = settings, early = early.take(path)] {
        std::shared_ptr<ConvertedFile> file;
        QString failure;
        try {
            file = early ? early->converted(settings, job->stop.get_token())
                         : std::make_shared<ConvertedFile>(
                               convert_to_webp(path.toStdString(), settings.max_size,
                                               settings.quality, job->stop.get_token()));
        } catch (...) {
            failure = failure_text(std::current_exception());
        }
        release_clipboard_image(path);
        QMetaObject::invokeMethod(this, [this, job, file = std::move(file), failure]() mutable {
            conversion_done(job, std::move(file), failure);
        });
    });
}

void UploadWorker::conversion_done(const std::shared_ptr<Job>& job,
                                   std::shared_ptr<ConvertedFile> file, const QString& failure) {
    converting.reset();
    const bool stopped = queue.stopping();
    if (stopped) {
        queue.stopped_while_running(job->index);
        file.reset();
    } else if (file) {
        queue.converted(job->index);
        Q_EMIT log(u"WebP erstellt: "_s + readable_path(QByteArray::fromStdString(file->path())));
        ready = std::move(file);
    } else {
        queue.failed(job->index, failure);
        results[job->index] = {.receipt = std::nullopt, .failure = failure};
    }
    report_results();
    advance();
    finish_round_if_done();
}

void UploadWorker::start_upload(int index) {
    std::size_t slot = 0;
    while (uploading.at(slot))
        ++slot;
    auto job = std::make_shared<Job>(index, slot);
    uploading[slot] = job;
    uploaded_bytes[slot] = {};
    const UploadQueue::Upload& upload = queue.upload(index);
    Q_EMIT log(u"Upload zu Korvelo läuft..."_s);
    transfers[slot].post([this, job, client = client, file = std::move(ready),
                          name = readable_file_name(upload.path).toStdString(),
                          folder_id = upload.folder_id]() mutable {
        UploadReceipt receipt;
        QString failure;
        bool sent_whole = false;
        bool refused = false;
        int permille = -1;
        const auto progress = [&](std::int64_t sent, std::int64_t total) {
            sent_whole = sent >= total;
            // A step of a thousandth at most: a fast line must not flood the window.
            const int now = int(sent * 1000 / total);
            if (now == permille)
                return;
            permille = now;
            QMetaObject::invokeMethod(this, [this, job, now, bytes = Transfer{sent, total}] {
                upload_progressed(job, now, bytes);
            });
        };
        try {
            receipt =
                client->upload_webp(file->path(), name, folder_id, job->stop.get_token(), progress);
        } catch (const KorveloClient::KeyRefused& refusal) {
            refused = true;
            failure = QString::fromUtf8(refusal.what());
        } catch (...) {
            failure = failure_text(std::current_exception());
        }
        // Told apart here: a failure before the stop request is the file's own.
        const bool stopped = !failure.isEmpty() && job->stop.stop_requested();
        // The WebP has served its purpose once the service has answered, whatever it said.
        file.reset();
        QMetaObject::invokeMethod(this, [this, job, receipt, failure, stopped, sent_whole,
                                         refused] {
            upload_done(job, receipt, stopped ? QString() : failure, stopped, sent_whole, refused);
        });
    });
}

std::optional<UploadWorker::Transfer> UploadWorker::transfer() const {
    std::optional<Transfer> together;
    for (std::size_t slot = 0; slot < uploading.size(); ++slot) {
        if (!uploading[slot])
            continue;
        together = together.value_or(Transfer{});
        together->sent += uploaded_bytes[slot].sent;
        together->total += uploaded_bytes[slot].total;
    }
    return together;
}

void UploadWorker::upload_progressed(const std::shared_ptr<Job>& job, int permille,
                                     Transfer bytes) {
    if (job != uploading[job->slot])
        return;
    uploaded_bytes[job->slot] = bytes;
    queue.set_upload_progress(job->index, permille / 1000.0);
    Q_EMIT progress_changed();
}

void UploadWorker::upload_done(const std::shared_ptr<Job>& job, const UploadReceipt& receipt,
                               const QString& failure, bool stopped, bool sent_whole,
                               bool refused) {
    uploading[job->slot].reset();
    // An upload the service accepted counts as uploaded, even when the round was stopped
    // meanwhile.
    if (stopped) {
        queue.stopped_while_running(job->index, sent_whole);
    } else if (failure.isEmpty()) {
        queue.accepted(job->index, receipt.image.folder_id, receipt.image.web_link(),
                       QString::fromStdString(receipt.problem));
        results[job->index] = {.receipt = receipt, .failure = {}};
        // The key works: from now on the next upload need not wait for this one's answer.
        if (!std::exchange(key_taken, true))
            queue.set_upload_slots(UploadQueue::UPLOAD_SLOTS);
    } else {
        queue.failed(job->index, failure);
        results[job->index] = {.receipt = std::nullopt, .failure = failure, .refused = refused};
    }
    report_results();
    advance();
    finish_round_if_done();
}

#include "moc_upload_worker.cpp"
