#pragma once

#include <QByteArray>
#include <QStringList>

#include <stop_token>

class QImage;

// A pasted image is saved in a fresh private directory "korvelo_gui_paste_PID_XXXXXX" in the
// system's temporary directory, so that it can take the same way as a dropped file. Each returns
// the file's path and throws std::runtime_error with a German message on failure.

// An image this process put on the clipboard itself, held as pixels: saved as a PNG.
QByteArray save_clipboard_image(const QImage& image);

// A part of the screen that the program's own chooser took, saved as a PNG named name (without
// its suffix), which the service gets as the picture's name. Released as a pasted image is.
QByteArray save_screenshot_image(const QImage& image, const QString& name);

// An image another program offers, saved as the bytes it offers them, named after their type:
// this process decodes none of them; the confined helper reads the file as any dropped one.
QByteArray save_clipboard_file(const QByteArray& bytes, const char* suffix);

// The largest image a paste may bring: the helper refuses images far smaller than this long
// before, and a program that offers more is sending something else.
inline constexpr qint64 MAX_PASTE_BYTES = qint64{256} << 20;

// An image that comes as a stream (standard input, from a screenshot tool, say), saved as the
// bytes it brings, named "standardeingabe" with the suffix of the type its first bytes show
// (PNG, JPEG, WebP or BMP; any other is refused before the rest is read). Read in pieces, never
// held whole, and at most MAX_PASTE_BYTES. A stop request ends the wait for more at once; the
// file then goes, and the call fails. A terminal is refused at once.
QByteArray save_pasted_stream(int fd, std::stop_token stop = {});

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
