#pragma once

#include "service/json_util.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

// The uploads of one round: files dropped, pasted or chosen go up one after another, each into
// the folder that was chosen when it arrived. A round lasts until nothing waits any more; files
// that arrive meanwhile join it. A round of one file is reported as a single upload always was;
// a longer one collects its failures for one report at its end.
class UploadQueue {
public:
    struct Upload {
        QString path;
        Json folder_id;
    };

    // What a finished round leaves to do.
    struct Outcome {
        bool any_succeeded = false;
        // The folder of the last image the service accepted; null when none says.
        Json folder_id;
        // One message for all failures of a longer round; empty when there were none.
        QString failures;
    };

    void add(const QString& path, const Json& folder_id);
    bool has_waiting() const { return !waiting.empty(); }
    // Whether an upload has been taken and not yet finished.
    bool running() const { return current.has_value(); }
    // Takes the next waiting upload. Only while nothing runs and something waits.
    const Upload& start_next();
    // More than one file in this round: failures wait for its end.
    bool collects_failures() const { return total > 1; }
    // "Upload läuft..." for a single file, "Upload 2 von 5 läuft..." in a longer round.
    QString status_text() const;

    // Keeps a problem of the running upload for the report at the end of the round.
    void note_failure(const QString& message);
    // Ends the running upload; an accepted image names the folder the service put it into.
    void finish(bool accepted, const Json& folder_id = nullptr);
    // Ends the round once nothing runs or waits, and starts the count anew.
    Outcome finish_round();

private:
    std::deque<Upload> waiting;
    std::optional<Upload> current;
    int total = 0;
    int started = 0;
    Outcome outcome;
    QStringList failures;
};
