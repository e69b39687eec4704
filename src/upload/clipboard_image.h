#pragma once

#include <QByteArray>
#include <QStringList>

class QImage;

// A pasted image is saved in a fresh private directory "korvelo_gui_paste_PID_XXXXXX" in the
// system's temporary directory, so that it can take the same way as a dropped file. Each returns
// the file's path and throws std::runtime_error with a German message on failure.

// An image this process put on the clipboard itself, held as pixels: saved as a PNG.
QByteArray save_clipboard_image(const QImage& image);

// An image another program offers, saved as the bytes it offers them, named after their type:
// this process decodes none of them; the confined helper reads the file as any dropped one.
QByteArray save_clipboard_file(const QByteArray& bytes, const char* suffix);

// Which of the types a clipboard offers to take, the most faithful first: a PNG, JPEG, WebP or
// BMP file. Empty when none of them is offered.
struct ClipboardFormat {
    const char* mime_type = nullptr;
    const char* suffix = nullptr;
};
ClipboardFormat offered_image_format(const QStringList& mime_types);

// Whether any of the types is an image's, taken or not.
bool offers_image(const QStringList& mime_types);

// Deletes a file saved by save_clipboard_image, with its directory, once it has been converted.
// Paths this process did not save are left alone. Whatever is still saved when the program ends
// is deleted then.
void release_clipboard_image(const QByteArray& path);
