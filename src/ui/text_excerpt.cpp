#include "text_excerpt.h"

#include <QList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The end of a piece that starts at start and is at most length long, never between the two
// halves of a character outside the BMP.
qsizetype piece_end(const QString& text, qsizetype start, qsizetype length) {
    qsizetype end = std::min(text.size(), start + length);
    if (end < text.size() && end > start + 1 && text.at(end - 1).isHighSurrogate())
        --end;
    return end;
}

struct Row {
    QString text;
    // What follows it: a line feed of the text or one that breaks a long run (true), or nothing
    // because the label wraps there by itself (false).
    bool line_feed;
};

} // namespace

QString text_excerpt(const QString& text, int max_lines, int max_run) {
    max_lines = std::max(max_lines, 2);
    max_run = std::max(max_run, 8);
    QList<Row> rows;
    bool more = false;
    for (qsizetype position = 0; position <= text.size() && !more;) {
        qsizetype line_end = text.indexOf(u'\n', position);
        if (line_end < 0)
            line_end = text.size();
        qsizetype start = position;
        do {
            if (rows.size() >= max_lines) {
                more = true;
                break;
            }
            qsizetype end = piece_end(text, start, std::min<qsizetype>(line_end - start, max_run));
            bool line_feed = true;
            if (end < line_end) {
                const qsizetype blank = text.lastIndexOf(u' ', end - 1);
                if (blank >= start) {
                    end = blank + 1;
                    line_feed = false;
                }
            }
            rows.append({text.sliced(start, end - start), line_feed});
            start = end;
        } while (start < line_end);
        position = line_end + 1;
    }
    if (more) {
        rows.resize(max_lines - 1);
        rows.append({u"… (gekürzt, mehr im Protokoll)"_s, false});
        rows[rows.size() - 2].line_feed = true;
    }
    QString excerpt;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        excerpt += rows[i].text;
        if (i + 1 < rows.size() && rows[i].line_feed)
            excerpt += u'\n';
    }
    return excerpt;
}

QString cut_text(const QString& text, qsizetype max_characters) {
    if (text.size() <= max_characters)
        return text;
    return text.first(piece_end(text, 0, max_characters)) + u"\n… (gekürzt)"_s;
}

QString listed_lines(const QStringList& lines, qsizetype shown) {
    if (lines.size() <= shown)
        return lines.join(u'\n');
    return lines.first(shown).join(u'\n') + u"\n... und %1 weitere"_s.arg(lines.size() - shown);
}
