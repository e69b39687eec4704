#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What one start of korvelo_gui is asked to do by its command line: its own options, the files
// to upload, and Qt's own options (-platform xcb, -style=Fusion ...), which are handed to
// QApplication as they stand.
struct CommandLine {
    // Upload: the files go up from the terminal, without a window (--upload).
    enum class Action { Run, Help, Version, Refuse, Upload };
    // What --upload prints for each file that went up: the direct link or a share text.
    enum class LinkFormat { Url, Markdown, BBCode, Html };
    // A picture to take and upload besides the files: --screenshot or --clipboard.
    enum class Capture { None, Screenshot, Clipboard };

    Action action = Action::Run;
    Capture capture = Capture::None;
    // Absolute local paths as the file system has them, in order; for Upload, STANDARD_INPUT
    // stands for the image that comes on standard input.
    QList<QByteArray> files;
    QStringList qt_arguments; // Qt's options with their values, without the program's name
    QString refusal;          // for Refuse: why, in one German line
    // For Upload: the folder given with --folder (empty: none given) and the format.
    QString upload_folder;
    LinkFormat link_format = LinkFormat::Url;
};

// "-" as a file of --upload: the image on standard input.
inline constexpr char STANDARD_INPUT[] = "-";

// The exit status of a start whose command line was refused.
constexpr int REFUSED_EXIT_STATUS = 2;

// arguments come without the program's name, as the process got them (bytes: a file's name need
// not be valid UTF-8). A file is a path, relative ones taken from working_dir, or a file:// URI as
// a file manager passes it; after "--" every argument is a file. Any other argument that starts
// with "-" and is not Qt's is refused, and so is an address of another scheme than file.
// --upload takes --folder ID and --format url|markdown|bbcode|html (also as --option=value), at
// least one file, and "-" (before or after "--") for standard input, once; the two options are
// refused without it.
CommandLine parse_command_line(const QList<QByteArray>& arguments, const QByteArray& working_dir);

// The texts for --help (which names the config.json the program would use), --version and a
// refused command line.
QString help_text(const QString& config_file);
QString version_text();
QString refusal_text(const QString& refusal);

// The German message for a start that finds no graphical session to open its window in: no
// platform named (-platform, QT_QPA_PLATFORM) and neither DISPLAY nor WAYLAND_DISPLAY set. Empty
// where there may be one: the toolkit would otherwise abort in English.
QString no_display_text(const CommandLine& command, const QByteArray& qpa_platform,
                        const QByteArray& display, const QByteArray& wayland_display);
// The German message for a start whose display does not answer: the toolkit found none to open
// its window on, though one was named (display: DISPLAY, else WAYLAND_DISPLAY; may be empty).
QString display_failed_text(const QByteArray& display);
