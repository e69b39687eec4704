#pragma once

#include "service/json_util.h"
#include "upload/conversion_settings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

// The configuration lives in "config.json" beside the executable, next to a template,
// "config.example.json". Every function takes the directory so tests can use their own.

extern const char DEFAULT_API_BASE[];
// The six keys in the order in which they are written and completed.
extern const Json DEFAULT_CONFIG;

QString executable_dir(); // directory of the running executable, symbolic links resolved
QString config_file(const QString& base_dir);
QString config_example_file(const QString& base_dir);

// Writes data as four-space indented UTF-8 JSON with a final line feed, atomically: the old file
// stays intact when writing fails. config.json is never readable by anyone but its owner.
void save_json_file(const QString& path, const Json& data);
void ensure_config_files(const QString& base_dir);
// Creates missing files, completes missing keys on disk, then checks api_base and api_key.
Json load_config(const QString& base_dir);

// What the program runs with, read from a configuration object that load_config accepted.
struct Config {
    std::string api_base;
    std::string api_key;
    Json default_folder_id; // null: none
    ConversionSettings conversion;
    // One line for the log per conversion setting that was ignored.
    QStringList notes;
};

// Throws with a German message when api_base or api_key is not a string.
Config parse_config(const Json& config);

// A member that must be a string, such as api_base; anything else fails with a German message.
std::string config_text(const Json& config, const char* key);

// max_size and webp_quality when they are whole numbers in range (1 to 16383, 0 to 100);
// otherwise the default, and note() is told why in one line.
ConversionSettings conversion_settings(const Json& config,
                                       const std::function<void(const QString&)>& note);
