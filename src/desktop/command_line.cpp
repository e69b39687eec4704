/*
 * Turns the program's arguments into one CommandLine and words the texts for help, version, a
 * refused call and an unreachable display; it opens no file and prints nothing itself.
 * parse_command_line() walks the arguments once from left to right and gives up at the first one
 * it cannot accept. What hinges on the whole line, such as the meaning of "-" or whether --folder
 * goes with an upload, waits for settle_upload(), which runs last. Both store a refusal as a bare
 * sentence in the CommandLine, and refusal_text() makes the full message of such a sentence.
 */
#include "command_line.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <iterator>

using namespace Qt::Literals::StringLiterals;

namespace {

// The options that QApplication and its X11 platform take away from the command line, each with
// one or two dashes: those that take the next argument as their value, those that take none, and
// those that carry it after "=" (-style=Fusion).
constexpr QStringView QT_OPTIONS_WITH_VALUE[] = {u"platform",
                                                 u"platformpluginpath",
                                                 u"platformtheme",
                                                 u"plugin",
                                                 u"qwindowgeometry",
                                                 u"geometry",
                                                 u"qwindowicon",
                                                 u"icon",
                                                 u"qwindowtitle",
                                                 u"title",
                                                 u"session",
                                                 u"display",
                                                 u"name",
                                                 u"visual",
                                                 u"style",
                                                 u"stylesheet"};
constexpr QStringView QT_FLAGS[] = {u"reverse", u"widgetcount", u"testability",
                                    u"nograb",  u"dograb",      u"sync"};
// style and stylesheet stand in the first list too, since Qt takes both forms: "-style Fusion" is
// two arguments, "-style=Fusion" one.
constexpr QStringView QT_OPTIONS_WITH_EQUALS[] = {u"style", u"stylesheet", u"qmljsdebugger"};

// Ends without a newline: help_text() and refusal_text() each add their own break after it.
const QString USAGE = u"Aufruf: korvelo_gui [-h|--help] [--version] [DATEI...]\n"_s
                      u"       korvelo_gui --upload [--folder ID] "
                      u"[--format url|markdown|bbcode|html] DATEI..."_s;

// The names --format takes, in the order of CommandLine::LinkFormat.
constexpr QStringView LINK_FORMATS[] = {u"url", u"markdown", u"bbcode", u"html"};

// Both -style and --style give "style". The result is a view into argument, so argument must
// outlive it.
QStringView option_name(const QString& argument) {
    return QStringView(argument).sliced(argument.startsWith(u"--"_s) ? 2 : 1);
}

// Compares whole names, case included: "style=Fusion" is not found under "style" and is left to
// is_qt_option_with_equals().
template <std::size_t N> bool listed(const QStringView (&names)[N], QStringView name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// For "style=Fusion" the sign is at index 5 and first(5) gives "style". An index of 0 would mean
// an empty name, so it is turned down along with -1 for no sign at all.
bool is_qt_option_with_equals(QStringView name) {
    const qsizetype equals = name.indexOf(u'=');
    return equals > 0 && listed(QT_OPTIONS_WITH_EQUALS, name.first(equals));
}

// The path made absolute and cleaned of "." and "..", byte for byte: Latin-1 maps every byte to
// one character and back.
QByteArray absolute(const QByteArray& path, const QByteArray& working_dir) {
    // working_dir has to be absolute itself, or the result is not. With "/home/a" and "../b.png"
    // the joined path is "/home/a/../b.png", cleaned to "/home/b.png".
    const QByteArray joined = path.startsWith('/') ? path : working_dir + '/' + path;
    return QDir::cleanPath(QString::fromLatin1(joined)).toLatin1();
}

// A file's absolute path, or an empty one when the argument names no local file. Paths stay bytes
// as they came; only a URI is decoded, from its percent escapes.
QByteArray local_path(const QByteArray& argument, const QByteArray& working_dir) {
    // Compiled once and kept for later calls. A scheme starts with a letter, so a file called
    // "12:30.png" does not match.
    static const QRegularExpression scheme(u"^([A-Za-z][A-Za-z0-9+.-]*):"_s);
    const QString text = QString::fromLatin1(argument);
    const QRegularExpressionMatch match = scheme.match(text);
    if (match.hasMatch() && match.captured(1).compare(u"file"_s, Qt::CaseInsensitive) == 0) {
        const QUrl url = QUrl::fromEncoded(argument);
        const QString host = url.host();
        if (!url.isValid() ||
            !(host.isEmpty() || host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0))
            return {};
        // The path is taken still encoded and decoded as bytes, because decoding into a QString
        // could lose a byte that is not valid UTF-8: %E4 becomes the single byte 0xE4. "a%20b.png"
        // becomes "a b.png".
        return absolute(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()),
                        working_dir);
    }
    if (match.hasMatch() && text.mid(match.capturedEnd()).startsWith(u"//"_s))
        return {};
    return absolute(argument, working_dir);
}

// An option of --upload that takes a value: its name ("--folder"), or empty for any other argument.
QString upload_option(const QString& argument) {
    // The "=" is part of the comparison, so "--folder=12" matches but "--folders" does not and
    // ends up as an unknown option.
    for (const QStringView name : {u"--folder", u"--format"}) {
        if (argument == name || argument.startsWith(name.toString() + u'='))
            return name.toString();
    }
    return {};
}

// What "-" and the options of --upload mean once the whole command line is known. For another
// action than an upload, "-" after "--" names the file "-" as it always did.
CommandLine settle_upload(CommandLine command, bool upload, bool dash_as_option,
                          const QString& upload_only, const QByteArray& working_dir) {
    // A refused command line names no file: nothing of it is opened or read.
    const auto refuse = [&command](const QString& refusal) {
        command.action = CommandLine::Action::Refuse;
        command.refusal = refusal;
        command.files.clear();
        return command;
    };
    // Comes before the check for help and version, so "--help -" is refused like any other unknown
    // option beside --help.
    if (!upload && dash_as_option)
        return refuse(u"Unbekannte Option: -"_s);
    // Help and version win over --upload, so the demands made of an upload further down do not
    // apply to them.
    const bool printed = command.action == CommandLine::Action::Help ||
                         command.action == CommandLine::Action::Version;
    if (printed || !upload) {
        // A bare "-" still in the list becomes a real path here, "/home/a/-" for the working
        // directory "/home/a"; otherwise it would go on as the mark for standard input.
        for (QByteArray& file : command.files) {
            if (file == STANDARD_INPUT)
                file = absolute(file, working_dir);
        }
        if (!printed && !upload_only.isEmpty())
            return refuse(u"Die Option %1 gilt nur zusammen mit --upload."_s.arg(upload_only));
        return command;
    }
    if (command.capture != CommandLine::Capture::None)
        return refuse(u"--screenshot und --clipboard brauchen das Fenster: nicht mit --upload."_s);
    if (command.files.isEmpty())
        return refuse(
            u"--upload braucht mindestens eine Datei (oder - für die Standardeingabe)."_s);
    // Only the bare "-" counts. "./-" was made absolute by local_path() and names a file, so it
    // may stand beside it.
    if (command.files.count(QByteArray(STANDARD_INPUT)) > 1)
        return refuse(u"Die Standardeingabe (-) kann nur einmal gelesen werden."_s);
    command.action = CommandLine::Action::Upload;
    return command;
}

// None doubles as "some other argument", which lets the parser's chain of conditions move on to
// the Qt options.
CommandLine::Capture capture_option(const QString& argument) {
    if (argument == u"--screenshot"_s)
        return CommandLine::Capture::Screenshot;
    if (argument == u"--clipboard"_s)
        return CommandLine::Capture::Clipboard;
    return CommandLine::Capture::None;
}

} // namespace

