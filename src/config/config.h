#pragma once

#include "conversion/helper_contract.h"
#include "service/json_util.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

// The configuration lives in "config.json", next to a template, "config.example.json", in the
// folder that the install layout gives (config/install_layout.h). Every function takes the
// directory so tests can use their own.

extern const char DEFAULT_API_BASE[];
// The six keys in the order in which they are written and completed.
extern const Json DEFAULT_CONFIG;

QString config_file(const QString& base_dir);
QString config_example_file(const QString& base_dir);

// Writes data as four-space indented UTF-8 JSON with a final line feed, atomically: the old file
// stays intact when writing fails. A file whose owner may not write it (mode 0400) is refused.
// config.json is never readable by anyone but its owner. A symbolic link is written through to its
// target. In a folder where no new file can be made, an existing file is overwritten in place
// instead (still never wider than 0600 for config.json).
void save_json_file(const QString& path, const Json& data);

// Told one line for the log per thing that went wrong without stopping the start.
using Note = std::function<void(const QString&)>;

// Where config.json lies: beside the executable, where the user opened it by hand and messages
// keep to their well-known lines, or in the per-user folder of an installed program, which
// messages name.
enum class ConfigPlace { BesideExecutable, PerUser };

// A template that cannot be created is only noted; a config.json that cannot be is a failure.
void ensure_config_files(const QString& base_dir, const Note& note = {});
// What load_config throws when api_key is empty: an installed program asks for the key instead.
class MissingApiKey : public std::runtime_error {
public:
    MissingApiKey(const std::string& message, Json config)
        : std::runtime_error(message)
        , config(std::move(config)) {}
    // The configuration as read and completed.
    const Json config;
};

// The configuration object that config.json's bytes hold. Throws a German message naming path
// when they are more than a configuration could be, no UTF-8, no JSON within the limits of
// parse_json, or no object.
Json config_from_bytes(QByteArrayView bytes, const QString& path);
// Completes config with the keys of DEFAULT_CONFIG that it lacks, each with its default, at the
// end in table order; whether there were any.
bool add_missing_keys(Json& config);

// Creates missing files, narrows a config.json wider than 0600, completes missing keys on disk
// (where the file cannot be written, only in memory, with a note), then checks api_base and
// api_key (MissingApiKey); all under the ConfigLock of config.json.
Json load_config(const QString& base_dir, const Note& note = {},
                 ConfigPlace place = ConfigPlace::BesideExecutable);

// What the program runs with, read from a configuration object that load_config accepted.
struct Config {
    std::string api_base;
    std::string api_key;
    Json default_folder_id; // null: none
    ConversionSettings conversion;
    // One line each for the log: a conversion setting that was ignored, a warning.
    QStringList notes;
};

// Throws with a German message naming file, the config.json it was read from, when api_base or
// api_key is not a string or holds a control character, or when api_base (blanks around it
// trimmed) is no http:// or https:// address or has a query or fragment. A plain http:// base to
// another machine than this one is a warning in notes.
Config parse_config(const Json& config, const QString& file);

// The configuration as a program that only reads it takes it, beside a window that may be
// using the same file: nothing is created, completed, narrowed or written, and it waits only for
// a writer (ConfigLock::Shared). Missing keys take their defaults. Fails as load_config and
// parse_config do; a missing config.json or api_key as MissingApiKey, whose message names the
// file and says how to give the key.
Config read_config_readonly(const QString& base_dir, ConfigPlace place);

// Writes key (blanks around it trimmed) as api_key into config.json, as if the user had written
// it there: the other members stay as they are, missing ones are completed, the file stays 0600.
// api_base is the service the key was checked with: where config.json names another one by now,
// or where parse_config would refuse the result (a control character in the key), nothing is
// written. Throws with a German message naming the file.
void store_api_key(const QString& base_dir, const QString& key, const std::string& api_base);

// Whether config.json in base_dir holds a key (written by hand, or by a program without a
// keyring): such a key wins, and a new one takes its place there. False where the file cannot be
// read.
bool config_holds_api_key(const QString& base_dir);

// The configuration as the program starts with it: load_config, then parse_config, with the notes
// of both in order.
Config read_config(const QString& base_dir, ConfigPlace place = ConfigPlace::BesideExecutable);

// A member that must be a string, such as api_base; anything else fails with a German message
// naming file.
std::string config_text(const Json& config, const char* key, const QString& file);

// max_size and webp_quality when they are whole numbers in the helper's ranges; otherwise the
// default, and note() is told why in one line that names file.
ConversionSettings conversion_settings(const Json& config, const QString& file, const Note& note);
