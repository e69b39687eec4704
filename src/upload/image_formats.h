#pragma once

#include <QString>

// The image formats an upload accepts. The suffix check and the file dialog's filter are made from
// one list, so they cannot disagree.

// Whether a file's name ends in an accepted suffix, in any case. A name whose last "." is its
// first or last character has no suffix.
bool has_supported_suffix(const QString& path);

// What the user reads about a file, or a pasted image, of a type that is not accepted.
QString unsupported_type_text();

// "Bilder (*.jpg *.jpeg ... *.WEBP)": every accepted suffix in lower and in upper case.
QString image_file_filter();