// arguments must begin after the program's name, as the loop would take that name for a file to
// upload.
CommandLine parse_command_line(const QList<QByteArray>& arguments, const QByteArray& working_dir) {
    CommandLine command;
    // Overwrites whatever action was set before, so a bad argument after --help still yields a
    // refusal. The lambda works on the local command and returns a copy of it.
    const auto refuse = [&command](const QString& refusal) {
        command.action = CommandLine::Action::Refuse;
        command.refusal = refusal;
        command.files.clear();
        return command;
    };
    bool only_files = false;
    bool upload = false;
    bool dash_as_option = false;
    QString upload_only; // the first option given that only --upload takes
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& bytes = arguments[i];
        // Decoded text serves for comparing options and for messages; file paths are built from
        // bytes, so a name that does not decode cleanly still reaches its file.
        const QString argument = QFile::decodeName(bytes);
        if (bytes == STANDARD_INPUT) {
            // Only noted here, because --upload may still follow: "- --upload" is as good as
            // "--upload -". After "--" the flag stays as it was, but an upload still reads "-" as
            // standard input.
            dash_as_option = dash_as_option || !only_files;
            command.files << bytes;
        } else if (only_files || !argument.startsWith(u'-')) {
            // Once "--" has been seen, this branch takes every argument but "-", so a second "--"
            // is a file of that name.
            const QByteArray path = local_path(bytes, working_dir);
            if (path.isEmpty())
                return refuse(u"Nur lokale Dateien können hochgeladen werden: %1"_s.arg(argument));
            // A URI's %00: the name would end there, and another file than the one named be read.
            if (path.contains('\0'))
                return refuse(u"Ein Dateiname kann kein Nullbyte enthalten: "_s + argument);
            command.files << path;
        } else if (argument == u"--"_s) {
            only_files = true;
        } else if (argument == u"--help"_s || argument == u"-h"_s) {
            command.action = CommandLine::Action::Help;
        } else if (argument == u"--version"_s) {
            // Keeps help ahead of version in either order: "--help --version" and "--version
            // --help" both show the help.
            if (command.action != CommandLine::Action::Help)
                command.action = CommandLine::Action::Version;
        } else if (argument == u"--upload"_s) {
            // Kept apart from command.action so that it cannot replace Help or Version;
            // settle_upload() sets the action once it has checked the rest.
            upload = true;
        } else if (const QString option = upload_option(argument); !option.isEmpty()) {
            // Remembers the first such option for the message in case --upload never comes.
            if (upload_only.isEmpty())
                upload_only = option;
            // For "--folder=12" the name has 8 characters, so mid(9) gives "12". Without "="
            // nothing is left, and the next argument is fetched below.
            QString value = argument.mid(option.size() + 1);
            if (argument == option) {
                if (i + 1 == arguments.size())
                    return refuse(u"Der Option %1 fehlt ihr Wert."_s.arg(argument));
                // Advancing i consumes the value, whatever it looks like; otherwise the loop would
                // read it again as a file or an option.
                value = QFile::decodeName(arguments[++i]);
            }
            if (option == u"--folder"_s) {
                if (value.trimmed().isEmpty())
                    return refuse(u"Der Option --folder fehlt die ID des Ordners."_s);
                // Given twice, the last folder counts; the same goes for --format.
                command.upload_folder = value.trimmed();
            } else {
                const auto format =
                    std::find(std::begin(LINK_FORMATS), std::end(LINK_FORMATS), QStringView(value));
                if (format == std::end(LINK_FORMATS))
                    return refuse(u"Unbekanntes Format: %1 (möglich sind url, markdown, bbcode "
                                  u"und html)"_s.arg(value));
                // The position in LINK_FORMATS becomes the enum value, "bbcode" giving 2, so
                // reordering either one alone would silently swap formats.
                command.link_format =
                    CommandLine::LinkFormat(std::distance(std::begin(LINK_FORMATS), format));
            }
        } else if (const CommandLine::Capture capture = capture_option(argument);
                   capture != CommandLine::Capture::None) {
            // Repeating the same option is harmless; only two different sources are refused.
            if (command.capture != CommandLine::Capture::None && command.capture != capture)
                return refuse(u"--screenshot und --clipboard gehen nur einzeln."_s);
            command.capture = capture;
        } else if (listed(QT_OPTIONS_WITH_VALUE, option_name(argument))) {
            if (i + 1 == arguments.size())
                return refuse(u"Der Option %1 fehlt ihr Wert."_s.arg(argument));
            // Option and value are passed on as two entries. Were the value not taken along,
            // "Fusion" in "-style Fusion" would be treated as a file to upload.
            command.qt_arguments << argument << QFile::decodeName(arguments[++i]);
        } else if (listed(QT_FLAGS, option_name(argument)) ||
                   is_qt_option_with_equals(option_name(argument))) {
            command.qt_arguments << argument;
        } else {
            return refuse(u"Unbekannte Option: %1"_s.arg(argument));
        }
    }
    return settle_upload(std::move(command), upload, dash_as_option, upload_only, working_dir);
}

