/*
 * Checks how the program's arguments become a CommandLine, and the texts it prints for help,
 * version, refusals and a missing display. Most tests are tables: a _data function lists arguments
 * with the expected fields, and the function of the same name runs parse_command_line on them with
 * a fixed working folder. File names stay bytes throughout, while Qt's options and the messages
 * are QStrings. The rows together also fix which rule wins when several apply, so a change to the
 * parser's order of checks shows up here.
 */
#include "desktop/command_line.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// QTest::addColumn and QFETCH identify a column's type by its metatype, so the enums are declared
// as such. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(CommandLine::LinkFormat)
Q_DECLARE_METATYPE(CommandLine::Capture)

namespace {

// Handed to the parser in place of the real working folder, so the expected paths do not depend on
// where the test is started.
const QByteArray WORKING_DIR = "/home/anna/Bilder";

// Arguments as the process gets them: bytes, here of UTF-8 text.
QList<QByteArray> bytes(const QStringList& texts) {
    QList<QByteArray> list;
    for (const QString& text : texts)
        list << text.toUtf8();
    return list;
}

// The way back from bytes(), for comparing and for readable failures. fromUtf8 replaces invalid
// bytes, so names that are not UTF-8 have to be compared as QByteArray instead.
QStringList texts(const QList<QByteArray>& list) {
    QStringList result;
    for (const QByteArray& item : list)
        result << QString::fromUtf8(item);
    return result;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void argumentsAreSortedIntoFilesQtOptionsAndOurs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("qt_arguments");
        using Action = CommandLine::Action;
        // The list carries no program name: an empty one is a plain start.
        QTest::newRow("nothing") << QStringList{} << Action::Run << QStringList{} << QStringList{};
        // Paths are cleaned as well as joined: "../c.webp" from /home/anna/Bilder becomes
        // /home/anna/c.webp, and the "./" disappears. An absolute path ignores the working folder.
        QTest::newRow("paths made absolute from the working folder")
            << QStringList{u"Foto.jpg"_s, u"/tmp/b.png"_s, u"../c.webp"_s, u"./Urlaub/d.bmp"_s}
            << Action::Run
            << QStringList{u"/home/anna/Bilder/Foto.jpg"_s, u"/tmp/b.png"_s, u"/home/anna/c.webp"_s,
                           u"/home/anna/Bilder/Urlaub/d.bmp"_s}
            << QStringList{};
        // Escapes are decoded exactly once, so "a%25b" ends as "a%b" and is not read as a further
        // escape. The scheme counts in upper case too, and localhost means this machine, as an
        // empty host does.
        QTest::newRow("file URIs as a file manager passes them")
            << QStringList{u"file:///tmp/Gr%C3%BCnes%20Bild.jpg"_s,
                           u"file://localhost/tmp/a%25b.png"_s, u"FILE:///tmp/c.jpg"_s}
            << Action::Run
            << QStringList{u"/tmp/Grünes Bild.jpg"_s, u"/tmp/a%b.png"_s, u"/tmp/c.jpg"_s}
            << QStringList{};
        // A name with a colon looks like a scheme with something behind it, so a colon alone must
        // not make an argument an address.
        QTest::newRow("a colon in a name is no address")
            << QStringList{u"Foto:2024.jpg"_s} << Action::Run
            << QStringList{u"/home/anna/Bilder/Foto:2024.jpg"_s} << QStringList{};
        // Options that take a value swallow the next argument, here even ":1"; without that,
        // "offscreen" and "Fusion" would end up among the files. Those written with "=" stay one
        // argument. Spelling, dashes and order are passed on unchanged.
        QTest::newRow("Qt's options keep their values")
            << QStringList{u"-platform"_s,
                           u"offscreen"_s,
                           u"a.jpg"_s,
                           u"--style"_s,
                           u"Fusion"_s,
                           u"-reverse"_s,
                           u"-stylesheet=dunkel.qss"_s,
                           u"-display"_s,
                           u":1"_s,
                           u"-qmljsdebugger=port:1234"_s}
            << Action::Run << QStringList{u"/home/anna/Bilder/a.jpg"_s}
            << QStringList{u"-platform"_s, u"offscreen"_s, u"--style"_s,
                           u"Fusion"_s,    u"-reverse"_s,  u"-stylesheet=dunkel.qss"_s,
                           u"-display"_s,  u":1"_s,        u"-qmljsdebugger=port:1234"_s};
        // The value has to be taken before it is looked at as an option, or this line would print
        // the help.
        QTest::newRow("a value of Qt's that looks like an option is its value")
            << QStringList{u"-qwindowtitle"_s, u"--help"_s} << Action::Run << QStringList{}
            << QStringList{u"-qwindowtitle"_s, u"--help"_s};
        // Just the first "--" is a separator; the second is a file name like the rest.
        QTest::newRow("after -- everything is a file")
            << QStringList{u"--"_s, u"-platform"_s, u"--help"_s, u"-Foto.jpg"_s, u"--"_s}
            << Action::Run
            << QStringList{u"/home/anna/Bilder/-platform"_s, u"/home/anna/Bilder/--help"_s,
                           u"/home/anna/Bilder/-Foto.jpg"_s, u"/home/anna/Bilder/--"_s}
            << QStringList{};
        // Files are still collected when the action is not to run.
        QTest::newRow("help") << QStringList{u"a.jpg"_s, u"--help"_s} << Action::Help
                              << QStringList{u"/home/anna/Bilder/a.jpg"_s} << QStringList{};
        // Without --upload a dash behind "--" is an ordinary name in the working folder. Before
        // "--" it is refused, as a row of the next table shows.
        QTest::newRow("help with a dash after --")
            << QStringList{u"--help"_s, u"--"_s, u"-"_s} << Action::Help
            << QStringList{u"/home/anna/Bilder/-"_s} << QStringList{};
        QTest::newRow("short help")
            << QStringList{u"-h"_s} << Action::Help << QStringList{} << QStringList{};
        QTest::newRow("version") << QStringList{u"--version"_s} << Action::Version << QStringList{}
                                 << QStringList{};
        // This row and the next swap the order: help outranks version wherever it stands.
        QTest::newRow("help before version wins") << QStringList{u"--help"_s, u"--version"_s}
                                                  << Action::Help << QStringList{} << QStringList{};
        QTest::newRow("help after version wins") << QStringList{u"--version"_s, u"--help"_s}
                                                 << Action::Help << QStringList{} << QStringList{};
    }

