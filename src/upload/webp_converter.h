#pragma once

#include "conversion/helper_contract.h"

#include <stop_token>
#include <string>
#include <string_view>

// Converts the image at source_path (JPEG, PNG, BMP or WebP, recognised by content) into a lossy
// WebP whose longer side is at most max_size pixels, written into a fresh private directory
// "korvelo_gui_upload_PID_XXXXXX" in the system's temporary directory. Returns the new file's path;
// throws std::runtime_error with a German message text on failure, and then leaves no directory
// behind.
//
// The decoding runs in the helper program korvelo_convert (see converter_path), confined and
// within limits; one helper runs at a time in this process, and further calls wait their turn.
// A stop request ends the helper at once (or the wait for it) and fails with
// CONVERSION_CANCELLED (helper/helper_program.h). Blocks until then: never call it on the UI
// thread.
std::string convert_to_webp(const std::string& source_path, int max_size = helper::DEFAULT_MAX_SIZE,
                            int quality = helper::DEFAULT_QUALITY, std::stop_token stop = {},
                            const ConversionLimits& limits = {});

// Deletes a file made by convert_to_webp and its directory. Touches nothing unless the directory's
// name starts with "korvelo_gui_upload_", and never removes a directory that holds anything else.
// Returns whether the directory is gone.
bool remove_upload_dir(const std::string& webp_path);

// The file name of the WebP made from a source file: "Urlaub.2024.jpg" gives "Urlaub.2024.webp";
// dots leading the name (".bild") are no suffix. The name only serves the temporary file and the
// log, the service receives the source's own: a stem longer than 100 bytes is cut there, between
// characters (the source's name may take all that the file system allows, and ".webp" is longer
// than most suffixes), and control characters become "_".
std::string webp_file_name(std::string_view source_file_name);
