#pragma once

#include <string>

// Converts the image at source_path (JPEG, PNG, BMP or WebP, recognised by content) into a lossy
// WebP whose longer side is at most max_size pixels, written into a fresh private directory
// "korvelo_gui_upload_XXXXXX" in the system's temporary directory. Returns the new file's path;
// throws std::runtime_error with a message text on failure.
std::string convert_to_webp(const std::string& source_path, int max_size = 800, int quality = 82);