    void argumentsAreSortedIntoFilesQtOptionsAndOurs() {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QStringList, files);
        QFETCH(QStringList, qt_arguments);
        const CommandLine command = parse_command_line(bytes(arguments), WORKING_DIR);
        QCOMPARE(command.action, action);
        QCOMPARE(texts(command.files), files);
        QCOMPARE(command.qt_arguments, qt_arguments);
        // An empty refusal belongs to a command line that was accepted; the text and the action
        // have to agree.
        QCOMPARE(command.refusal, QString());
    }

    void refusedArgumentsAreNamed_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("unknown long option")
            << QStringList{u"a.jpg"_s, u"--verbose"_s} << u"Unbekannte Option: --verbose"_s;
        // The whole argument is named in the message, value included, so the user finds what was
        // typed.
        QTest::newRow("short help takes no value")
            << QStringList{u"-h=ja"_s} << u"Unbekannte Option: -h=ja"_s;
        QTest::newRow("a dash alone") << QStringList{u"-"_s} << u"Unbekannte Option: -"_s;
        QTest::newRow("a dash among files")
            << QStringList{u"a.jpg"_s, u"-"_s, u"b.jpg"_s} << u"Unbekannte Option: -"_s;
        QTest::newRow("our option with a value")
            << QStringList{u"--help=ja"_s} << u"Unbekannte Option: --help=ja"_s;
        // -platform is known, but takes its value as the next argument. The form with "=" is
        // therefore treated as unknown, unlike -stylesheet=dunkel.qss above.
        QTest::newRow("an equals sign for a Qt option that takes none")
            << QStringList{u"-platform=xcb"_s} << u"Unbekannte Option: -platform=xcb"_s;
        // An unknown option outranks help, so the parser cannot stop at the first --help it meets.
        QTest::newRow("unknown option after help")
            << QStringList{u"--help"_s, u"--kaputt"_s} << u"Unbekannte Option: --kaputt"_s;
        // The option is the last argument, so there is nothing left to take as its value.
        QTest::newRow("Qt option without its value")
            << QStringList{u"a.jpg"_s, u"-platform"_s} << u"Der Option -platform fehlt ihr Wert."_s;
        QTest::newRow("web address")
            << QStringList{u"https://korvelo.de/bild.jpg"_s}
            << u"Nur lokale Dateien können hochgeladen werden: https://korvelo.de/bild.jpg"_s;
        // "--" ends the options, not the reading of addresses: a URI behind it is still recognised
        // and refused.
        QTest::newRow("web address after --")
            << QStringList{u"--"_s, u"sftp://server/bild.jpg"_s}
            << u"Nur lokale Dateien können hochgeladen werden: sftp://server/bild.jpg"_s;
        // A host other than localhost is refused instead of dropped; dropping it would open
        // /freigabe/a.jpg on this machine.
        QTest::newRow("file URI of another machine")
            << QStringList{u"file://server/freigabe/a.jpg"_s}
            << u"Nur lokale Dateien können hochgeladen werden: file://server/freigabe/a.jpg"_s;
        // C file functions stop at a NUL byte, so the decoded name would open id_ed25519 although
        // it ends in ".jpg". The message shows the argument still encoded, which keeps the NUL out
        // of the text.
        QTest::newRow("file URI with a NUL byte")
            << QStringList{u"file:///home/anna/.ssh/id_ed25519%00.jpg"_s}
            << u"Ein Dateiname kann kein Nullbyte enthalten: file:///home/anna/.ssh/id_ed25519%00.jpg"_s;
        // "file:" without slashes is decoded too, so the check has to cover relative names and
        // arguments behind "--".
        QTest::newRow("relative file URI with a NUL byte after --")
            << QStringList{u"a.jpg"_s, u"--"_s, u"file:t%00"_s}
            << u"Ein Dateiname kann kein Nullbyte enthalten: file:t%00"_s;
    }

    void refusedArgumentsAreNamed() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, refusal);
        const CommandLine command = parse_command_line(bytes(arguments), WORKING_DIR);
        QCOMPARE(command.action, CommandLine::Action::Refuse);
        QCOMPARE(command.refusal, refusal);
        // Nothing of a refused command line is opened.
        QVERIFY(command.files.isEmpty());
    }

    void pictureToTakeIsNamedOnce_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Capture>("capture");
        QTest::addColumn<QStringList>("files");
        using Capture = CommandLine::Capture;
        QTest::newRow("none") << QStringList{u"a.jpg"_s} << Capture::None
                              << QStringList{u"/home/anna/Bilder/a.jpg"_s};
        QTest::newRow("screenshot")
            << QStringList{u"--screenshot"_s} << Capture::Screenshot << QStringList{};
        // Taking a picture does not exclude files, and "xcb" has to go to -platform instead of the
        // file list.
        QTest::newRow("clipboard with a file and a Qt option")
            << QStringList{u"-platform"_s, u"xcb"_s, u"--clipboard"_s, u"b.png"_s}
            << Capture::Clipboard << QStringList{u"/home/anna/Bilder/b.png"_s};
        // Naming the same source again is no conflict; two different ones are, as the next test
        // shows.
        QTest::newRow("twice the same") << QStringList{u"--clipboard"_s, u"--clipboard"_s}
                                        << Capture::Clipboard << QStringList{};
        QTest::newRow("after -- a file") << QStringList{u"--"_s, u"--screenshot"_s} << Capture::None
                                         << QStringList{u"/home/anna/Bilder/--screenshot"_s};
    }

    void pictureToTakeIsNamedOnce() {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Capture, capture);
        QFETCH(QStringList, files);
        const CommandLine command = parse_command_line(bytes(arguments), WORKING_DIR);
        QCOMPARE(command.action, CommandLine::Action::Run);
        QCOMPARE(command.capture, capture);
        QCOMPARE(texts(command.files), files);
    }

    void screenshotAndClipboardAreRefusedTogether() {
        const CommandLine command =
            parse_command_line(bytes({u"--screenshot"_s, u"--clipboard"_s}), WORKING_DIR);
        QCOMPARE(command.action, CommandLine::Action::Refuse);
        QCOMPARE(command.refusal, u"--screenshot und --clipboard gehen nur einzeln."_s);
        // An upload without a window takes no picture.
        const CommandLine upload =
            parse_command_line(bytes({u"--upload"_s, u"a.jpg"_s, u"--clipboard"_s}), WORKING_DIR);
        // Here a single capture option is enough for a refusal, with a message of its own, because
        // --upload is given.
        QCOMPARE(upload.action, CommandLine::Action::Refuse);
        QCOMPARE(upload.refusal,
                 u"--screenshot und --clipboard brauchen das Fenster: nicht mit --upload."_s);
        // The two spaces in front and the newline behind make sure that each option has a line to
        // itself, not just a mention in the usage.
        const QString help = help_text(u"/tmp/config.json"_s);
        QVERIFY(help.contains(u"  --screenshot\n"_s) && help.contains(u"  --clipboard\n"_s));
    }

    void namesThatAreNoUtf8StayTheirBytes() {
        // A name in Latin-1 from an old archive, given as a path and as a file URI.
        const QByteArray name = "Gr\xfcn \xe9t\xe9.jpg";
        // The bytes fc and e9 are not valid UTF-8 where they stand, so a detour through QString
        // would replace them and the file would not be found. The %FC of the URI likewise has to
        // become the single byte fc.
        const CommandLine command =
            parse_command_line({name, "file:///tmp/Gr%FCn.jpg", "../" + name}, WORKING_DIR);
        QCOMPARE(command.action, CommandLine::Action::Run);
        // Compared as bytes: texts() would put the same replacement character on both sides and
        // hide a lost byte.
        QCOMPARE(command.files, (QList<QByteArray>{"/home/anna/Bilder/" + name, "/tmp/Gr\xfcn.jpg",
                                                   "/home/anna/" + name}));
    }

    void refusalTextNamesTheArgumentAndTheUsage() {
        // Adjacent literals join before _s applies, so this is one text with its newlines. It
        // starts with the program's name and ends with a newline, ready to be printed as it is.
        QCOMPARE(refusal_text(u"Unbekannte Option: --verbose"_s),
                 u"korvelo_gui: Unbekannte Option: --verbose\n"
                 u"Aufruf: korvelo_gui [-h|--help] [--version] [DATEI...]\n"
                 u"       korvelo_gui --upload [--folder ID] [--format url|markdown|bbcode|html] "
                 u"DATEI...\n"
                 u"Mehr zeigt „korvelo_gui --help“.\n"_s);
    }

    void uploadOptionsAreRead_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<CommandLine::LinkFormat>("format");
        using Format = CommandLine::LinkFormat;
        // The files keep the order given, b before a. Left out, --folder gives an empty string and
        // --format the direct link.
        QTest::newRow("files in order, the direct link")
            << QStringList{u"--upload"_s, u"b.png"_s, u"/tmp/a.jpg"_s}
            << QStringList{u"/home/anna/Bilder/b.png"_s, u"/tmp/a.jpg"_s} << QString()
            << Format::Url;
        // --upload comes after a file here, so what is allowed depends on the whole line and not
        // on what has been read so far.
        QTest::newRow("options anywhere, with a value apart or after =")
            << QStringList{u"a.png"_s, u"--format"_s, u"markdown"_s, u"--upload"_s,
                           u"--folder=12"_s}
            << QStringList{u"/home/anna/Bilder/a.png"_s} << u"12"_s << Format::Markdown;
        // A repeated --format is no error: html is read first, then replaced by bbcode.
        QTest::newRow("the last format counts")
            << QStringList{u"--upload"_s, u"--format=html"_s, u"--format"_s,
                           u"bbcode"_s,   u"--folder"_s,      u"7"_s,
                           u"a.png"_s}
            << QStringList{u"/home/anna/Bilder/a.png"_s} << u"7"_s << Format::BBCode;
        // The dash stays a bare "-" as the mark for standard input. Joined to the working folder
        // like the other names, it could not be told from a file.
        QTest::newRow("standard input between files")
            << QStringList{u"--upload"_s, u"a.png"_s, u"-"_s, u"b.png"_s}
            << QStringList{u"/home/anna/Bilder/a.png"_s, u"-"_s, u"/home/anna/Bilder/b.png"_s}
            << QString() << Format::Url;
        // With --upload the dash means standard input even behind "--", while --format there is a
        // file name.
        QTest::newRow("standard input after --, and a file named like an option")
            << QStringList{u"--upload"_s, u"--"_s, u"-"_s, u"--format"_s}
            << QStringList{u"-"_s, u"/home/anna/Bilder/--format"_s} << QString() << Format::Url;
    }

    void uploadOptionsAreRead() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QFETCH(QString, folder);
        QFETCH(CommandLine::LinkFormat, format);
        const CommandLine command = parse_command_line(bytes(arguments), WORKING_DIR);
        // Checked before the action, so that a failing row shows the parser's reason first.
        QCOMPARE(command.refusal, QString());
        QCOMPARE(command.action, CommandLine::Action::Upload);
        QCOMPARE(texts(command.files), files);
        QCOMPARE(command.upload_folder, folder);
        QCOMPARE(command.link_format, format);
    }

    void uploadUsageIsChecked_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        QTest::addColumn<QString>("refusal");
        using Action = CommandLine::Action;
        // The 3 is the value of --folder and does not count as a file, so the list is empty.
        QTest::newRow("no file") << QStringList{u"--upload"_s, u"--folder"_s, u"3"_s}
                                 << Action::Refuse
                                 << u"--upload braucht mindestens eine Datei (oder - für die "
                                    u"Standardeingabe)."_s;
        QTest::newRow("unknown format")
            << QStringList{u"--upload"_s, u"--format=PNG"_s, u"a.png"_s} << Action::Refuse
            << u"Unbekanntes Format: PNG (möglich sind url, markdown, bbcode und html)"_s;
        // An empty value is not the same as no option: it must not quietly upload without a
        // folder.
        QTest::newRow("an empty folder")
            << QStringList{u"--upload"_s, u"--folder="_s, u"a.png"_s} << Action::Refuse
            << u"Der Option --folder fehlt die ID des Ordners."_s;
        // The 3 is still taken as the option's value, and the missing --upload is what gets
        // reported.
        QTest::newRow("--folder alone")
            << QStringList{u"--folder"_s, u"3"_s, u"a.png"_s} << Action::Refuse
            << u"Die Option --folder gilt nur zusammen mit --upload."_s;
        // Both dashes count, the one behind "--" too. The first read would use up the input and
        // leave nothing for the second.
        QTest::newRow("standard input twice")
            << QStringList{u"--upload"_s, u"-"_s, u"--"_s, u"-"_s} << Action::Refuse
            << u"Die Standardeingabe (-) kann nur einmal gelesen werden."_s;
        // This line has no file, yet no refusal follows: help outranks the checks on how --upload
        // is used. It does not outrank an unknown option, as the row with --kaputt shows.
        QTest::newRow("help wins")
            << QStringList{u"--upload"_s, u"--help"_s} << Action::Help << QString();
        QTest::newRow("a dash after -- stays a file for the window")
            << QStringList{u"--"_s, u"-"_s} << Action::Run << QString();
    }

    void uploadUsageIsChecked() {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, refusal);
        const CommandLine command = parse_command_line(bytes(arguments), WORKING_DIR);
        QCOMPARE(command.action, action);
        QCOMPARE(command.refusal, refusal);
        // The expected file is fixed here instead of in a column, so another row with Action::Run
        // would have to name the same one.
        if (action == CommandLine::Action::Run)
            QCOMPARE(texts(command.files), QStringList{u"/home/anna/Bilder/-"_s});
    }

    void helpNamesTheConfigurationFile() {
        const QString help = help_text(u"/home/anna/.config/korvelo_gui/config.json"_s);
        // The usage line is the one refusal_text prints as well, so a change to it has to be made
        // in both expectations.
        QVERIFY2(help.startsWith(u"Aufruf: korvelo_gui [-h|--help] [--version] [DATEI...]\n"_s),
                 qPrintable(help));
        // The path is printed as passed in and closes the text; the leading newline makes sure the
        // line stands alone.
        QVERIFY2(help.endsWith(u"\nKonfiguration: /home/anna/.config/korvelo_gui/config.json\n"_s),
                 qPrintable(help));
    }

    void aStartWithoutDisplaySaysSo_data() {
        QTest::addColumn<QStringList>("qt_arguments");
        QTest::addColumn<QByteArray>("qpa_platform");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland_display");
        QTest::addColumn<bool>("refused");
        // With no display, no Wayland socket and no platform chosen there is nothing to draw on.
        // The rows that follow show that any one of these is enough to go on.
        QTest::newRow("nothing set")
            << QStringList{} << QByteArray() << QByteArray() << QByteArray() << true;
        QTest::newRow("X11") << QStringList{} << QByteArray() << QByteArray(":0") << QByteArray()
                             << false;
        QTest::newRow("Wayland") << QStringList{} << QByteArray() << QByteArray()
                                 << QByteArray("wayland-0") << false;
        // A platform such as offscreen needs no display, so the choice itself has to suffice.
        QTest::newRow("platform in the environment")
            << QStringList{} << QByteArray("offscreen") << QByteArray() << QByteArray() << false;
        QTest::newRow("platform on the command line")
            << QStringList{u"-platform"_s, u"vnc"_s} << QByteArray() << QByteArray() << QByteArray()
            << false;
        // The list of Qt's options is not empty but chooses no platform, so the check has to look
        // for -platform itself.
        QTest::newRow("another Qt option only")
            << QStringList{u"-style"_s, u"Fusion"_s} << QByteArray() << QByteArray() << QByteArray()
            << true;
    }

    void aStartWithoutDisplaySaysSo() {
        QFETCH(QStringList, qt_arguments);
        QFETCH(QByteArray, qpa_platform);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland_display);
        QFETCH(bool, refused);
        CommandLine command;
        // Set directly, without the parser. The environment is passed as arguments too, so the
        // result does not depend on whether the machine running the test has a display.
        command.qt_arguments = qt_arguments;
        const QString text = no_display_text(command, qpa_platform, display, wayland_display);
        // An empty text means that the start may go on.
        QCOMPARE(!text.isEmpty(), refused);
        if (refused) {
            QVERIFY(text.startsWith(u"korvelo_gui: Keine grafische Oberfläche gefunden"_s));
            QVERIFY(text.contains(u"DISPLAY"_s) && text.contains(u"WAYLAND_DISPLAY"_s));
        }
    }

    void versionIsTheProjectsVersion() {
        // KORVELO_VERSION has to be a string literal: it is joined with its neighbours at compile
        // time, and a number would not compile.
        QCOMPARE(version_text(), u"korvelo_gui " KORVELO_VERSION u"\n"_s);
        // Guards the macro's form, which the comparison above cannot, as it uses the same macro.
        // "1.4" and "1.4.2" would match, "1" and "1.4-rc" would not.
        QVERIFY(QRegularExpression(u"^korvelo_gui \\d+\\.\\d+(\\.\\d+)?\n$"_s)
                    .match(version_text())
                    .hasMatch());
    }
};

// No GUI application is created, so these tests also run where no display exists.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
