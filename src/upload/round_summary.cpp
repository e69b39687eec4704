/*
 * Turns the counts of a finished round into the title and text of a notification. The text is
 * built up in order: uploaded, failed, what a stop cut off, then the link.
 */
#include "round_summary.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QString images(int count) {
    if (count == 0)
        return u"Kein Bild"_s;
    return count == 1 ? u"1 Bild"_s : u"%1 Bilder"_s.arg(count);
}

} // namespace

RoundSummary round_summary(const UploadQueue::Outcome& outcome) {
    RoundSummary summary;
    summary.title =
        outcome.stopped ? u"Korvelo: Upload abgebrochen"_s : u"Korvelo: Upload fertig"_s;
    summary.text = images(outcome.uploaded) + u" hochgeladen, "_s +
                   (outcome.failed == 0 ? u"keines"_s : QString::number(outcome.failed)) +
                   u" fehlgeschlagen"_s;
    // Covers files dropped by the stop as well as those ended while running, in doubt or not: 5
    // files with 2 uploaded and 1 failed leave 2.
    const int not_sent = outcome.total - outcome.uploaded - outcome.failed;
    if (outcome.stopped && not_sent > 0)
        summary.text += u", %1 abgebrochen"_s.arg(not_sent);
    summary.text += u'.';
    if (!outcome.last_link.isEmpty())
        summary.text += u'\n' + outcome.last_link;
    return summary;
}
