// The command line of a start, as bytes: the input's NUL-separated parts, the first of them the
// working folder (made absolute, as getcwd() gives it), the others the arguments. Every file it
// names is an absolute path that the file system can open as given; a clean absolute path stays
// its own bytes; a refusal says why; the texts for the terminal are made for whatever came.
#include "desktop/command_line.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

using namespace Qt::Literals::StringLiterals;

namespace {

// "/a/b", but not "/a//b", "/a/./b", "/a/../b" or "/a/": what cleaning leaves as it is.
bool is_clean_absolute(const QByteArray& path) {
    if (!path.startsWith('/') || path == "/")
        return false;
    const QList<QByteArray> parts = path.mid(1).split('/');
    for (const QByteArray& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

void check_files(const CommandLine& command) {
    const bool upload = command.action == CommandLine::Action::Upload;
    for (const QByteArray& file : command.files)
        require((file.startsWith('/') || (upload && file == STANDARD_INPUT)) &&
                    !file.contains('\0'),
                "a file is an absolute path without NUL, or standard input in an upload");
    require(!upload || !command.files.isEmpty(), "an upload has a file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QList<QByteArray> arguments =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    QByteArray working_dir = arguments.takeFirst();
    if (!working_dir.startsWith('/'))
        working_dir.prepend('/');

    const CommandLine command = parse_command_line(arguments, working_dir);
    switch (command.action) {
    case CommandLine::Action::Refuse:
        require(!command.refusal.isEmpty(), "a refusal says why");
        (void)refusal_text(command.refusal);
        break;
    case CommandLine::Action::Help:
        (void)help_text(u"/home/anna/.config/korvelo_gui/config.json"_s);
        break;
    case CommandLine::Action::Version:
    case CommandLine::Action::Run:
    case CommandLine::Action::Upload:
        break;
    }
    check_files(command);

    // After "--" every argument is a file, each in its place.
    const CommandLine files = parse_command_line(QList<QByteArray>{"--"} + arguments, working_dir);
    check_files(files);
    if (files.action != CommandLine::Action::Refuse) {
        require(files.files.size() == arguments.size() && files.qt_arguments.isEmpty(),
                "after -- one file for each argument");
        for (qsizetype i = 0; i < arguments.size(); ++i)
            require(!is_clean_absolute(arguments[i]) || files.files[i] == arguments[i],
                    "a clean absolute path stays its bytes");
    }
    return 0;
}