// Written by hand apart from USAGE and config_file: an option added to the parser needs its own
// lines here.
QString help_text(const QString& config_file) {
    return USAGE +
           u"\n\n"
           u"Wandelt Bilder in WebP um und lädt sie zu Korvelo hoch; Direktlink, BBCode, "
           u"HTML und\nMarkdown sind danach einen Klick entfernt.\n\n"
           u"Genannte Dateien (Pfade oder file://-Adressen) werden nach dem Start "
           u"hochgeladen wie\nDateien, die man auf das Fenster zieht. Ist das Fenster mit "
           u"derselben Konfiguration\nschon offen, übernimmt es die Dateien, und dieser "
           u"Aufruf endet gleich.\n\n"
           u"Nach --screenshot und --clipboard liegt der Direktlink in der Zwischenablage, "
           u"sobald\nder Upload fertig ist; eine Benachrichtigung sagt es.\n\n"
           u"Optionen:\n"
           u"  -h, --help diese Hilfe zeigen\n"
           u"  --version  die Version zeigen\n"
           u"  --screenshot\n"
           u"             ein Bildschirmfoto aufnehmen (einen Bereich wählen) und hochladen\n"
           u"  --clipboard\n"
           u"             das Bild oder die Bilddateien der Zwischenablage hochladen\n"
           u"  --         alle weiteren Argumente sind Dateien, auch wenn sie mit - "
           u"beginnen\n"
           u"Dazu gelten die Optionen von Qt, etwa -platform xcb oder -style Fusion.\n\n"
           u"Hochladen ohne Fenster (auch ohne grafische Oberfläche):\n"
           u"  --upload          die Dateien nacheinander hochladen; für jede hochgeladene "
           u"Datei\n"
           u"                    steht ihr Link in einer Zeile auf der Standardausgabe, "
           u"Meldungen\n"
           u"                    auf der Standardfehlerausgabe; - liest das Bild von der "
           u"Standardeingabe\n"
           u"  --folder ID       in den Ordner mit dieser ID hochladen (sonst "
           u"default_folder_id)\n"
           u"  --format FORMAT   url (Direktlink), markdown, bbcode oder html\n"
           u"  Exit-Status: 0 alle hochgeladen, 1 mindestens eine nicht, 2 falscher Aufruf.\n"
           u"  Beispiel: korvelo_gui --upload --format markdown Foto.jpg | wl-copy\n\n"
           u"Konfiguration: "_s +
           config_file + u'\n';
}

