#include "text_excerpt.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString CUT_NOTE = u"… (gekürzt, mehr im Protokoll)"_s;

// The end of a piece that starts at start and is at most length long, never between the two
// halves of a character outside the BMP.
qsizetype piece_end(const QString& text, qsizetype start, qsizetype length) {
    qsizetype end = std::min(text.size(), start + length);
    if (end < text.size() && end > start + 1 && text.at(end - 1).isHighSurrogate())
        --end;
    return end;
}

} // namespace

QString text_excerpt(const QString& text, int max_lines, int max_columns) {
    max_lines = std::max(max_lines, 2);
    max_columns = std::max(max_columns, 2);
    QStringList lines;
    qsizetype position = 0;
    // One line more than fits tells whether anything is left over.
    while (lines.size() <= max_lines && position <= text.size()) {
        qsizetype line_end = text.indexOf(u'\n', position);
        if (line_end < 0)
            line_end = text.size();
        const qsizetype end =
            piece_end(text, position, std::min<qsizetype>(line_end - position, max_columns));
        lines << text.sliced(position, end - position);
        position = end == line_end ? line_end + 1 : end;
    }
    if (lines.size() <= max_lines)
        return lines.join(u'\n');
    lines.resize(max_lines - 1);
    lines << CUT_NOTE;
    return lines.join(u'\n');
}

QString cut_text(const QString& text, qsizetype max_characters) {
    if (text.size() <= max_characters)
        return text;
    return text.first(piece_end(text, 0, max_characters)) + u"\n… (gekürzt)"_s;
}
