#pragma once

#include <QString>

class QImage;

// Saves a pasted image as a PNG in a fresh private directory "korvelo_gui_paste_XXXXXX" in the
// system's temporary directory, so that it can take the same way as a dropped file.
// Returns the file's path; throws std::runtime_error with a German message on failure.
QString save_clipboard_image(const QImage& image);
