#pragma once

#include <QString>

// The start of text as it fits into max_lines lines of at most max_columns characters. A line
// longer than max_columns is broken there, since a label cannot break a long word and would grow
// past the screen. When text goes on beyond, the last of the lines is a German note saying so.
QString text_excerpt(const QString& text, int max_lines, int max_columns);

// text cut to at most max_characters characters, ending in a German note when it was cut.
QString cut_text(const QString& text, qsizetype max_characters);
