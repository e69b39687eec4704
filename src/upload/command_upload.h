#pragma once

#include "conversion/helper_contract.h"
#include "service/json_util.h"
#include "service/work_thread.h"
#include "upload/share_links.h"
#include "upload/upload_worker.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>

class KorveloClient;

// An upload from a terminal or a script, without a window: the files go up one after the other,
// in the order given, as a round of the window's would (the same helper, limits and messages).
// For each file that went up one line goes to the links stream as soon as it is up, in the order
// of the files: the direct link or the share text chosen; nothing else goes there. Messages go to
// the messages stream, one per failed file, naming it; where that is a terminal, a progress line
// is drawn there and overwritten in place.
class CommandUpload : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandUpload)

public:
    struct Settings {
        ConversionSettings conversion;
        // The share text printed for each file: &ShareLinks::direct, ::markdown ...
        QString ShareLinks::*format = &ShareLinks::direct;
        // The config.json the key came from, and whether the program is installed (and asks for
        // a key in its window): what a refused key's message tells the user to do.
        QString config_file;
        bool per_user = false;
    };
    struct Output {
        std::FILE* links = stdout;
        std::FILE* messages = stderr;
        // The messages stream is a terminal, which shows a progress line.
        bool progress = false;
    };

    CommandUpload(std::shared_ptr<const KorveloClient> client, Settings settings, Output output,
                  QObject* parent = nullptr);
    // Ends at once whatever runs: no helper and no temporary file of it remains.
    ~CommandUpload() override;

    // Uploads the files into folder_id (null: none). An empty path stands for the image on
    // input_fd, read first. finished follows once all have ended.
    void start(const QList<QByteArray>& paths, const Json& folder_id, int input_fd = -1);
    // Ends the run early, on a signal: the transfer stops, the helper is ended, what waits is
    // dropped. What was printed stands; finished follows with 1.
    void stop();

Q_SIGNALS:
    // 0 when every file went up, 1 when any did not.
    void finished(int status);

private:
    void input_read(const QByteArray& path, const QString& failure);
    void add_files();
    void uploaded(const UploadReceipt& receipt, const QByteArray& path);
    void failed(const QString& message, const QByteArray& path);
    void round_finished(const UploadQueue::Outcome& outcome);
    void finish(int status);
    // A message on a line of its own, the progress line cleared first.
    void say(const QString& text);
    void show_progress();
    void clear_progress();

    const Settings settings;
    const Output output;
    UploadWorker worker;
    QList<QByteArray> paths;
    Json folder_id;
    // What did not go up, the image on standard input included, and whether a line could not be
    // written.
    int failures = 0;
    // The service refused the key; the failure of the file that met it follows.
    bool key_refused = false;
    // The message about the key has been written.
    bool key_told = false;
    bool stopped = false;
    bool done = false;
    bool progress_shown = false;
    QString progress_text;
    // Standard input is read on a thread of its own, so that a signal ends the wait for it.
    std::stop_source input_stop;
    std::optional<WorkThread> input_thread;
};

// The folder id that --folder names: a whole number as a number, any other text as a string.
Json folder_id_from_text(const QString& text);
