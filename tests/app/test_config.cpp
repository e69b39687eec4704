/*
 * Checks how the configuration is loaded, completed, written back and refused, mostly through real
 * files in a temporary directory made anew for each run. The helpers put bytes on disk, run
 * load_config and turn its exception into text, so that a test can compare both the message and
 * what the directory holds afterwards. Expected files are compared byte for byte, since order of
 * keys, indentation and line ends are part of the result. Reading the conversion settings and
 * single text values is checked on JSON parsed in memory. The tests can run in any order, as the
 * one that changes a process-wide limit puts it back before it checks anything.
 */
#include "app/config.h"
#include "support/failure_of.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A file that cannot be opened reads as empty, so a match with non-empty bytes also proves that
// the file exists.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the checking macros leave the function with a plain return. A failure here
// marks the test as failed, yet the calling test carries on.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An empty string stands for a load that succeeded. Exceptions other than std::runtime_error pass
// through and fail the test.
QString load_error(const QString& dir) {
    try {
        load_config(dir);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. Where stat fails,
// the zeroed struct gives mode 0, which cannot pass for 0600.
mode_t mode_of(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The file form is what users edit, so its bytes are spelled out line by line.
QByteArray file_lines(std::initializer_list<const char*> lines) {
    // The last line gets its newline as well, so an expected file ends in one.
    QByteArray text;
    for (const char* line : lines)
        text += QByteArray(line) + '\n';
    return text;
}

// Expected for both the config and the example of a fresh directory. Its order of keys is also the
// order in which missing ones are appended to an existing file.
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

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The load fails although it has just created both files, because the default key is empty.
    // The message names the example first and the config second.
    void freshDirectoryCreatesBothFilesAndAsksForTheKey() {
        QTemporaryDir dir;
        const QString config = config_file(dir.path());
        const QString example = config_example_file(dir.path());

        QCOMPARE(
            load_error(dir.path()),
            u"API-Key fehlt.\n\nIch habe die Dateien automatisch erstellt:\n%1\n%2\n\n"
            "Bitte öffne die config.json und trage deinen Korvelo API-Key bei api_key ein."_s.arg(
                example, config));
        QCOMPARE(read_file(config), DEFAULT_FILE);
        QCOMPARE(read_file(example), DEFAULT_FILE);
        // Owner-only, as this is the file that will hold the key.
        QCOMPARE(mode_of(config), mode_t(0600));

        // The key message stands on every start while the key is empty, files made or not.
        QVERIFY(load_error(dir.path()).startsWith(u"API-Key fehlt."_s));
    }

    // Present keys stay where they are, the unknown "theme" included, and the five missing ones
    // follow. The dump shows the order in memory, the file the same order on disk.
    void missingKeysAreAppendedInTableOrderAndWrittenBack() {
        QTemporaryDir dir;
        write_file(config_file(dir.path()), R"({"api_key": "abc", "theme": {"dark": [1, 2]}})");

        const Json config = load_config(dir.path());
        QCOMPARE(
            QString::fromStdString(config.dump()),
            uR"({"api_key":"abc","theme":{"dark":[1,2]},"api_base":"https://korvelo.de/api",)"
            uR"("default_folder_id":null,"convert_to_webp":true,"max_size":800,"webp_quality":82})"_s);
        // The four-space indentation also spreads nested arrays over lines, one element each,
        // whatever the layout was before.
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

    // Compact JSON makes a rewrite visible, since writing would indent it. The null and the 0
    // count as present: loading fills in missing keys only and does not judge these values.
    void completeFileIsNotRewritten() {
        QTemporaryDir dir;
        const QByteArray compact =
            R"({"api_base":"https://x/api","api_key":"k","default_folder_id":3,)"
            R"("convert_to_webp":false,"max_size":0,"webp_quality":null})";
        write_file(config_file(dir.path()), compact);
        const Json config = load_config(dir.path());
        QVERIFY(config["default_folder_id"] == 3);
        QCOMPARE(read_file(config_file(dir.path())), compact);
    }

    // Completion comes before the check, so the file is written even though the load fails: two
    // keys given and four added make six. The empty api_base is kept and not replaced by the
    // default.
    void emptyApiBaseFailsAfterCompletion() {
        QTemporaryDir dir;
        write_file(config_file(dir.path()), R"({"api_base": "", "api_key": "k"})");
        QCOMPARE(
            load_error(dir.path()),
            u"config.json: api_base fehlt.\n\nBeispiel:\n\"api_base\": \"https://korvelo.de/api\""_s);
        const Json written = Json::parse(read_file(config_file(dir.path())).toStdString());
        QCOMPARE(written.size(), std::size_t(6));
        QVERIFY(written["api_base"] == "");
    }

    // The key is tested for emptiness without trimming, so three spaces pass and come back
    // unchanged.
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

    // The content is invalid JSON on purpose: the load succeeds all the same, so the example is
    // not parsed either.
    void existingExampleIsNeverRewritten() {
        QTemporaryDir dir;
        write_file(config_example_file(dir.path()), "not even json");
        write_file(config_file(dir.path()), R"({"api_key": "k"})");
        load_config(dir.path());
        QCOMPARE(read_file(config_example_file(dir.path())), QByteArray("not even json"));
    }

    // The %1 in each message is filled with the config's path by the test, as the directory is
    // known only then.
    void unreadableFilesFailWithoutWriting_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // The comma is character 16 and the brace after it character 17, the column that the
        // parser reports.
        QTest::newRow("malformed JSON")
            << QByteArray("{\"api_key\": \"k\",}")
            << u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\n"
               "Fehler: [json.exception.parse_error.101] parse error at line 1, column 17: "
               "syntax error while parsing object key - unexpected '}'; expected string literal"_s;
        QTest::newRow("empty file")
            << QByteArray()
            << u"config.json konnte nicht gelesen werden. Bitte JSON prüfen.\nDatei: %1\n"
               "Fehler: [json.exception.parse_error.101] parse error at line 1, column 1: "
               "syntax error while parsing value - unexpected end of input; expected '[', '{', "
               "or a literal"_s;
        // In UTF-8 the byte E4 opens a sequence of three, but a quote follows it, so the text is
        // rejected with a message of its own instead of a parse error.
        QTest::newRow("not UTF-8") << QByteArray("{\"api_key\": \"\xe4\"}")
                                   << u"config.json ist kein gültiger UTF-8-Text.\nDatei: %1"_s;
        // Valid JSON that parses, refused only because the top level is no object.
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
        // A file the user has to repair must keep its exact bytes and not be replaced by defaults.
        QCOMPARE(read_file(path), content);
    }

    void rewriteKeepsOwnerOnlyPermissions() {
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        write_file(path, R"({"api_key": "k"})");
        // Widens the mode to 0644, so that the 0600 found afterwards must come from the rewrite.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
        load_config(dir.path());
        QCOMPARE(mode_of(path), mode_t(0600));
        // Just the config and the example: a temporary file left by the rewrite, hidden or not,
        // would make it three.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void failedWriteKeepsTheOldFile() {
        QTemporaryDir dir;
        const QString path = config_file(dir.path());
        const QByteArray old = R"({"api_key": "keep me"})";
        write_file(path, old);
        // With the example in place, the config is the file whose write fails, and the message is
        // expected to name its path.
        write_file(config_example_file(dir.path()), "{}");

        // A file size limit makes the completed file fail half-way, as a full disk would,
        // and works for root too, which ignores directory permissions.
        ::signal(SIGXFSZ, SIG_IGN);
        // Ignoring SIGXFSZ turns an oversized write into the error EFBIG, "File too large"; by
        // default the signal would end the test process.
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit tiny = saved;
        // Only the soft limit is lowered, so that it can be raised again without privileges. The
        // completed file is longer than 16 bytes, while the old one, already on disk, is not
        // affected.
        tiny.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        // The limit is lifted before the checks below, because a failing QCOMPARE returns at once
        // and would leave it on for later tests.
        const QString error = load_error(dir.path());
        ::setrlimit(RLIMIT_FSIZE, &saved);

        QCOMPARE(error,
                 u"Datei konnte nicht geschrieben werden: %1\nFehler: File too large"_s.arg(path));
        QCOMPARE(read_file(path), old);
        // No half-written file may remain beside the two.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void conversionSettingsFallBackWithOneNoteEach_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<int>("max_size");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("defaults") << uR"({"max_size":800,"webp_quality":82})"_s << 800 << 82
                                  << QStringList{};
        QTest::newRow("own values in range")
            << uR"({"max_size":1,"webp_quality":100})"_s << 1 << 100 << QStringList{};
        // The highest max_size, 16383, together with the lowest quality, 0; the row before pairs
        // the lowest size with the highest quality.
        QTest::newRow("upper bounds")
            << uR"({"max_size":16383,"webp_quality":0})"_s << 16383 << 0 << QStringList{};
        // 16384 is one past the limit. The text value appears in its note without quotes.
        QTest::newRow("out of range and wrong type")
            << uR"({"max_size":16384,"webp_quality":"hoch"})"_s << 800 << 82
            << QStringList{
                   u"Hinweis: max_size in config.json ist ungültig (16384); verwendet wird 800 (erlaubt 1 bis 16383)."_s,
                   u"Hinweis: webp_quality in config.json ist ungültig (hoch); verwendet wird 82 (erlaubt 0 bis 100)."_s};
        // A fraction is refused, not rounded, even though 640.5 lies within the range. A null,
        // which load_config leaves in the file, falls back here and is shown as None.
        QTest::newRow("fraction and null")
            << uR"({"max_size":640.5,"webp_quality":null})"_s << 800 << 82
            << QStringList{
                   u"Hinweis: max_size in config.json ist ungültig (640.5); verwendet wird 800 (erlaubt 1 bis 16383)."_s,
                   u"Hinweis: webp_quality in config.json ist ungültig (None); verwendet wird 82 (erlaubt 0 bis 100)."_s};
    }

    void conversionSettingsFallBackWithOneNoteEach() {
        QFETCH(QString, config);
        QFETCH(int, max_size);
        QFETCH(int, quality);
        QFETCH(QStringList, notes);
        QStringList seen;
        // The callback collects the notes in the order they are given, so the comparison covers
        // their number and order as well as their text.
        const ConversionSettings settings = conversion_settings(
            Json::parse(config.toStdString()), [&](const QString& note) { seen << note; });
        QCOMPARE(settings.max_size, max_size);
        QCOMPARE(settings.quality, quality);
        QCOMPARE(seen, notes);
    }

    // Only the key asked for is checked: api_key can be read although api_base beside it has the
    // wrong type.
    void configTextMustBeAString() {
        const Json config = Json::parse(R"({"api_base": 5, "api_key": "k"})");
        QCOMPARE(config_text(config, "api_key"), std::string("k"));
        try {
            config_text(config, "api_base");
            // QFAIL returns from the test and throws nothing, so the handler below does not catch
            // it.
            QFAIL("a number was taken as api_base");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     u"config.json: api_base muss ein Text sein."_s);
        }
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
