/*
 * Runs the loading, completing, checking and saving of config.json against real files in temporary
 * folders and compares bytes, permission bits and whole messages. Most tests prepare a folder,
 * then call load_config alone or start_config, which hands the loaded JSON to parse_config and
 * collects the notes of both steps. load_error and start_error turn a thrown failure into text, so
 * a refusal is checked like any other value. What is left on disk is looked at after the call,
 * because many rules are about what must stay unchanged. Tests with a _data partner run once per
 * row, each time with fresh local state.
 */
#include "config/config.h"
#include "service/korvelo_client.h"
#include "support/failure_of.h"
#include "support/peak_memory.h"
#include "support/scripted_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// Lets a ConfigPlace travel in a QVariant, which addColumn and QFETCH need. The macro specialises
// a Qt template, so it has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ConfigPlace)

namespace {

// A file that cannot be opened and an empty one both give an empty array. Tests that must prove a
// file is absent therefore use QFileInfo::exists or a folder listing instead.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates in place, so an existing file keeps its permission bits and a link is followed. A
// failed check here marks the test as failed but leaves just this helper; the calling test runs
// on.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An empty result means that load_config returned normally. Notes are dropped, and an exception
// that is not a runtime_error passes through to the test.
QString load_error(const QString& dir, ConfigPlace place = ConfigPlace::BesideExecutable) {
    try {
        load_config(dir, {}, place);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Follows symbolic links, so for a link this is the mode of its target. The mask drops the file
// type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644. A failed stat
// leaves the zeroed struct, and so gives 0.
mode_t mode_of(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The file form is what users edit, so its bytes are spelled out line by line.
QByteArray file_lines(std::initializer_list<const char*> lines) {
    // The last line gets its newline too, so an expected file has to end in one.
    QByteArray text;
    for (const char* line : lines)
        text += QByteArray(line) + '\n';
    return text;
}

// The text expected in both files of a fresh folder. The order of its members is also the order in
// which missing ones are appended to a user's file, so a new setting must be added here and in the
// completion tests.
const QByteArray DEFAULT_FILE = file_lines({
    "{",
    R"(    "api_base": "https://korvelo.de/api",)",
    R"(    "api_key": "",)",
    R"(    "default_folder_id": null,)",
    R"(    "convert_to_webp": true,)",
    R"(    "max_size": 800,)",
    R"(    "webp_quality": 82)",
    "}",
});

// Makes a folder refuse new files, or a file refuse to be written, for as long as it lives (a
// folder's files stay writable). Root ignores permissions, so for root the path is marked
// immutable instead, where the file system allows it.
class ReadOnly {
public:
    // The old mode is read before anything changes, since the destructor needs it. Masking with
    // 0555 clears just the write bits: 0700 becomes 0500 and 0600 becomes 0400. The constructor
    // does not report whether the lock took hold, so callers ask refuses_new_files or
    // refuses_writing and skip the test otherwise.
    explicit ReadOnly(const QString& path) : path(QFile::encodeName(path)) {
        struct stat info {};
        ::stat(this->path.constData(), &info);
        mode = info.st_mode & 07777;
        if (::geteuid() != 0) {
            ::chmod(this->path.constData(), mode & 0555);
            return;
        }
        // Remembers success, so that the destructor takes the flag away only if it was set here.
        immutable = set_immutable(true);
    }
    // Must run before the QTemporaryDir is destroyed, or the folder's contents could not be
    // removed. Declaring the guard after the folder, or in an inner block, gives that order.
    ~ReadOnly() {
        if (::geteuid() != 0)
            ::chmod(path.constData(), mode);
        else if (immutable)
            set_immutable(false);
    }
    // A copy would give the path its write access back as soon as the first of the two died.
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

    // Whether a new file really is refused in the folder.
    bool refuses_new_files() const {
        // O_EXCL ensures that the file unlinked below is one this call made. Removing it again
        // matters because tests list the folder afterwards, hidden files included.
        const QByteArray probe = path + "/.probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return true;
        ::close(fd);
        ::unlink(probe.constData());
        return false;
    }
    // Whether the file really cannot be opened for writing.
    bool refuses_writing() const {
        // Opens without O_TRUNC or O_CREAT, so asking changes neither the contents nor the folder.
        const int fd = ::open(path.constData(), O_WRONLY);
        if (fd < 0)
            return true;
        ::close(fd);
        return false;
    }

private:
    // Sets or clears the immutable flag and tells whether that worked. It fails where the file
    // system has no such flags or the process lacks the privilege.
    bool set_immutable(bool on) const {
        // Read access is enough for the flag calls, and it is the access still granted once the
        // file is immutable, when the flag has to be cleared again.
        const int fd = ::open(path.constData(), O_RDONLY);
        int flags = 0;
        bool done = false;
        // The present flags are read first and only one bit is changed, so other attributes of the
        // file survive.
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        return done;
    }

    QByteArray path;
    // The permission bits from before the change, put back by the destructor when not running as
    // root.
    mode_t mode = 0;
    // Stays false for ordinary users, whose lock is made with chmod alone.
    bool immutable = false;
};

// Goes the way of a program start: load_config reads and completes the file, then parse_config
// checks the result and builds the Config. Either may throw, and then the caller's notes stay as
// they were.
Config start_config(const QString& dir, QStringList* notes = nullptr) {
    // Filled by the callback while load_config runs. That call is an argument of parse_config, so
    // it has finished before the parsing begins.
    QStringList seen;
    Config config = parse_config(load_config(dir, [&seen](const QString& note) { seen << note; }),
                                 config_file(dir));
    // Notes on loading come before those on the values; tests that compare whole lists depend on
    // this order.
    if (notes != nullptr)
        *notes = seen + config.notes;
    return config;
}

// Unlike load_error this runs parse_config as well, so it also shows failures that only the
// checking of values brings up.
QString start_error(const QString& dir) {
    return failure_of([&] { start_config(dir); });
}

// Messages name the file they mean: "<Datei>" in an expected text stands for its path.
QString naming(QString message, const QString& file) {
    // Works on its own copy of the message. A plain replace leaves percent signs alone, while arg
    // would take a "%1" inside an expected text for a place to fill.
    return message.replace(u"<Datei>"_s, file);
}

// What a clean write leaves in the configuration's folder: no temporary file.
const QStringList FILES_AFTER_WRITING{u".config.json.lock"_s, u"config.example.json"_s,
                                      u"config.json"_s};

} // namespace

// Qt Test calls each private slot as a test, apart from those ending in _data, which supply rows
// for the slot of the same name. A failed QVERIFY or QCOMPARE returns from the slot at once, so
// clean-up belongs in destructors or ahead of the checks.
class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshDirectoryCreatesBothFilesAndAsksForTheKey() {
        QTemporaryDir dir;
        const QString config = config_file(dir.path());
        const QString example = config_example_file(dir.path());

        // The failure has to come after both files were made, since the message names them as
        // created. The example is listed first, the file to edit second.
        QCOMPARE(
            load_error(dir.path()),
            u"API-Key fehlt.\n\nIch habe die Dateien automatisch erstellt:\n%1\n%2\n\n"
            "Bitte öffne die config.json und trage deinen Korvelo API-Key bei api_key ein."_s.arg(
                example, config));
        QCOMPARE(read_file(config), DEFAULT_FILE);
        QCOMPARE(read_file(example), DEFAULT_FILE);
        // The file is meant to hold the key, so it has to be private to its owner from the moment
        // it is created.
        QCOMPARE(mode_of(config), mode_t(0600));

        // The key message stands on every start while the key is empty, files made or not.
        QVERIFY(load_error(dir.path()).startsWith(u"API-Key fehlt."_s));
    }

    void aReaderCreatesCompletesAndNarrowsNothing_data() {
        QTest::addColumn<ConfigPlace>("place");
        QTest::newRow("beside the executable") << ConfigPlace::BesideExecutable;
        QTest::newRow("per user") << ConfigPlace::PerUser;
    }
    // Follows one folder through several states with read_config_readonly, which must leave the
    // disk alone whatever it finds. The same expectations hold for both places.
    void aReaderCreatesCompletesAndNarrowsNothing() {
        QFETCH(ConfigPlace, place);
        QTemporaryDir dir;
        const QString config = config_file(dir.path());
        // Catches MissingApiKey alone. An empty result means the read went through, while any
        // other exception escapes and fails the test.
        const auto failure = [&] {
            try {
                read_config_readonly(dir.path(), place);
            } catch (const MissingApiKey& missing) {
                return QString::fromUtf8(missing.what());
            }
            return QString();
        };
        // No config.json: a missing key, and nothing made.
        const QString missing = failure();
        // Only the start and the end are checked, so the sentence between them may differ with the
        // place.
        QVERIFY2(missing.startsWith(u"API-Key fehlt.\n\n"_s), qPrintable(missing));
        QVERIFY2(missing.endsWith(u":\n"_s + config), qPrintable(missing));
        // Hidden files are listed too, so a lock file left behind would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

        // Keys missing from the file take their defaults, in memory only; a wider mode stays.
        const QByteArray incomplete =
            "{\"api_key\": \" k \", \"api_base\": \"http:\x2f/127.0.0.1:9/api\"}";
        write_file(config, incomplete);
        // Gives the file mode 0644, which load_config would narrow to 0600.
        QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
        const Config read = read_config_readonly(dir.path(), place);
        QCOMPARE(read.api_key, "k");
        QCOMPARE(read.api_base, "http://127.0.0.1:9/api");
        QVERIFY(read.default_folder_id.is_null());
        QCOMPARE(read.conversion.max_size, 800);
        // Equal bytes prove that the defaults checked above were filled in only in the returned
        // Config.
        QCOMPARE(read_file(config), incomplete);
        QCOMPARE(mode_of(config), mode_t(0644));
        QVERIFY(!QFileInfo::exists(config_example_file(dir.path())));

        write_file(config, "{\"api_key\": \"\", \"api_base\": \"https:\x2f/x/api\"}");
        QVERIFY(failure().startsWith(u"API-Key fehlt."_s));
        // What the window refuses, a reader refuses as well.
        write_file(config, "{\"api_key\": \"k\", \"api_base\": \"ftp:\x2f/x/api\"}");
        // Uses failure_of because a bad scheme is not reported as MissingApiKey, and the lambda
        // above would let it escape.
        QVERIFY(failure_of([&] {
                    read_config_readonly(dir.path(), place);
                }).startsWith(u"config.json: api_base muss mit http:// oder https:// beginnen."_s));
    }

    // A member the program does not know, here "theme", keeps its value and its place; the missing
    // ones follow after it. The returned JSON and the file must agree in content and order.
    void missingKeysAreAppendedInTableOrderAndWrittenBack() {
        QTemporaryDir dir;
        write_file(config_file(dir.path()), R"({"api_key": "abc", "theme": {"dark": [1, 2]}})");

        const Json config = load_config(dir.path());
        QCOMPARE(
            QString::fromStdString(config.dump()),
            uR"({"api_key":"abc","theme":{"dark":[1,2]},"api_base":"https://korvelo.de/api",)"
            uR"("default_folder_id":null,"convert_to_webp":true,"max_size":800,"webp_quality":82})"_s);
        // The file is written with four blanks per level and one array element per line, however
        // compact the user's own text was.
        QCOMPARE(read_file(config_file(dir.path())),
                 file_lines({
                     "{",
                     R"(    "api_key": "abc",)",
                     R"(    "theme": {)",
                     R"(        "dark": [)",
                     R"(            1,)",
                     R"(            2)",
                     R"(        ])",
                     R"(    },)",
                     R"(    "api_base": "https://korvelo.de/api",)",
                     R"(    "default_folder_id": null,)",
                     R"(    "convert_to_webp": true,)",
                     R"(    "max_size": 800,)",
                     R"(    "webp_quality": 82)",
                     "}",
                 }));
    }

    // All six members are present, so there is nothing to complete. A null counts as present, and
    // max_size 0 passes although it lies outside 1 to 16383: judging values is left to
    // conversion_settings, not to load_config.
    void completeFileIsNotRewritten() {
        QTemporaryDir dir;
        const QByteArray compact =
            R"({"api_base":"https://x/api","api_key":"k","default_folder_id":3,)"
            R"("convert_to_webp":false,"max_size":0,"webp_quality":null})";
        write_file(config_file(dir.path()), compact);
        const Json config = load_config(dir.path());
        QVERIFY(config["default_folder_id"] == 3);
        // A rewrite would have indented this one-line text, so equal bytes show that none took
        // place.
        QCOMPARE(read_file(config_file(dir.path())), compact);
    }

    void emptyApiBaseFailsAfterCompletion() {
        QTemporaryDir dir;
        write_file(config_file(dir.path()), R"({"api_base": "", "api_key": "k"})");
        QCOMPARE(load_error(dir.path()), u"config.json: api_base fehlt.\n\nBeispiel:\n"
                                         u"\"api_base\": \"https://korvelo.de/api\""_s);
        // An installed program keeps its configuration where the user has not looked: it says.
        QCOMPARE(load_error(dir.path(), ConfigPlace::PerUser),
                 u"config.json: api_base fehlt.\nDatei: %1\n\nBeispiel:\n"
                 u"\"api_base\": \"https://korvelo.de/api\""_s.arg(config_file(dir.path())));
        // Two given members and four defaults make six. They are in the file although both loads
        // failed, so completion happens before api_base is checked.
        const Json written = Json::parse(read_file(config_file(dir.path())).toStdString());
        QCOMPARE(written.size(), std::size_t(6));
        QVERIFY(written["api_base"] == "");
    }

    // load_config hands the three blanks on as they are and does not take them for a missing key.
    // Trimming belongs to the later parse_config step.
    void blankKeyIsNotEmpty() {
        QTemporaryDir dir;
        write_file(config_file(dir.path()), R"({"api_key": "   "})");
        QVERIFY(load_config(dir.path())["api_key"] == "   ");
    }

    void nonAsciiIsWrittenAsItself() {
        QTemporaryDir dir;
        write_file(config_file(dir.path()),
                   u"{\"api_key\": \"k\", \"ordner\": \"Größe\\u00e4\"}"_s.toUtf8());
        load_config(dir.path());
        const QByteArray text = read_file(config_file(dir.path()));
        QVERIFY2(text.contains(u"\"ordner\": \"Größeä\""_s.toUtf8()), text.constData());
    }

    // The example's text is not valid JSON, so the load also shows that its contents do not
    // matter. config.json lacks members, so the folder is being written to at the time.
    void existingExampleIsNeverRewritten() {
        QTemporaryDir dir;
        write_file(config_example_file(dir.path()), "not even json");
        write_file(config_file(dir.path()), R"({"api_key": "k"})");
        load_config(dir.path());
        QCOMPARE(read_file(config_example_file(dir.path())), QByteArray("not even json"));
    }

    void unreadableFilesFailWithoutWriting_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // Column 17 is the closing brace: the comma before it is character 16. In the row below,
        // the brace is character 8 of the third line; counted in bytes it would be 9, as "ä" takes
        // two bytes in UTF-8.
        QTest::newRow("malformed JSON")
            << QByteArray("{\"api_key\": \"k\",}")
            << u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\n"
               "Fehler: Zeile 1, Spalte 17: "
               "syntax error while parsing object key - unexpected '}'; expected string literal"_s;
        // The place as an editor shows it: lines from 1, columns in characters, not bytes.
        QTest::newRow("fault on a later line after umlauts")
            << QByteArray("{\n  \"name\": \"Größe\",\n  \"ä\": }\n}")
            << u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\n"
               "Fehler: Zeile 3, Spalte 8: "
               "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"_s;
        QTest::newRow("empty file")
            << QByteArray()
            << u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\n"
               "Fehler: Zeile 1, Spalte 1: "
               "syntax error while parsing value - unexpected end of input; expected '[', '{', "
               "or a literal"_s;
        // The byte e4 opens a three-byte sequence in UTF-8, and the quote after it cannot continue
        // one. This gets its own message instead of a syntax error with a place.
        QTest::newRow("not UTF-8") << QByteArray("{\"api_key\": \"\xe4\"}")
                                   << u"config.json ist kein gültiger UTF-8-Text.\nDatei: %1"_s;
        // This is valid JSON, so the refusal has to come from a check after parsing.
        QTest::newRow("array at top")
            << QByteArray("[1, 2]") << u"config.json muss ein JSON-Objekt enthalten.\nDatei: %1"_s;
    }

    void unreadableFilesFailWithoutWriting() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        write_file(path, content);
        QCOMPARE(load_error(dir.path()), message.arg(path));
        // A file that cannot be understood may still hold the user's key, so it must be neither
        // completed nor replaced by the defaults.
        QCOMPARE(read_file(path), content);
    }

