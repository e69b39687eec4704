#pragma once

#include "service/json_util.h"

#include <QString>

#include <functional>
#include <string>

// The configuration lives in "config.json" beside the executable, next to a template,
// "config.example.json". Every function takes the directory so tests can use their own.

extern const char DEFAULT_API_BASE[];
// The six keys in the order in which they are written and completed.
extern const Json DEFAULT_CONFIG;

QString BASE_DIR(); // directory of the running executable, symbolic links resolved
QString CONFIG_FILE(const QString& base_dir = BASE_DIR());
QString CONFIG_EXAMPLE_FILE(const QString& base_dir = BASE_DIR());

// Writes data as four-space indented UTF-8 JSON with a final line feed, atomically: the old file
// stays intact when writing fails. config.json is never readable by anyone but its owner.
void save_json_file(const QString& path, const Json& data);
void ensure_config_files(const QString& base_dir = BASE_DIR());
// Creates missing files, completes missing keys on disk, then checks api_base and api_key.
Json load_config(const QString& base_dir = BASE_DIR());

// A member that must be a string, such as api_base; anything else fails with a German message.
std::string config_text(const Json& config, const char* key);

struct ConversionSettings {
    int max_size = 800;
    int quality = 82;
};

// max_size and webp_quality when they are whole numbers in range (1 to 16383, 0 to 100);
// otherwise the default, and note() is told why in one line.
ConversionSettings conversion_settings(const Json& config,
                                       const std::function<void(const QString&)>& note);
