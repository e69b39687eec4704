#pragma once

#include "conversion/helper_contract.h"
#include "service/json_util.h"
#include "service/upload_receipt.h"
#include "service/work_thread.h"
#include "upload/early_conversions.h"
#include "upload/upload_queue.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ConvertedFile;
class KorveloClient;

// Runs the rounds of uploads (UploadQueue) on threads of its own: one converts, and one per upload
// slot uploads, each with its own connection, so that the next file converts while the last ones
// upload. Two uploads run side by side only once the service has accepted an upload with the
// key: until then a refused key costs one request, and the files after it are not sent. It
// touches no widget; it reports through its signals, on the thread it belongs to, in the order of
// the files, and keeps the round's state for the window to read.
class UploadWorker : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadWorker)

public:
    // The client is shared so that an upload still running when the window goes keeps it alive.
    UploadWorker(std::shared_ptr<const KorveloClient> client, ConversionSettings settings = {},
                 QObject* parent = nullptr);
    // Stops the round and waits for its threads: no helper, no converted file and no pasted image
    // of it remains.
    ~UploadWorker() override;

    // Adds files to the round, or starts one.
    void add(const QList<QByteArray>& paths, const Json& folder_id);
    // Ends the round early: the running helper is ended, the running transfer aborted, the files
    // that wait are dropped. round_finished follows once what ran has ended.
    void stop();

    const UploadQueue& round() const { return queue; }
    // The conversions of files still being dragged, which the round takes once they are dropped.
    EarlyConversions& early_conversions() { return early; }

    // The bytes of the running uploads' requests sent so far, of their total.
    struct Transfer {
        std::int64_t sent = 0;
        std::int64_t total = 0;
    };
    // While uploads run: how far they have come, together.
    std::optional<Transfer> transfer() const;

Q_SIGNALS:
    // The service took a file of the round, named by its path as it was added; the receipt may
    // name a problem with its answer. Results come in the order of the files.
    void success(const UploadReceipt& receipt, const QByteArray& path);
    // A file of the round did not go up.
    void error(const QString& message, const QByteArray& path);
    // The service refused the key on an upload (HTTP 401 or 403); error follows with the reply.
    void key_refused();
    void log(const QString& text);
    // The round's status text or progress moved.
    void progress_changed();
    void round_finished(const UploadQueue::Outcome& outcome);

private:
    struct Job;
    // What became of a file, kept until the files before it have been reported.
    struct Result {
        std::optional<UploadReceipt> receipt; // none: it failed
        QString failure;
        bool refused = false;
    };

    // Starts what may start now. Every handler changes the round's state first, then emits, and
    // then advances: a handler of the window may run a modal box, whose event loop delivers the
    // next results meanwhile.
    void advance();
    // Ends the round once nothing runs or waits, then starts the files that arrived while it
    // was being stopped.
    void finish_round_if_done();
    // Emits the results that are due, in the order of the files.
    void report_results();
    // Aborts the running transfers; each ends as stopped.
    void stop_uploads();
    void start_conversion(int index);
    void start_upload(int index);
    void conversion_done(const std::shared_ptr<Job>& job, std::shared_ptr<ConvertedFile> file,
                         const QString& failure);
    // Files of the round that were not there when it looked, each with the message its
    // conversion would have failed with. Those still waiting end at once with it, together:
    // thousands of missing files handed over at a time cost no round trip each.
    struct Missing {
        int index;
        QString message;
    };
    void look_for_missing(std::vector<std::pair<int, QByteArray>> files);
    void missing_found(int round, const std::vector<Missing>& missing);
    void upload_progressed(const std::shared_ptr<Job>& job, int permille, Transfer bytes);
    // stopped: the upload ended because the round was stopped; sent_whole: it had been sent to
    // the end before.
    void upload_done(const std::shared_ptr<Job>& job, const UploadReceipt& receipt,
                     const QString& failure, bool stopped, bool sent_whole, bool refused);

    const std::shared_ptr<const KorveloClient> client;
    const ConversionSettings settings;
    UploadQueue queue;
    // Counts the rounds that have ended: what was found for one is of no use to the next.
    int rounds_ended = 0;
    std::vector<UploadQueue::Upload> next_round;
    std::shared_ptr<Job> converting;
    // The running uploads by slot, each on the transfer thread of its slot.
    std::array<std::shared_ptr<Job>, UploadQueue::UPLOAD_SLOTS> uploading;
    std::array<Transfer, UploadQueue::UPLOAD_SLOTS> uploaded_bytes;
    // The service has accepted an upload with the client's key.
    bool key_taken = false;
    // The converted file that waits for its upload.
    std::shared_ptr<ConvertedFile> ready;
    // Results of files that ended before a file ahead of them, by index in the round.
    std::map<int, Result> results;
    EarlyConversions early{settings, [this] { return queue.active() || !next_round.empty(); }};
    // Declared last, so that they end first: their last pieces may still post to this object.
    WorkThread conversions;
    std::array<WorkThread, UploadQueue::UPLOAD_SLOTS> transfers;
};
