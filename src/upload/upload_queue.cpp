/*
 * Keeps a round as a list of entries that only move forward in stage, and every way of finishing
 * one goes through end(). The caller takes work with start_conversion() and start_upload(), and
 * must answer each index it got with a call that ends or advances that entry, or the round stays
 * active. Entries are only appended during a round, so indexes and the four walk positions stay
 * valid until finish_round() resets them. Nothing here locks; the worker calls it from handlers
 * that run on its own object's thread.
 */
#include "upload_queue.h"

#include "upload/readable_path.h"

#include <algorithm>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

// A failure's message as one line of the stop report.
constexpr qsizetype REPORT_REASON_LIMIT = 200;

QString block(const QByteArray& path, const QString& message) {
    return readable_path(path) + u":\n"_s + message;
}

} // namespace

void UploadQueue::add(QByteArray path, Json folder_id) {
    entries.push_back({.upload = {std::move(path), std::move(folder_id)},
                       .stage = Stage::Waiting,
                       .end = End::None,
                       .message = {}});
}

void UploadQueue::set_upload_slots(int count) {
    // With no slot at all start_upload() would never hand out a file, and a round with a converted
    // file could not end.
    slots = std::max(count, 1);
}

bool UploadQueue::active() const {
    // Every entry that is done has been counted once.
    return finished < total();
}

// Both walks start where the last one ended: a stage never goes back, so what they passed stays
// passed, and a round of many thousand files costs no more per file than one of two.
std::optional<int> UploadQueue::start_conversion() {
    if (stopped)
        return std::nullopt;
    for (; conversions_from < entries.size(); ++conversions_from) {
        Entry& entry = entries[conversions_from];
        switch (entry.stage) {
        // The walk stays on this entry, so the next call looks at it again. Conversion resumes
        // only once it uploads or has ended.
        case Stage::Converting:
        case Stage::Converted:
            return std::nullopt;
        case Stage::Waiting:
            entry.stage = Stage::Converting;
            return int(conversions_from);
        case Stage::Uploading:
        case Stage::Done:
            break;
        }
    }
    return std::nullopt;
}