    // Write access for the group is accepted, for others it is not. The sticky bit changes
    // nothing: it limits who may delete or rename entries, yet anyone can still create files in a
    // folder of mode 01777.
    void aFolderOthersMayWriteIsRefused_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("through_link");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the user's own") << 0700 << false << false;
        QTest::newRow("the user's group may write") << 0770 << false << false;
        QTest::newRow("others may write") << 0777 << false << true;
        QTest::newRow("sticky, as the temporary folder") << 01777 << false << true;
        QTest::newRow("reached through a link") << 01777 << true << true;
    }

    void aFolderOthersMayWriteIsRefused() {
        QFETCH(int, mode);
        QFETCH(bool, through_link);
        QFETCH(bool, refused);
        QTemporaryDir root;
        const QString target = root.filePath(u"ziel"_s);
        QVERIFY(QDir().mkdir(target));
        // The mode is set by chmod in a step of its own, because the umask would take bits away
        // from one given at creation.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
        QString dir = target;
        if (through_link) {
            // The link lies in the private root folder while its target is open to others, so
            // looking at the link's surroundings alone would miss the problem.
            dir = root.filePath(u"korvelo_gui"_s);
            QVERIFY(QFile::link(target, dir));
        }
        const QString message = load_error(dir);
        // An accepted folder is empty at this point, so its load gets as far as the missing key.
        // That message proves that the folder check was passed.
        if (!refused) {
            QVERIFY2(message.startsWith(u"API-Key fehlt."_s), qPrintable(message));
            return;
        }
        // Only the first line is compared. It names the real folder even when the path given was a
        // link, since that is the one whose mode has to change.
        QCOMPARE(message.section(u'\n', 0, 0),
                 u"Der Ordner der config.json ist nicht nur für dich beschreibbar: "_s + target);
        // Nothing was made there.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void otherThanARegularFileFailsAtOnce_data() {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("FIFO") << true;
        QTest::newRow("directory") << false;
    }

    // A FIFO would block the read for ever, with nobody to write to it.
    void otherThanARegularFileFailsAtOnce() {
        QFETCH(bool, fifo);
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        if (fifo)
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QDir(dir.path()).mkdir(u"config.json"_s));
        // Merely opening a FIFO for reading waits until a writer opens it. The kind of file must
        // therefore be found out without a blocking open, or this test would hang instead of
        // failing.
        QCOMPARE(load_error(dir.path()),
                 u"config.json ist keine gewöhnliche Datei.\nDatei: %1"_s.arg(path));
    }

    // Starts from mode 0644 with members missing, so the file is rewritten and must come out as
    // 0600. The listing shows that the lock file stays and no temporary file does.
    void rewriteKeepsOwnerOnlyPermissions() {
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        write_file(path, R"({"api_key": "k"})");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
        load_config(dir.path());
        QCOMPARE(mode_of(path), mode_t(0600));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), FILES_AFTER_WRITING);
    }

    void failedCompletionKeepsTheOldFileAndStarts() {
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        const QByteArray old = R"({"api_key": "keep me"})";
        write_file(path, old);
        // With the example already there, config.json is the only file to be written under the
        // limit, and so exactly one note is expected.
        write_file(config_example_file(dir.path()), "{}");

        // A file size limit makes the completed file fail half-way, as a full disk would,
        // and works for root too, which ignores directory permissions.
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit holds for the whole process, so it is put back before the first check, as a
        // failing check returns early. With SIGXFSZ ignored, a write past the limit fails with an
        // error instead of ending the process.
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Only the soft limit is lowered. The hard one stays, so raising the soft limit again
        // needs no privilege.
        rlimit tiny = saved;
        // The old text alone has 22 bytes, so a completed file cannot fit into 16.
        tiny.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        QStringList notes;
        const Config config = start_config(dir.path(), &notes);
        ::setrlimit(RLIMIT_FSIZE, &saved);

        // The start goes on with the defaults, and says why the file was left as it was.
        QCOMPARE(config.api_key, std::string("keep me"));
        QCOMPARE(notes,
                 QStringList{u"Hinweis: Fehlende Einträge wurden nicht in config.json geschrieben, "
                             u"es gelten ihre Vorgaben: Datei konnte nicht geschrieben werden: %1 "
                             u"Fehler: File too large"_s.arg(path)});
        // The new text broke off half-way and the old one is whole, so it must not have been
        // written over the old file directly.
        QCOMPARE(read_file(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), FILES_AFTER_WRITING);
    }

    void conversionSettingsFallBackWithOneNoteEach_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<int>("max_size");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("defaults") << uR"({"max_size":800,"webp_quality":82})"_s << 800 << 82
                                  << QStringList{};
        // This row and the next take the four limits crosswise, 1 with 100 and 16383 with 0, and
        // show that the limits themselves are allowed.
        QTest::newRow("own values in range")
            << uR"({"max_size":1,"webp_quality":100})"_s << 1 << 100 << QStringList{};
        QTest::newRow("upper bounds")
            << uR"({"max_size":16383,"webp_quality":0})"_s << 16383 << 0 << QStringList{};
        // 16384 is one above the limit. The bad value is not clamped to 16383 but replaced by the
        // default 800, and a text value is quoted in the note without its quotation marks.
        QTest::newRow("out of range and wrong type")
            << uR"({"max_size":16384,"webp_quality":"hoch"})"_s << 800 << 82
            << QStringList{
                   u"Hinweis: max_size in <Datei> ist ungültig (16384); verwendet wird 800 (erlaubt 1 bis 16383)."_s,
                   u"Hinweis: webp_quality in <Datei> ist ungültig (hoch); verwendet wird 82 (erlaubt 0 bis 100)."_s};
        // A fraction is refused and not rounded, even within the range. A null appears in the note
        // as "None".
        QTest::newRow("fraction and null")
            << uR"({"max_size":640.5,"webp_quality":null})"_s << 800 << 82
            << QStringList{
                   u"Hinweis: max_size in <Datei> ist ungültig (640.5); verwendet wird 800 (erlaubt 1 bis 16383)."_s,
                   u"Hinweis: webp_quality in <Datei> ist ungültig (None); verwendet wird 82 (erlaubt 0 bis 100)."_s};
        // If the note were filled by one arg call after another, a later call would replace the
        // "%1" that came in with the value. The text must reach the note unchanged.
        QTest::newRow("a value that looks like a place in the sentence")
            << uR"({"max_size":"%4 %1","webp_quality":82})"_s << 800 << 82
            << QStringList{
                   u"Hinweis: max_size in <Datei> ist ungültig (%4 %1); verwendet wird 800 (erlaubt 1 bis 16383)."_s};
    }

    void conversionSettingsFallBackWithOneNoteEach() {
        QFETCH(QString, config);
        QFETCH(int, max_size);
        QFETCH(int, quality);
        QFETCH(QStringList, notes);
        // The path appears only in the notes. The JSON is passed in directly, so no such file has
        // to exist.
        const QString file = u"/home/anna/.config/korvelo_gui/config.json"_s;
        QStringList seen;
        const ConversionSettings settings = conversion_settings(
            Json::parse(config.toStdString()), file, [&](const QString& note) { seen << note; });
        QCOMPARE(settings.max_size, max_size);
        QCOMPARE(settings.quality, quality);
        for (QString& note : notes)
            note = naming(note, file);
        // Compares the order as well: the note on max_size comes before the one on webp_quality.
        QCOMPARE(seen, notes);
    }

    void refusedValuesStopTheStartAndSendNothing_data() {
        QTest::addColumn<QString>("base"); // %1: the scripted server's address
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        // The arg calls in the rows put the member's name in for %1. "<Datei>" stays until the
        // test knows its temporary path and calls naming.
        const QString control = u"config.json: %1 enthält ein Steuerzeichen (etwa einen "
                                u"Zeilenumbruch). Bitte in der config.json entfernen.\n"
                                u"Datei: <Datei>"_s;
        const QString scheme =
            u"config.json: api_base muss mit http:// oder https:// beginnen.\nDatei: <Datei>\n\n"
            u"Beispiel:\n\"api_base\": \"https://korvelo.de/api\""_s;
        QTest::newRow("header injected through the key")
            << u"%1"_s << u"k\r\nX-Injected: yes"_s << control.arg(u"api_key"_s);
        QTest::newRow("line feed alone in the key")
            << u"%1"_s << u"k\nX-Injected: yes"_s << control.arg(u"api_key"_s);
        // The literal carries its length, so the NUL does not end the string, and the "x" behind
        // it reaches the file.
        QTest::newRow("NUL in the key") << u"%1"_s << u"k\u0000x"_s << control.arg(u"api_key"_s);
        QTest::newRow("DEL in the key") << u"%1"_s << u"k\u007fx"_s << control.arg(u"api_key"_s);
        // Text follows the line feed, so trimming blanks from the ends cannot make this value
        // acceptable.
        QTest::newRow("line feed in the base")
            << u"%1\nX-Injected: yes"_s << u"k"_s << control.arg(u"api_base"_s);
        QTest::newRow("base without scheme") << u"127.0.0.1:%2/api"_s << u"k"_s << scheme;
        QTest::newRow("base of another scheme") << u"ftp://127.0.0.1:%2/api"_s << u"k"_s << scheme;
        QTest::newRow("scheme not at the start")
            << u"x http://127.0.0.1:%2/api"_s << u"k"_s << scheme;
        const QString endpoints =
            u"config.json: api_base darf weder \"?\" noch \"#\" enthalten, denn die Endpunkte "
            u"werden an die Adresse angehängt.\nDatei: <Datei>\n\nBeispiel:\n\"api_base\": "
            u"\"https://korvelo.de/api\""_s;
        QTest::newRow("base with a query") << u"%1?token=abc"_s << u"k"_s << endpoints;
        // A bare question mark is refused as well, since an endpoint appended after it would
        // become part of the query.
        QTest::newRow("base with an empty query") << u"%1?"_s << u"k"_s << endpoints;
        QTest::newRow("base with a fragment") << u"%1#teil"_s << u"k"_s << endpoints;
    }

    void refusedValuesStopTheStartAndSendNothing() {
        QFETCH(QString, base);
        QFETCH(QString, key);
        QFETCH(QString, message);
        // Started before the file is written, because the base needs its address or port.
        ScriptedServer server;
        QTemporaryDir dir;
        // arg fills the lowest marker it finds, so the port goes into %2 where there is no %1.
        const QString api_base = base.contains(u"%1"_s)
                                     ? base.arg(QString::fromStdString(server.api_base()))
                                     : base.arg(server.port());
        save_json_file(config_file(dir.path()),
                       {{"api_base", api_base.toStdString()}, {"api_key", key.toStdString()}});
        // The request is part of the tried code on purpose. Had the start let the value through,
        // account() would contact the server, and the count below would show it.
        const QString failure = failure_of([&] {
            const Config config = start_config(dir.path());
            KorveloClient(config.api_base, config.api_key).account();
        });
        QCOMPARE(failure, naming(message, config_file(dir.path())));
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    void acceptedValuesAreTrimmedAndWarnedAbout_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("used_base");
        QTest::addColumn<QString>("used_key");
        QTest::addColumn<QStringList>("notes");
        // The %1 is filled with the host alone, without scheme, port or path.
        const QString warning = u"Warnung: api_base in <Datei> beginnt mit http://, der API-Key "
                                u"geht unverschlüsselt an %1."_s;
        QTest::newRow("https") << u"https://korvelo.de/api"_s << u"https://korvelo.de/api"_s
                               << u"k"_s << QStringList{};
        // Only blanks, tabs and line breaks at the ends are removed. The slash after "api" stays.
        QTest::newRow("blanks around the base")
            << u" \t https://korvelo.de/api/ \n"_s << u"https://korvelo.de/api/"_s << u"k"_s
            << QStringList{};
        // The scheme is recognised whatever its case, but the base is used as the user spelled it.
        QTest::newRow("scheme in capitals")
            << u"HTTPS://korvelo.de/api"_s << u"HTTPS://korvelo.de/api"_s << u"k"_s
            << QStringList{};
        QTest::newRow("plain http to another machine")
            << u"http://korvelo.de/api"_s << u"http://korvelo.de/api"_s << u"k"_s
            << QStringList{warning.arg(u"korvelo.de"_s)};
        // The loopback exception must look at the whole host. A test for the prefix "127." would
        // take this name for the local machine and leave the warning out.
        QTest::newRow("plain http to an address that only starts like 127")
            << u"http://127.example.org/api"_s << u"http://127.example.org/api"_s << u"k"_s
            << QStringList{warning.arg(u"127.example.org"_s)};
        // A private address gets the warning too, because the key still crosses the network. The
        // port 8080 is missing from the host named in the note.
        QTest::newRow("plain http to a private address")
            << u"http://192.168.1.5:8080/api"_s << u"http://192.168.1.5:8080/api"_s << u"k"_s
            << QStringList{warning.arg(u"192.168.1.5"_s)};
        QTest::newRow("plain http to 127.0.0.1")
            << u"http://127.0.0.1:8080/api"_s << u"http://127.0.0.1:8080/api"_s << u"k"_s
            << QStringList{};
        QTest::newRow("plain http within 127/8")
            << u"http://127.8.9.10/api"_s << u"http://127.8.9.10/api"_s << u"k"_s << QStringList{};
        QTest::newRow("plain http to localhost")
            << u"http://LocalHost:8080/api"_s << u"http://LocalHost:8080/api"_s << u"k"_s
            << QStringList{};
        // The colons inside the brackets belong to the address, so the host cannot be found by
        // cutting at the first colon.
        QTest::newRow("plain http to ::1")
            << u"http://[::1]:8080/api"_s << u"http://[::1]:8080/api"_s << u"k"_s << QStringList{};
    }

    void acceptedValuesAreTrimmedAndWarnedAbout() {
        QFETCH(QString, base);
        QFETCH(QString, used_base);
        QFETCH(QString, used_key);
        QFETCH(QStringList, notes);
        QTemporaryDir dir;
        // Each row stores the same padded key, so trimming it is checked along with every base.
        // The file lacks four members; completing it adds no note, which leaves just the warnings
        // in the list.
        save_json_file(config_file(dir.path()),
                       {{"api_base", base.toStdString()}, {"api_key", " \t k \n"}});
        QStringList seen;
        const Config config = start_config(dir.path(), &seen);
        QCOMPARE(QString::fromStdString(config.api_base), used_base);
        QCOMPARE(QString::fromStdString(config.api_key), used_key);
        for (QString& note : notes)
            note = naming(note, config_file(dir.path()));
        QCOMPARE(seen, notes);
    }

    // The result is the old mode masked with 0600: 0644 and 0700 both give 0600. Bits are taken
    // away but not added, so 0400 stays 0400.
    void widerModeIsNarrowedAtEveryStart_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("narrowed");
        QTest::newRow("0644") << 0644 << 0600;
        QTest::newRow("0666") << 0666 << 0600;
        QTest::newRow("0640") << 0640 << 0600;
        QTest::newRow("0700") << 0700 << 0600;
        QTest::newRow("0600 stays") << 0600 << 0600;
        QTest::newRow("0400 stays") << 0400 << 0400;
    }

    void widerModeIsNarrowedAtEveryStart() {
        QFETCH(int, mode);
        QFETCH(int, narrowed);
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        // All members are present, so nothing is rewritten and the narrowing has to be done on the
        // existing file.
        const QByteArray complete = R"({"api_base":"https://x/api","api_key":"k",)"
                                    R"("default_folder_id":null,"convert_to_webp":true,)"
                                    R"("max_size":800,"webp_quality":82})";
        write_file(path, complete);
        // The second round widens the mode again and shows that narrowing is not tied to a first
        // start.
        for (int start = 0; start < 2; ++start) {
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
            start_config(dir.path());
            QCOMPARE(mode_of(path), mode_t(narrowed));
            QCOMPARE(read_file(path), complete);
        }
    }

    // The user made config.json read-only: it stays as it is, even where the folder would let a
    // new file take its place; the missing members hold with their defaults.
    void aReadOnlyConfigIsNeverReplaced() {
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        const QByteArray incomplete = R"({"api_base":"https://x/api","api_key":"k"})";
        write_file(path, incomplete);
        // Only the mode bits are set here, without the ReadOnly guard. Root could still write such
        // a file, so for root as well the refusal has to come from looking at the mode.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0400), 0);
        QStringList notes;
        const Config config = start_config(dir.path(), &notes);
        QCOMPARE(config.api_key, std::string("k"));
        QCOMPARE(read_file(path), incomplete);
        QCOMPARE(mode_of(path), mode_t(0400));
        // Looks for the phrase in all notes joined together, so neither their number nor their
        // order is fixed here.
        QVERIFY2(notes.join(u'\n').contains(u"config.json ist schreibgeschützt"_s),
                 qPrintable(notes.join(u'\n')));
        // A direct save has no defaults to fall back on, so it throws where the start above only
        // left a note.
        const QString failure = failure_of([&] { save_json_file(path, DEFAULT_CONFIG); });
        QCOMPARE(failure,
                 u"config.json ist schreibgeschützt und wurde nicht geändert.\nDatei: "_s + path);
        QCOMPARE(read_file(path), incomplete);
    }

    void symbolicLinkIsFollowedAndItsTargetCompleted() {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(u"korvelo.json"_s);
        write_file(target, R"({"api_key": "k"})");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
        const QString link = config_file(dir.path());
        QVERIFY(QFile::link(target, link));

        QCOMPARE(start_config(dir.path()).api_key, std::string("k"));

        // Renaming a new file over the path would have replaced the link itself and left the
        // target incomplete. The write must go to the place the link points to.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        const Json written = Json::parse(read_file(target).toStdString());
        // One given member and five defaults.
        QCOMPARE(written.size(), std::size_t(6));
        QVERIFY(written["api_key"] == "k");
        QCOMPARE(mode_of(target), mode_t(0600));
    }

    void danglingLinkGetsItsTargetCreated() {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(u"neu.json"_s);
        // The target does not exist yet, so a check that follows the link finds nothing, although
        // the name in the folder is taken.
        QVERIFY(QFile::link(target, config_file(dir.path())));
        QVERIFY(start_error(dir.path()).startsWith(u"API-Key fehlt."_s));
        // The default file is created behind the link, in another folder, and the link itself
        // survives.
        QVERIFY(QFileInfo(config_file(dir.path())).isSymLink());
        QCOMPARE(read_file(target), DEFAULT_FILE);
        QCOMPARE(mode_of(target), mode_t(0600));
    }

    // A writable file in a folder that takes no new ones: no temporary file can be made beside it
    // and renamed, so the completed text has to go into the existing file.
    void readOnlyFolderRewritesTheFileInPlace() {
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        const QByteArray incomplete = R"({"api_key": "k", "eigenes": [1]})";
        write_file(path, incomplete);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        QStringList notes;
        {
            // The inner block ends the lock before the results are checked. QSKIP returns from the
            // test, and the destructor still restores the folder on that way out.
            const ReadOnly read_only(dir.path());
            if (!read_only.refuses_new_files())
                QSKIP("this file system cannot make a folder refuse new files");
            QCOMPARE(start_config(dir.path(), &notes).api_key, std::string("k"));
        }
        QCOMPARE(read_file(path), file_lines({
                                      "{",
                                      R"(    "api_key": "k",)",
                                      R"(    "eigenes": [)",
                                      R"(        1)",
                                      R"(    ],)",
                                      R"(    "api_base": "https://korvelo.de/api",)",
                                      R"(    "default_folder_id": null,)",
                                      R"(    "convert_to_webp": true,)",
                                      R"(    "max_size": 800,)",
                                      R"(    "webp_quality": 82)",
                                      "}",
                                  }));
        // Changing a file's mode needs ownership of the file, not write access to its folder, so
        // narrowing works here as well.
        QCOMPARE(mode_of(path), mode_t(0600));
        // The template could not be made: one line for the log, and the start went on.
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.first().startsWith(u"Hinweis: config.example.json wurde nicht angelegt: "_s),
                 qPrintable(notes.first()));
        QVERIFY(!notes.first().contains(u'\n'));
        QVERIFY(!QFileInfo::exists(config_example_file(dir.path())));
        // config.json is the only entry, so completion also has to manage where no lock file can
        // be created.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void readOnlyConfigWithoutOptionalKeysStartsWithTheDefaults() {
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        const QByteArray incomplete = R"({"api_base": "https://k.example/api", "api_key": "k"})";
        write_file(path, incomplete);
        // The mode is already 0600, so no narrowing is needed once the file is locked, and no note
        // can come from it.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        // The example exists beforehand, which leaves the failed completion as the only cause for
        // a note.
        write_file(config_example_file(dir.path()), "{}\n");
        QStringList notes;
        // Declared outside the block so that the result outlives both guards.
        Config config;
        {
            // The folder is locked first and the file second; they are released in reverse order.
            // Both ways of writing are closed then: a replacement beside the file and a rewrite in
            // place.
            const ReadOnly folder(dir.path());
            const ReadOnly file(path);
            if (!folder.refuses_new_files() || !file.refuses_writing())
                QSKIP("this file system cannot make a file refuse writing");
            config = start_config(dir.path(), &notes);
        }
        QCOMPARE(config.api_base, std::string("https://k.example/api"));
        QVERIFY(config.default_folder_id.is_null());
        QCOMPARE(config.conversion.max_size, 800);
        QCOMPARE(config.conversion.quality, 82);
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.first().startsWith(u"Hinweis: Fehlende Einträge wurden nicht in config.json "
                                          u"geschrieben, es gelten ihre Vorgaben: "_s),
                 qPrintable(notes.first()));
        QVERIFY(!notes.first().contains(u'\n'));
        QCOMPARE(read_file(path), incomplete);
    }

    void readOnlyFolderWithoutConfigStillFails() {
        QTemporaryDir dir;
        // With neither a file to read nor a way to create one, there are no user values to go on
        // with, so this is an error and not a note. Only the start of the message is compared, as
        // the system's reason may differ.
        const ReadOnly read_only(dir.path());
        if (!read_only.refuses_new_files())
            QSKIP("this file system cannot make a folder refuse new files");
        QVERIFY(start_error(dir.path())
                    .startsWith(u"Datei konnte nicht geschrieben werden: "_s +
                                config_file(dir.path())));
    }

    void hostileFilesFailNamingTheFileWithinMemory_data() {
        QTest::addColumn<QByteArray>("content");
        // 0 means that the content column is used as it is.
        QTest::addColumn<qint64>("sparse_size"); // a file of this many zero bytes instead
        QTest::addColumn<QString>("message");    // %1: the file's path
        // The largest double is about 1.8e308, so 1e400 has no finite value.
        QTest::newRow("number beyond a double")
            << QByteArray(R"({"api_key": "k", "max_size": 1e400})") << qint64(0)
            << u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\nFehler: "
               u"Der JSON-Text enthält eine Zahl außerhalb des darstellbaren Bereichs."_s;
        // The plus binds tighter than the stream operator, so the whole text goes into the first
        // column. A parser that calls itself once per level could exhaust the stack here, so the
        // limit of 64 has to act during parsing.
        QTest::newRow("nested 100000 deep")
            << R"({"api_key": "k", "x": )" + QByteArray(100'000, '[') + QByteArray(100'000, ']') +
                   "}"
            << qint64(0)
            << u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\nFehler: "
               u"Der JSON-Text ist zu tief verschachtelt (mehr als 64 Ebenen)."_s;
        // 1 << 30 bytes are 1024 MiB, a thousand times and more above the limit of 1024 KiB.
        QTest::newRow("a gigabyte of zeros")
            << QByteArray() << (qint64(1) << 30)
            << u"config.json ist zu groß (mehr als 1024 KiB).\nDatei: %1"_s;
    }

    void hostileFilesFailNamingTheFileWithinMemory() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, sparse_size);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        write_file(path, content);
        // Growing the file leaves a hole that reads as zeros, so the gigabyte takes hardly any
        // disk space where sparse files are supported.
        if (sparse_size > 0)
            QVERIFY(QFile::resize(path, sparse_size));
        // Measuring starts after the test's own data has been built, so the growth read below
        // belongs to the start alone.
        PeakMemory memory;
        QVERIFY(memory.restart());
        QCOMPARE(start_error(dir.path()), message.arg(path));
        // Reading the large file whole would add about 1024 MiB, far beyond 16. The factor leaves
        // room for builds with sanitizers, which need more memory.
        QVERIFY2(memory.growth_mib() < 16 * SANITIZER_MEMORY_FACTOR,
                 qPrintable(QString::number(memory.growth_mib())));
        // Compares sizes only, so the large file does not have to be read back into memory.
        QCOMPARE(QFileInfo(path).size(), sparse_size > 0 ? sparse_size : content.size());
    }

    // Calls config_text directly on a parsed object. The number 5 is refused and not turned into
    // the text "5"; the path serves only the message, so no file is needed.
    void configTextMustBeAString() {
        const Json config = Json::parse(R"({"api_base": 5, "api_key": "k"})");
        const QString file = u"/opt/korvelo/config.json"_s;
        QCOMPARE(config_text(config, "api_key", file), std::string("k"));
        QCOMPARE(failure_of([&] { config_text(config, "api_base", file); }),
                 u"config.json: api_base muss ein Text sein.\nDatei: /opt/korvelo/config.json"_s);
    }
};

// Supplies main with a QCoreApplication, so the tests run without a display. The class with
// Q_OBJECT is defined in this source file, which is why the generated moc code is included after
// it.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
