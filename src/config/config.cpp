#include "config.h"

#include "base/file_io.h"
#include "config/config_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr qint64 MAX_CONFIG_BYTES = 1024 * 1024;
}

const char DEFAULT_API_BASE[] = "https://korvelo.de/api";

const Json DEFAULT_CONFIG = {
    {"api_base", DEFAULT_API_BASE},         {"api_key", ""},
    {"default_folder_id", nullptr},         {"convert_to_webp", true},
    {"max_size", helper::DEFAULT_MAX_SIZE}, {"webp_quality", helper::DEFAULT_QUALITY},
};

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

[[noreturn]] void fail_write(const QString& path, int error) {
    fail(QString::fromStdString(
        write_failure_message(QFile::encodeName(path).toStdString(), error)));
}

// config.json holds the API key: never wider than 0600. Other files follow the umask.
mode_t file_mode(const QFileInfo& target) {
    if (target.fileName() == u"config.json"_s)
        return S_IRUSR | S_IWUSR;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

namespace {

// config.json may be a symbolic link (into a folder of dotfiles, say): it is written through, so
// that the link stays and its target holds the completed configuration.
QString link_target(const QString& path) {
    QString target = path;
    for (int hops = 0; hops < 40 && QFileInfo(target).isSymLink(); ++hops)
        target = QFileInfo(target).symLinkTarget();
    return target;
}

// Writes the file's bytes over the old ones, for a folder where no new file can be made. The
// room for the new length is taken first, so a full disk fails before any old byte is replaced.
void write_in_place(const QString& path, const std::string& text, mode_t mode) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail_write(path, errno);
    struct stat info {};
    int error = ::fstat(fd, &info) != 0 ? errno : 0;
    const auto size = off_t(text.size());
    if (error == 0 && (info.st_mode & 07777 & ~mode) != 0 &&
        ::fchmod(fd, info.st_mode & 07777 & mode) != 0)
        error = errno;
    if (error == 0 && size > info.st_size)
        error = ::posix_fallocate(fd, info.st_size, size - info.st_size);
    if (error == 0 && !(::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, text) &&
                        ::ftruncate(fd, size) == 0 && ::fsync(fd) == 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail_write(path, error);
}

} // namespace

void save_json_file(const QString& path, const Json& data) {
    const mode_t mode = file_mode(QFileInfo(path));
    const QString target = link_target(path);
    // A file its owner made read-only stays as it is, even where the folder would let a new one
    // take its place. Judged by its mode, which holds for root too.
    struct stat existing {};
    if (::stat(QFile::encodeName(target).constData(), &existing) == 0 &&
        S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0)
        fail(u"%1 ist schreibgeschützt und wurde nicht geändert.\nDatei: %2"_s.arg(
            QFileInfo(target).fileName(), path));
    const QString dir = QFileInfo(target).absolutePath();
    const std::string text = data.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";

    // mkstemp creates the file for the owner alone, so the key is never readable by others,
    // not even while it is being written; rename() then replaces the old file in one step.
    QByteArray temp =
        QFile::encodeName(QDir(dir).filePath(u".%1.XXXXXX"_s.arg(QFileInfo(target).fileName())));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        const bool folder_refuses = error == EACCES || error == EPERM || error == EROFS;
        if (!folder_refuses || !QFileInfo(target).isFile())
            fail_write(path, error);
        write_in_place(target, text, mode);
        return;
    }
    const bool ok = write_all(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(temp.constData());
        fail_write(path, ok ? errno : error);
    }
    if (::rename(temp.constData(), QFile::encodeName(target).constData()) != 0) {
        const int rename_error = errno;
        ::unlink(temp.constData());
        fail_write(path, rename_error);
    }
}

void ensure_config_files(const QString& base_dir, const Note& note) {
    const QString example = config_example_file(base_dir);
    // The template only shows what config.json may hold; a folder that refuses it must not stop
    // a start whose config.json is fine.
    if (!QFileInfo::exists(example)) {
        try {
            save_json_file(example, DEFAULT_CONFIG);
        } catch (const std::runtime_error& error) {
            if (note)
                note(u"Hinweis: config.example.json wurde nicht angelegt: "_s +
                     QString::fromUtf8(error.what()).replace(u'\n', u' '));
        }
    }
    if (!QFileInfo::exists(config_file(base_dir)))
        save_json_file(config_file(base_dir), DEFAULT_CONFIG);
}

