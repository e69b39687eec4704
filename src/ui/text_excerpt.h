#pragma once

#include <QString>
#include <QStringList>

// The start of text as a label shows it in at most max_lines rows of about max_run characters. A
// line longer than max_run is counted as the rows the label wraps it into; a run without a blank
// longer than max_run is broken by a line feed, since a label cannot wrap it and would grow past
// the screen. When text goes on beyond, the last row is a German note saying so. Text that fits
// comes back unchanged.
QString text_excerpt(const QString& text, int max_lines, int max_run);

// text cut to at most max_characters characters, ending in a German note when it was cut.
QString cut_text(const QString& text, qsizetype max_characters);

// What a message lists at most (files, reasons), counting the others.
constexpr qsizetype LINES_LISTED = 30;

// lines one per line, at most shown of them, and then a German line that counts the others.
QString listed_lines(const QStringList& lines, qsizetype shown = LINES_LISTED);