QString version_text() {
    // The three pieces join into one literal before _s applies, so KORVELO_VERSION has to be a
    // macro that expands to a string literal.
    return u"korvelo_gui " KORVELO_VERSION u"\n"_s;
}

QString no_display_text(const CommandLine& command, const QByteArray& qpa_platform,
                        const QByteArray& display, const QByteArray& wayland_display) {
    const bool platform_named =
        !qpa_platform.isEmpty() ||
        std::any_of(command.qt_arguments.begin(), command.qt_arguments.end(),
                    [](const QString& argument) { return option_name(argument) == u"platform"; });
    // One hint is enough for an empty result, which means there is nothing to report; an empty
    // variable counts as unset. A platform named outright passes without a display, since Qt has
    // some, such as offscreen, that need none.
    if (platform_named || !display.isEmpty() || !wayland_display.isEmpty())
        return {};
    return u"korvelo_gui: Keine grafische Oberfläche gefunden: weder DISPLAY noch "
           u"WAYLAND_DISPLAY ist gesetzt.\nDas Programm braucht eine laufende Desktop-Sitzung "
           u"(X11 oder Wayland); über SSH etwa mit „ssh -X“.\n"_s;
}

QString display_failed_text(const QByteArray& display) {
    const QString name = QString::fromLocal8Bit(display);
    // The parentheses make the advice below follow either first line; without them "+" would bind
    // it to the second alone.
    return (name.isEmpty()
                ? u"korvelo_gui: Die grafische Oberfläche antwortet nicht."_s
                : u"korvelo_gui: Die grafische Oberfläche %1 antwortet nicht."_s.arg(name)) +
           u"\nDas Programm konnte kein Fenster öffnen. Läuft die Desktop-Sitzung noch, und darf "
           u"dieser Benutzer sie nutzen (über SSH etwa mit „ssh -X“)?\n"_s;
}

// Adds the program's name and the line breaks itself, so a refusal should contain neither.
QString refusal_text(const QString& refusal) {
    return u"korvelo_gui: "_s + refusal + u'\n' + USAGE + u"\nMehr zeigt „korvelo_gui --help“.\n"_s;
}
