#pragma once

#include <QByteArray>

class QImage;

// Saves a pasted image as a PNG in a fresh private directory "korvelo_gui_paste_XXXXXX" in the
// system's temporary directory, so that it can take the same way as a dropped file.
// Returns the file's path; throws std::runtime_error with a German message on failure.
QByteArray save_clipboard_image(const QImage& image);

// Deletes a file saved by save_clipboard_image, with its directory, once it has been converted.
// Paths this process did not save are left alone. Whatever is still saved when the program ends
// is deleted then.
void release_clipboard_image(const QByteArray& path);
