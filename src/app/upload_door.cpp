#include "upload_door.h"

#include "config/config.h"
#include "config/install_layout.h"
#include "desktop/command_line.h"
#include "desktop/secret_store.h"
#include "desktop/termination_signals.h"
#include "helper/helper_program.h"
#include "helper/temp_dir.h"
#include "helper/waiting_helper.h"
#include "service/korvelo_client.h"
#include "service/transfer_rules.h"
#include "upload/command_upload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

void complain(const QString& text) {
    std::fputs((u"korvelo_gui: "_s + text + u'\n').toUtf8().constData(), stderr);
}

QString ShareLinks::*share_text(CommandLine::LinkFormat format) {
    switch (format) {
    case CommandLine::LinkFormat::Markdown:
        return &ShareLinks::markdown;
    case CommandLine::LinkFormat::BBCode:
        return &ShareLinks::bbcode;
    case CommandLine::LinkFormat::Html:
        return &ShareLinks::html;
    case CommandLine::LinkFormat::Url:
        break;
    }
    return &ShareLinks::direct;
}

// The threads of this process, as the kernel counts them.
int thread_count() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// A thread that has been waited for still runs the destructors of its thread-local data (the TLS
// library's among them) for a moment: the process ends only after they have, so that the library's
// own clean-up at exit never meets them half done. The run ends at once after its last output, so
// this moment, which the window's end covers, would otherwise be missed.
void wait_for_threads(int count) {
    QElapsedTimer waited;
    waited.start();
    while (thread_count() > count && waited.elapsed() < 2000)
        QThread::msleep(1);
}

// The configuration as read_config_readonly gives it; an installed program's key that
// config.json lacks comes from the session's keyring, where one answers and keeps it.
Config configuration_for_upload(const InstallLayout& layout) {
    try {
        return read_config_readonly(layout.config_dir, layout.per_user
                                                           ? ConfigPlace::PerUser
                                                           : ConfigPlace::BesideExecutable);
    } catch (const MissingApiKey& missing) {
        if (!layout.per_user)
            throw;
        const QString file = config_file(layout.config_dir);
        std::optional<std::string> key;
        try {
            key = SecretStore().read_key(parse_config(missing.config, file).api_base);
        } catch (const SecretStore::Unavailable&) {
        }
        if (!key || key->empty())
            throw;
        Json with_key = missing.config;
        with_key["api_key"] = *key;
        return parse_config(with_key, file);
    }
}

} // namespace

int upload_from_command_line(const CommandLine& command, const InstallLayout& layout,
                             char* program) {
    // The helper starts at once, beside this process's own start, and has loaded its libraries
    // when the first file comes: the run takes a helper started cold, not two starts in turn.
    set_converter_path(QFile::encodeName(layout.helper).toStdString());
    WaitingHelper& helpers = WaitingHelper::of(WaitingHelper::Mode::Webp);
    helpers.limit_starts(int(command.files.size()));
    helpers.prepare();

    int argc = 1;
    char* argv[] = {program, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"korvelo_gui"_s);
    // A reader of standard output that went away costs that line, not the clean-up.
    std::signal(SIGPIPE, SIG_IGN);

    CommandUpload* running = nullptr;
    const TerminationSignals end_on_signals([&running] {
        if (running != nullptr)
            running->stop();
    });
    remove_stale_temp_dirs();

    Config config;
    try {
        config = configuration_for_upload(layout);
    } catch (const std::exception& error) {
        complain(QString::fromUtf8(error.what()));
        return 1;
    }
    for (const QString& note : config.notes)
        complain(note);

    QList<QByteArray> files;
    for (const QByteArray& file : command.files)
        files << (file == STANDARD_INPUT ? QByteArray() : file);
    const Json folder_id = command.upload_folder.isEmpty()
                               ? config.default_folder_id
                               : folder_id_from_text(command.upload_folder);

    const int threads = thread_count();
    int status = 1;
    {
        CommandUpload upload(std::make_shared<const KorveloClient>(config.api_base, config.api_key),
                             {config.conversion, share_text(command.link_format),
                              config_file(layout.config_dir), layout.per_user},
                             {stdout, stderr, ::isatty(STDERR_FILENO) == 1});
        running = &upload;
        QObject::connect(&upload, &CommandUpload::finished, &app, &QCoreApplication::exit);
        // Once the loop runs, which ends with the status.
        QTimer::singleShot(0, &upload, [&] {
            upload.start(files, folder_id, STDIN_FILENO);
            // While the helper converts, libcurl is set up here rather than after the conversion
            // on the thread of the upload.
            init_transfers();
        });
        status = QCoreApplication::exec();
        running = nullptr;
    }
    wait_for_threads(threads);
    return end_on_signals.received() ? 1 : status;
}