std::optional<int> UploadQueue::start_upload() {
    if (int(uploading.size()) >= slots)
        return std::nullopt;
    for (; uploads_from < entries.size(); ++uploads_from) {
        Entry& entry = entries[uploads_from];
        switch (entry.stage) {
        // Passed for good, whereas the entry taken below is passed by the next call, when it is
        // seen uploading.
        case Stage::Done:
        case Stage::Uploading:
            continue;
        case Stage::Converted:
            entry.stage = Stage::Uploading;
            entry.upload_fraction = 0;
            uploading.push_back(uploads_from);
            return int(uploads_from);
        // A file still waiting or converting holds back those behind it, which keeps uploads
        // starting in file order.
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void UploadQueue::converted(int index) {
    Entry& entry = entries.at(std::size_t(index));
    // A second report, or one for a file that was never started, would otherwise move an entry
    // back or skip its conversion.
    if (entry.stage != Stage::Converting)
        throw std::logic_error("no conversion runs for this upload");
    entry.stage = Stage::Converted;
}

void UploadQueue::end(int index, End how, const QString& message) {
    Entry& entry = entries.at(std::size_t(index));
    // Counting an entry twice would let finished reach total() while another file still runs, and
    // active() would turn false too early.
    if (entry.stage == Stage::Done)
        throw std::logic_error("this upload has ended already");
    if (entry.stage == Stage::Uploading) {
        // Frees the slot, and keeps progress() from adding the file's fraction to the whole file
        // that finished now counts.
        std::erase(uploading, std::size_t(index));
        entry.upload_fraction = 0;
    }
    entry.stage = Stage::Done;
    entry.end = how;
    entry.message = message;
    ++finished;
    // With file 0 uploading and file 1 done this stays at 0; when file 0 ends it moves straight on
    // to 2.
    while (open_from < entries.size() && entries[open_from].stage == Stage::Done)
        ++open_from;
}

void UploadQueue::accepted(int index, const Json& folder_id, const QString& link,
                           const QString& problem) {
    // Comes first because it throws for an entry that has ended, before the folder and link are
    // touched.
    end(index, End::Accepted, problem);
    // Last means last to be accepted, which with uploads side by side need not be the last in file
    // order.
    last_folder_id = folder_id;
    if (!link.isEmpty())
        last_link = link;
}

void UploadQueue::failed(int index, const QString& message) {
    end(index, End::Failed, message);
}

bool UploadQueue::fail_waiting(int index, const QString& message) {
    // The caller's finding may be outdated by now: the file may have started converting or been
    // dropped, and end() would then cut off a running job or throw.
    if (index < 0 || std::size_t(index) >= entries.size() ||
        entries[std::size_t(index)].stage != Stage::Waiting)
        return false;
    end(index, End::Failed, message);
    return true;
}

void UploadQueue::stopped_while_running(int index, bool sent_whole) {
    end(index, sent_whole ? End::InDoubt : End::Stopped);
}

void UploadQueue::set_upload_progress(int index, double fraction) {
    Entry& entry = entries.at(std::size_t(index));
    // Progress that arrives for a file no longer uploading is ignored.
    if (entry.stage == Stage::Uploading)
        entry.upload_fraction = std::clamp(fraction, 0.0, 1.0);
}

std::optional<int> UploadQueue::next_report() {
    while (reports_from < entries.size() && entries[reports_from].stage == Stage::Done) {
        // The position moves on before the result is checked, so stopped and dropped entries are
        // passed for good and a taken index is one behind it.
        const End how = entries[reports_from++].end;
        if (how == End::Accepted || how == End::Failed)
            return int(reports_from - 1);
    }
    return std::nullopt;
}

QList<QByteArray> UploadQueue::stop() {
    stopped = true;
    QList<QByteArray> dropped;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Running entries are left alone: their jobs still report back, and until then active()
        // stays true.
        if (entries[i].stage == Stage::Waiting || entries[i].stage == Stage::Converted) {
            // Only files whose conversion never began are returned, for the caller to release; the
            // worker releases the others itself when their conversion ends.
            if (entries[i].stage == Stage::Waiting)
                dropped << entries[i].upload.path;
            end(int(i), End::Dropped);
        }
    }
    return dropped;
}

QString UploadQueue::status_text() const {
    if (entries.size() <= 1)
        return u"Upload läuft..."_s;
    return u"Upload %1 von %2 läuft..."_s.arg(current()).arg(total());
}

int UploadQueue::current() const {
    // Once all 5 of 5 files have ended open_from is 5, and the limit keeps the text from saying 6.
    return std::min(int(open_from) + 1, total());
}

double UploadQueue::progress() const {
    double sent = 0;
    for (const std::size_t index : uploading)
        sent += entries[index].upload_fraction;
    // Three files ended and two uploads at 0.5 and 0.25 give 3.75, on a scale that ends at
    // total().
    return finished + sent;
}

QString UploadQueue::stop_report() const {
    const auto count = [this](End how) {
        return std::count_if(entries.begin(), entries.end(),
                             [how](const Entry& entry) { return entry.end == how; });
    };
    const qsizetype uploaded = count(End::Accepted);
    QString report =
        u"Abgebrochen: %1 von %2 Bildern %3 hochgeladen."_s.arg(uploaded).arg(total()).arg(
            uploaded == 1 ? u"wurde"_s : u"wurden"_s);
    if (uploaded == total())
        return report;
    report += u" Nicht hochgeladen:"_s;
    for (const Entry& entry : entries) {
        switch (entry.end) {
        case End::Accepted:
            continue;
        case End::Failed:
            report += u'\n' + readable_path(entry.upload.path) + u": "_s +
                      shortened(entry.message, REPORT_REASON_LIMIT);
            break;
        case End::InDoubt:
            report += u'\n' + readable_path(entry.upload.path) +
                      u" (ganz gesendet, aber ohne Antwort: vielleicht doch hochgeladen)"_s;
            break;
        // Stopped or dropped files: the stop itself is the reason, so the path stands alone.
        default:
            report += u'\n' + readable_path(entry.upload.path);
        }
    }
    return report;
}

UploadQueue::Outcome UploadQueue::finish_round() {
    if (active())
        throw std::logic_error("the round has not ended");
    Outcome done;
    done.total = total();
    done.folder_id = last_folder_id;
    done.last_link = last_link;
    done.stopped = stopped;
    QStringList failures;
    QStringList problems;
    for (const Entry& entry : entries) {
        if (entry.end == End::Accepted) {
            ++done.uploaded;
            // An accepted entry's message is not a failure but a problem with its answer, so it is
            // listed apart.
            if (!entry.message.isEmpty())
                problems << block(entry.upload.path, entry.message);
        } else if (entry.end == End::Failed) {
            ++done.failed;
            failures << block(entry.upload.path, entry.message);
        } else if (entry.end == End::InDoubt) {
            done.in_doubt = true;
        }
    }
    // A stopped round gets the stop report, which already names the failed files, instead of the
    // collected failures.
    if (stopped) {
        done.stop_report = stop_report();
    } else if (collects_failures()) {
        // A single file's problem has been shown as it happened.
        QStringList parts;
        if (!failures.isEmpty())
            parts << u"%1 von %2 Bildern %3 nicht hochgeladen:\n\n"_s.arg(failures.size())
                             .arg(total())
                             .arg(failures.size() == 1 ? u"wurde"_s : u"wurden"_s) +
                         failures.join(u"\n\n"_s);
        if (!problems.isEmpty())
            parts << u"Hochgeladen, aber ohne Link:\n\n"_s + problems.join(u"\n\n"_s);
        done.failures = parts.join(u"\n\n"_s);
    }
    // The assignment clears entries, walk positions, counts and the stop flag for the next round.
    // The slot count outlives it, since the worker raises it only once.
    const int kept_slots = slots;
    *this = UploadQueue();
    slots = kept_slots;
    return done;
}
