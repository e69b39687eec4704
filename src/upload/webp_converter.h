#pragma once

#include <string>
#include <string_view>

// Converts the image at source_path (JPEG, PNG, BMP or WebP, recognised by content) into a lossy
// WebP whose longer side is at most max_size pixels, written into a fresh private directory
// "korvelo_gui_upload_XXXXXX" in the system's temporary directory. Returns the new file's path;
// throws std::runtime_error with a message text on failure.
std::string convert_to_webp(const std::string& source_path, int max_size = 800, int quality = 82);

// Deletes a file made by convert_to_webp and its directory. Touches nothing unless the directory's
// name starts with "korvelo_gui_upload_", and never removes a directory that holds anything else.
// Returns whether the directory is gone.
bool remove_upload_dir(const std::string& webp_path);

// The file name of the WebP made from a source file: "Urlaub.2024.jpg" gives "Urlaub.2024.webp";
// dots leading the name (".bild") are no suffix.
std::string webp_file_name(std::string_view source_file_name);
