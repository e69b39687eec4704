/*
 * Creates, completes, reads and checks the JSON configuration, then turns it into the values the
 * program runs with. load_config writes whatever files are missing, parses config.json, fills
 * absent keys from DEFAULT_CONFIG and saves the result before it checks api_base and api_key. The
 * object it returns is the input for parse_config, which is strict about the two texts but
 * replaces a bad conversion setting with a fallback and a note. Writing goes through
 * save_json_file, and failures leave as std::runtime_error with a German message.
 */
#include "config.h"

#include "upload/file_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

const char DEFAULT_API_BASE[] = "https://korvelo.de/api";

// Serves both as the content of new files and as the source of missing keys, so a key added here
// also appears in an existing config.json at the next load.
const Json DEFAULT_CONFIG = {
    {"api_base", DEFAULT_API_BASE}, {"api_key", ""},   {"default_folder_id", nullptr},
    {"convert_to_webp", true},      {"max_size", 800}, {"webp_quality", 82},
};

QString executable_dir() {
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
}

QString config_file(const QString& base_dir) {
    return QDir(base_dir).filePath(u"config.json"_s);
}

QString config_example_file(const QString& base_dir) {
    return QDir(base_dir).filePath(u"config.example.json"_s);
}

namespace {

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// Takes the error number as an argument because cleanup calls made before it may overwrite errno.
[[noreturn]] void fail_write(const QString& path, int error) {
    fail(u"Datei konnte nicht geschrieben werden: %1\nFehler: %2"_s.arg(
        path, QString::fromLocal8Bit(std::strerror(error))));
}

// config.json holds the API key: never wider than 0600. Other files follow the umask.
mode_t file_mode(const QFileInfo& target) {
    // The name alone decides: config.example.json does not match and gets the ordinary mode.
    if (target.fileName() == u"config.json"_s)
        return S_IRUSR | S_IWUSR;
    // The umask can only be read by setting it, so the old value is put back at once. A mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

void save_json_file(const QString& path, const Json& data) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const mode_t mode = file_mode(info);
    // Invalid UTF-8 in a string becomes a replacement character; the default handler would throw
    // instead.
    const std::string text = data.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";

    // mkstemp creates the file for the owner alone, so the key is never readable by others,
    // not even while it is being written; rename() then replaces the old file in one step.
    QByteArray temp = QFile::encodeName(QDir(dir).filePath(u".%1.XXXXXX"_s.arg(info.fileName())));
    // mkstemp writes the generated name into temp, which the later unlink and rename rely on. The
    // file lies in the target's own directory because rename() cannot cross file systems.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        fail_write(path, errno);
    // mkstemp made the file 0600, so fchmod is what widens it for other files. fsync comes before
    // the rename so that the new name does not reach the disk ahead of its content.
    const bool ok = write_all(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    // close stands first in the condition so that the descriptor is released even when an earlier
    // step failed.
    if (::close(fd) != 0 || !ok) {
        ::unlink(temp.constData());
        fail_write(path, ok ? errno : error);
    }
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int rename_error = errno;
        ::unlink(temp.constData());
        fail_write(path, rename_error);
    }
}

void ensure_config_files(const QString& base_dir) {
    if (!QFileInfo::exists(config_example_file(base_dir)))
        save_json_file(config_example_file(base_dir), DEFAULT_CONFIG);
    if (!QFileInfo::exists(config_file(base_dir)))
        save_json_file(config_file(base_dir), DEFAULT_CONFIG);
}

namespace {

Json read_config(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(u"config.json konnte nicht geöffnet werden.\nDatei: %1\nFehler: %2"_s.arg(
            path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(u"config.json konnte nicht gelesen werden.\nDatei: %1\nFehler: %2"_s.arg(
            path, file.errorString()));

    // Decoded only for the check, so that wrong encoding gets its own message and not a JSON
    // syntax error; the parser below reads the raw bytes.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8.decode(bytes));
    if (utf8.hasError())
        fail(u"config.json ist kein gültiger UTF-8-Text.\nDatei: %1"_s.arg(path));

    Json config;
    try {
        config = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::parse_error& error) {
        fail(u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\nFehler: %2"_s
                 .arg(path, QString::fromUtf8(error.what())));
    }
    // Valid JSON such as [] or 5 ends here, since load_config looks up and adds members by name.
    if (!config.is_object())
        fail(u"config.json muss ein JSON-Objekt enthalten.\nDatei: %1"_s.arg(path));
    return config;
}

} // namespace

Json load_config(const QString& base_dir) {
    ensure_config_files(base_dir);
    const QString path = config_file(base_dir);
    Json config = read_config(path);

    bool completed = false;
    for (const auto& [key, value] : DEFAULT_CONFIG.items()) {
        // Only absent keys are filled: one set to null or to a wrong type stays as it is, and so
        // do unknown keys.
        if (!config.contains(key)) {
            config[key] = value;
            completed = true;
        }
    }
    // Saved ahead of the checks below, so the user finds every key in the file even when one of
    // them throws.
    if (completed)
        save_json_file(path, config);

    if (is_empty(member(config, "api_base")))
        fail(u"config.json: api_base fehlt.\n\nBeispiel:\n\"api_base\": \"%1\""_s.arg(
            QString::fromUtf8(DEFAULT_API_BASE)));
    if (is_empty(member(config, "api_key")))
        fail(u"API-Key fehlt.\n\nIch habe die Dateien automatisch erstellt:\n%1\n%2\n\n"
             "Bitte öffne die config.json und trage deinen Korvelo API-Key bei api_key ein."_s.arg(
                 config_example_file(base_dir), path));
    return config;
}

std::string config_text(const Json& config, const char* key) {
    const Json value = member(config, key);
    if (!value.is_string())
        fail(u"config.json: %1 muss ein Text sein."_s.arg(QString::fromUtf8(key)));
    return value.get<std::string>();
}

namespace {

int setting(const Json& config, const char* key, int low, int high, int fallback,
            const std::function<void(const QString&)>& note) {
    const Json value = member(config, key);
    // The range is checked in 64 bits before narrowing to int: 5000000000 is refused instead of
    // wrapping. Both ends are allowed, while 82.0 or "82" counts as invalid.
    if (value.is_number_integer() && value.get<std::int64_t>() >= low &&
        value.get<std::int64_t>() <= high)
        return value.get<int>();
    note(u"Hinweis: %1 in config.json ist ungültig (%2); verwendet wird %3 (erlaubt %4 bis %5)."_s
             .arg(QString::fromUtf8(key), display_text(value))
             .arg(fallback)
             .arg(low)
             .arg(high));
    return fallback;
}

} // namespace

ConversionSettings conversion_settings(const Json& config,
                                       const std::function<void(const QString&)>& note) {
    const ConversionSettings defaults;
    // The fallbacks come from ConversionSettings, so changing 800 or 82 in DEFAULT_CONFIG does not
    // change them. Braces evaluate in order, which puts a note on max_size before one on
    // webp_quality.
    return {setting(config, "max_size", 1, 16383, defaults.max_size, note),
            setting(config, "webp_quality", 0, 100, defaults.quality, note)};
}

Config parse_config(const Json& config) {
    Config parsed{config_text(config, "api_base"),
                  config_text(config, "api_key"),
                  member(config, "default_folder_id"),
                  {},
                  {}};
    // Filled in after construction because the callback appends to parsed.notes, which must
    // already exist.
    parsed.conversion =
        conversion_settings(config, [&](const QString& note) { parsed.notes << note; });
    return parsed;
}
