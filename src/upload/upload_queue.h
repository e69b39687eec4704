#pragma once

#include "service/json_util.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

// The uploads of one round: files dropped, pasted or chosen go up in their order, each into the
// folder that was chosen when it arrived. Up to upload_slots() of them upload side by side (two,
// so that a line slow by its latency does not make the round wait out each answer alone), started
// in the order of the files; while they upload, the next converts. Conversions run one at a time
// and in order, and the next starts only once no converted file waits for an upload: a converted
// file waits only while every slot is taken, so at most one does, and a round never holds more
// WebPs than its slots plus two (those uploading, the one waiting, the one being written).
// Results are reported in the order of the files: one that ends before an earlier one waits for
// it (next_report). A round lasts until nothing waits or runs any more; files that arrive
// meanwhile join it. A round of one file is reported as a single upload always was; a longer one
// collects its failures for one report at its end. A stopped round drops what waits and ends once
// what runs has ended.
//
// This is the state alone: the caller runs conversions and uploads and reports back by index.
class UploadQueue {
public:
    struct Upload {
        QByteArray path; // bytes, as the file system has them
        Json folder_id;
    };

    // What a finished round leaves to do.
    struct Outcome {
        int total = 0;
        int uploaded = 0; // accepted by the service
        int failed = 0;   // not uploaded, for a reason other than the stop
        // The folder of the last image the service accepted; null when none says.
        Json folder_id;
        // The web link of the last accepted image that has one.
        QString last_link;
        // One message for all failures of a longer round; empty when there were none or the
        // round was stopped.
        QString failures;
        bool stopped = false;
        // The log's account of a stopped round: how many went up, and which did not and why.
        QString stop_report;
        // A stopped upload had been sent whole: the service may have taken it.
        bool in_doubt = false;
    };

    // How many uploads run side by side at most, once the service has taken the key.
    static constexpr int UPLOAD_SLOTS = 2;

    void add(QByteArray path, Json folder_id);
    // How many uploads may run side by side from now on, in this round and the next ones; one
    // until this is called.
    void set_upload_slots(int slots);
    int upload_slots() const { return slots; }
    // Whether the round is on: something waits, converts, waits for its upload or uploads.
    bool active() const;
    bool stopping() const { return stopped; }

    // The next file to convert, taken now, if one may be: none converts, no converted file waits
    // for its upload, and the round is not stopped.
    std::optional<int> start_conversion();
    // The next file to upload, taken now, if one may be: the first of the round that neither
    // uploads nor has ended is converted, and a slot is free.
    std::optional<int> start_upload();
    const Upload& upload(int index) const { return entries.at(std::size_t(index)).upload; }

    void converted(int index);
    // The service took the image. A problem (an answer without a usable link) is kept for the
    // report of a longer round.
    void accepted(int index, const Json& folder_id, const QString& link,
                  const QString& problem = {});
    // The file did not go up; the message is kept for the report of a longer round.
    void failed(int index, const QString& message);
    // The same for a file still waiting for its conversion, which it then needs no more; false,
    // and nothing changed, for a file that is no longer waiting.
    bool fail_waiting(int index, const QString& message);
    // The file's conversion or upload ended because the round was stopped; sent_whole: its upload
    // had been sent to the end and only the answer was missing.
    void stopped_while_running(int index, bool sent_whole = false);
    // How far the file's running upload has come, from 0 to 1.
    void set_upload_progress(int index, double fraction);

    // The next file whose result (accepted or failed) is to be reported now, taken: every file
    // before it has ended and been reported. Files that ended without a result of their own
    // (stopped, dropped) are passed over.
    std::optional<int> next_report();

    // Ends the round early: the files that wait are dropped and returned; those that run count as
    // they end.
    QList<QByteArray> stop();

    // More than one file in this round: failures wait for its end.
    bool collects_failures() const { return entries.size() > 1; }
    // "Upload läuft..." for a single file, "Upload 2 von 5 läuft..." in a longer round, counting
    // the first file that has not ended (current()).
    QString status_text() const;
    // The number, from 1, of the first file that has not ended; total() once all have.
    int current() const;
    // Files ended, plus the parts of the running uploads that have been sent.
    double progress() const;
    int total() const { return int(entries.size()); }

    // Ends the round once it is no longer active, and starts the count anew.
    Outcome finish_round();

private:
    enum class Stage { Waiting, Converting, Converted, Uploading, Done };
    enum class End { None, Accepted, Failed, Stopped, InDoubt, Dropped };
    struct Entry {
        Upload upload;
        Stage stage = Stage::Waiting;
        End end = End::None;
        QString message; // why it failed, or what was wrong with an accepted upload's answer
        double upload_fraction = 0; // while it uploads
    };

    void end(int index, End how, const QString& message = {});
    QString stop_report() const;

    std::vector<Entry> entries;
    // Where the walks for the next conversion, the next upload, the first file not ended and the
    // next report begin: no entry before them is one that they look for.
    std::size_t conversions_from = 0;
    std::size_t uploads_from = 0;
    std::size_t open_from = 0;
    std::size_t reports_from = 0;
    int finished = 0;
    int slots = 1;
    // The entries that upload, at most slots of them.
    std::vector<std::size_t> uploading;
    bool stopped = false;
    Json last_folder_id;
    QString last_link;
};
