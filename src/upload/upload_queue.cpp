#include "upload_queue.h"

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

void UploadQueue::add(const QString& path, const Json& folder_id) {
    waiting.push_back({path, folder_id});
    ++total;
}

const UploadQueue::Upload& UploadQueue::start_next() {
    if (current || waiting.empty())
        throw std::logic_error("no upload to start");
    current = std::move(waiting.front());
    waiting.pop_front();
    ++started;
    return *current;
}

QString UploadQueue::status_text() const {
    if (total <= 1)
        return u"Upload läuft..."_s;
    return u"Upload %1 von %2 läuft..."_s.arg(started).arg(total);
}

void UploadQueue::note_failure(const QString& message) {
    if (current)
        failures << current->path + u":\n"_s + message;
}

void UploadQueue::finish(bool accepted, const Json& folder_id) {
    if (accepted) {
        outcome.any_succeeded = true;
        outcome.folder_id = folder_id;
    }
    current.reset();
}

UploadQueue::Outcome UploadQueue::finish_round() {
    Outcome done = std::move(outcome);
    // A single file's failure has been shown as it happened.
    if (collects_failures() && !failures.isEmpty())
        done.failures = u"%1 von %2 Bildern %3 nicht hochgeladen:\n\n"_s.arg(failures.size())
                            .arg(total)
                            .arg(failures.size() == 1 ? u"wurde"_s : u"wurden"_s) +
                        failures.join(u"\n\n"_s);
    *this = UploadQueue();
    return done;
}