namespace {

// Where in text the reader found its fault, as an editor counts (lines from 1, columns in
// characters from 1), followed by the reader's description of it.
QString parse_error_text(std::string_view text, const Json::parse_error& error) {
    const std::string_view read = text.substr(0, std::min(text.size(), std::size_t(error.byte)));
    const std::size_t line_start =
        read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
    const auto line = std::count(read.begin(), read.end(), '\n') + 1;
    const qsizetype column =
        QString::fromUtf8(read.data() + line_start, qsizetype(read.size() - line_start)).size();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...": the
    // place is said above, in German.
    std::string description = error.what();
    if (const auto place = description.find(": "); place != std::string::npos)
        description.erase(0, place + 2);
    return u"Zeile %1, Spalte %2: %3"_s.arg(line)
        .arg(std::max<qsizetype>(column, 1))
        .arg(QString::fromStdString(description));
}

Json read_config_file(const QString& path) {
    // A FIFO or device would block the start, or never end it.
    if (!QFileInfo(path).isFile())
        fail(u"config.json ist keine gewöhnliche Datei.\nDatei: %1"_s.arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(u"config.json konnte nicht geöffnet werden.\nDatei: %1\nFehler: %2"_s.arg(
            path, file.errorString()));
    const QByteArray bytes = file.read(MAX_CONFIG_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        fail(u"config.json konnte nicht gelesen werden.\nDatei: %1\nFehler: %2"_s.arg(
            path, file.errorString()));
    return config_from_bytes(bytes, path);
}

} // namespace

Json config_from_bytes(QByteArrayView bytes, const QString& path) {
    // config.json is a handful of lines; a file far larger is no configuration.
    if (bytes.size() > MAX_CONFIG_BYTES)
        fail(u"config.json ist zu groß (mehr als %1 KiB).\nDatei: %2"_s.arg(MAX_CONFIG_BYTES / 1024)
                 .arg(path));

    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8.decode(bytes));
    if (utf8.hasError())
        fail(u"config.json ist kein gültiger UTF-8-Text.\nDatei: %1"_s.arg(path));

    const std::string_view text(bytes.data(), std::size_t(bytes.size()));
    Json config;
    try {
        config = parse_json(text);
    } catch (const Json::parse_error& error) {
        fail(u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\nFehler: %2"_s
                 .arg(path, parse_error_text(text, error)));
    } catch (const std::exception& error) {
        // Text beyond the reader's limits.
        fail(u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\nFehler: %2"_s
                 .arg(path, QString::fromUtf8(error.what())));
    }
    if (!config.is_object())
        fail(u"config.json muss ein JSON-Objekt enthalten.\nDatei: %1"_s.arg(path));
    return config;
}

bool add_missing_keys(Json& config) {
    bool added = false;
    for (const auto& [key, value] : DEFAULT_CONFIG.items()) {
        if (!config.contains(key)) {
            config[key] = value;
            added = true;
        }
    }
    return added;
}

namespace {

// The key is in this file: never wider than 0600, even when the user wrote it with a wider mode.
void tighten_mode(const QString& path, const Note& note) {
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &info) != 0 || (info.st_mode & 07777 & ~0600) == 0)
        return;
    if (::chmod(name.constData(), info.st_mode & 0600) != 0 && note)
        note(
            u"Warnung: config.json ist für andere lesbar und konnte nicht geschützt werden (%1): %2"_s
                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

namespace {

// config.json holds the key: a folder in which others can create, replace or link files could
// lead it elsewhere. The folder is judged as the file system resolves it, links followed.
void refuse_folder_others_may_write(const QString& base_dir) {
    const QString dir = QFileInfo(base_dir).canonicalFilePath();
    struct stat info {};
    if (dir.isEmpty() || ::stat(QFile::encodeName(dir).constData(), &info) != 0)
        return;
    const bool others_write = (info.st_mode & S_IWOTH) != 0;
    const bool group_writes = (info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid();
    const bool owned = info.st_uid == ::geteuid() || info.st_uid == 0;
    if (!others_write && !group_writes && owned)
        return;
    fail(
        u"Der Ordner der config.json ist nicht nur für dich beschreibbar: %1\nAndere könnten "
        u"dort die config.json mit deinem API-Key ersetzen oder umleiten. Bitte schütze ihn "
        u"(etwa mit „chmod go-w“) oder lege die Konfiguration in einen eigenen Ordner."_s.arg(dir));
}

void require_base_and_key(const Json& config, const QString& path, ConfigPlace place,
                          const QString& missing_key) {
    if (is_empty(member(config, "api_base"))) {
        const QString where = place == ConfigPlace::PerUser ? u"\nDatei: "_s + path : QString();
        fail(u"config.json: api_base fehlt.%1\n\nBeispiel:\n\"api_base\": \"%2\""_s.arg(
            where, QString::fromUtf8(DEFAULT_API_BASE)));
    }
    if (is_empty(member(config, "api_key")))
        throw MissingApiKey(missing_key.toStdString(), config);
}

} // namespace

Json load_config(const QString& base_dir, const Note& note, ConfigPlace place) {
    refuse_folder_others_may_write(base_dir);
    const QString path = config_file(base_dir);
    const ConfigLock lock(path);
    ensure_config_files(base_dir, note);
    tighten_mode(path, note);
    Json config = read_config_file(path);
    // A configuration the user keeps read-only is used as it is; the defaults hold all the same.
    if (add_missing_keys(config)) {
        try {
            save_json_file(path, config);
        } catch (const std::runtime_error& error) {
            if (note)
                note(u"Hinweis: Fehlende Einträge wurden nicht in config.json geschrieben, es "
                     u"gelten "
                     u"ihre Vorgaben: "_s +
                     QString::fromUtf8(error.what()).replace(u'\n', u' '));
        }
    }

    require_base_and_key(
        config, path, place,
        u"API-Key fehlt.\n\nIch habe die Dateien automatisch erstellt:\n%1\n%2\n\n"
        "Bitte öffne die config.json und trage deinen Korvelo API-Key bei api_key ein."_s.arg(
            config_example_file(base_dir), path));
    return config;
}

Config read_config_readonly(const QString& base_dir, ConfigPlace place) {
    refuse_folder_others_may_write(base_dir);
    const QString path = config_file(base_dir);
    const QString missing_key =
        place == ConfigPlace::PerUser
            ? u"API-Key fehlt.\n\nStarte korvelo_gui einmal mit Fenster, es fragt dann nach dem "
              u"Key, oder trage ihn in der config.json bei api_key ein:\n%1"_s.arg(path)
            : u"API-Key fehlt.\n\nBitte öffne die config.json und trage deinen Korvelo API-Key "
              u"bei api_key ein:\n%1"_s.arg(path);
    Json config = Json::object();
    {
        const ConfigLock lock(path, ConfigLock::Shared{});
        // Nothing is created here: a missing file is a configuration without a key.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            config = read_config_file(path);
    }
    add_missing_keys(config);
    require_base_and_key(config, path, place, missing_key);
    return parse_config(config, path);
}

void store_api_key(const QString& base_dir, const QString& key, const std::string& api_base) {
    refuse_folder_others_may_write(base_dir);
    const QString path = config_file(base_dir);
    const ConfigLock lock(path);
    // A config.json that is gone is what a start would create.
    Json config = QFileInfo::exists(path) ? read_config_file(path) : DEFAULT_CONFIG;
    add_missing_keys(config);
    config["api_key"] = key.trimmed().toStdString();
    // The key goes only to the service it was checked with, and never into a file that the next
    // start would refuse.
    const Config parsed = parse_config(config, path);
    if (parsed.api_base != QString::fromStdString(api_base).trimmed().toStdString())
        fail(u"Der API-Key wurde nicht gespeichert: In config.json steht inzwischen ein anderer "
             u"Dienst (%1) als der, bei dem er geprüft wurde (%2). Bitte starte das Programm neu."
             u"\nDatei: %3"_s.arg(QString::fromStdString(parsed.api_base),
                                  QString::fromStdString(api_base), path));
    ensure_config_files(base_dir);
    tighten_mode(path, {});
    save_json_file(path, config);
}

bool config_holds_api_key(const QString& base_dir) {
    try {
        return !is_empty(member(read_config_file(config_file(base_dir)), "api_key"));
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string config_text(const Json& config, const char* key, const QString& file) {
    const Json value = member(config, key);
    if (!value.is_string())
        fail(u"config.json: %1 muss ein Text sein.\nDatei: %2"_s.arg(QString::fromUtf8(key), file));
    return value.get<std::string>();
}

namespace {

int setting(const Json& config, const QString& file, const char* key, int low, int high,
            int fallback, const Note& note) {
    const Json value = member(config, key);
    if (value.is_number_integer() && value.get<std::int64_t>() >= low &&
        value.get<std::int64_t>() <= high)
        return value.get<int>();
    // One arg() for all: a value such as "%3" must not be taken for a place of the sentence.
    note(u"Hinweis: %1 in %2 ist ungültig (%3); verwendet wird %4 (erlaubt %5 bis %6)."_s.arg(
        QString::fromUtf8(key), file, display_text(value), QString::number(fallback),
        QString::number(low), QString::number(high)));
    return fallback;
}

} // namespace

ConversionSettings conversion_settings(const Json& config, const QString& file, const Note& note) {
    const ConversionSettings defaults;
    return {setting(config, file, "max_size", helper::MIN_MAX_SIZE, helper::MAX_MAX_SIZE,
                    defaults.max_size, note),
            setting(config, file, "webp_quality", helper::MIN_QUALITY, helper::MAX_QUALITY,
                    defaults.quality, note)};
}

namespace {

// A line feed in the key would start a header of its own in every request.
void refuse_control_characters(const QString& value, const char* key, const QString& file) {
    if (has_control_character(value))
        fail(u"config.json: %1 enthält ein Steuerzeichen (etwa einen Zeilenumbruch). Bitte in "
             u"der config.json entfernen.\nDatei: %2"_s.arg(QString::fromUtf8(key), file));
}

bool is_local_host(const QString& host) {
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0 || host == u"::1"_s)
        return true;
    const QStringList parts = host.split(u'.');
    bool numeric = parts.size() == 4;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        numeric = numeric && ok && value >= 0 && value <= 255;
    }
    return numeric && parts.first().toInt() == 127;
}

} // namespace

Config parse_config(const Json& config, const QString& file) {
    const QString key = QString::fromStdString(config_text(config, "api_key", file)).trimmed();
    const QString base = QString::fromStdString(config_text(config, "api_base", file)).trimmed();
    refuse_control_characters(key, "api_key", file);
    refuse_control_characters(base, "api_base", file);
    const bool https = base.startsWith(u"https://"_s, Qt::CaseInsensitive);
    if (!https && !base.startsWith(u"http://"_s, Qt::CaseInsensitive))
        fail(u"config.json: api_base muss mit http:// oder https:// beginnen.\nDatei: %1\n\n"
             u"Beispiel:\n\"api_base\": \"%2\""_s.arg(file, QString::fromUtf8(DEFAULT_API_BASE)));

    // The endpoints are appended to the path: a query or fragment would swallow them.
    const QUrl url(base);
    if (url.hasQuery() || url.hasFragment())
        fail(
            u"config.json: api_base darf weder \"?\" noch \"#\" enthalten, denn die Endpunkte "
            u"werden an die Adresse angehängt.\nDatei: %1\n\nBeispiel:\n\"api_base\": \"%2\""_s.arg(
                file, QString::fromUtf8(DEFAULT_API_BASE)));

    Config parsed{
        base.toStdString(), key.toStdString(), member(config, "default_folder_id"), {}, {}};
    const QString host = url.host();
    if (!https && !is_local_host(host))
        parsed.notes << u"Warnung: api_base in %1 beginnt mit http://, der API-Key geht "
                        u"unverschlüsselt an %2."_s.arg(file, host);
    parsed.conversion =
        conversion_settings(config, file, [&](const QString& note) { parsed.notes << note; });
    return parsed;
}

Config read_config(const QString& base_dir, ConfigPlace place) {
    QStringList notes;
    Config config = parse_config(load_config(
                                     base_dir, [&](const QString& note) { notes << note; }, place),
                                 config_file(base_dir));
    config.notes = notes + config.notes;
    return config;
}
