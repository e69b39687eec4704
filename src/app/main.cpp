#include "config/config.h"
#include "config/images_view.h"
#include "config/install_layout.h"
#include "desktop/command_line.h"
#include "desktop/platform_guard.h"
#include "desktop/screenshot_portal.h"
#include "desktop/secret_store.h"
#include "desktop/termination_signals.h"
#include "desktop/window_service.h"
#include "hand_over_door.h"
#include "helper/helper_program.h"
#include "helper/temp_dir.h"
#include "helper/waiting_helper.h"
#include "service/korvelo_client.h"
#include "ui/german_translations.h"
#include "ui/key_dialog.h"
#include "ui/main_window.h"
#include "ui/text_excerpt.h"
#include "upload/readable_path.h"
#include "upload_door.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// The working folder as the file system names it, which need not be valid UTF-8.
QByteArray current_dir() {
    QByteArray dir(4096, '\0');
    while (::getcwd(dir.data(), std::size_t(dir.size())) == nullptr) {
        // A folder that is gone has no name: relative paths stay relative to it.
        if (errno != ERANGE)
            return ".";
        dir.resize(dir.size() * 2);
    }
    return QByteArray(dir.constData());
}

// Runs call on a thread of its own while the window's thread goes on with its events (a signal
// that ends the program among them), and gives its result.
template <class Result> Result off_the_window_thread(const std::function<Result()>& call) {
    std::optional<Result> result;
    QEventLoop loop;
    std::thread worker([&] {
        result.emplace(call());
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return std::move(*result);
}

// The key the keyring keeps for api_base; none where it keeps none or does not answer.
std::optional<std::string> key_in_keyring(const SecretStore& keyring, const std::string& api_base) {
    return off_the_window_thread<std::optional<std::string>>([&]() -> std::optional<std::string> {
        try {
            return keyring.read_key(api_base);
        } catch (const SecretStore::Unavailable&) {
            return std::nullopt;
        }
    });
}

// Asks for the API key in a dialog and stores it in the keyring, or in config.json; false when
// the user cancels.
bool ask_for_key(const InstallLayout& layout, const std::string& api_base,
                 const std::shared_ptr<const SecretStore>& keyring) {
    KeyDialog dialog(layout.config_dir, api_base, keyring);
    return dialog.exec() == QDialog::Accepted;
}

// Files that waited for the folders or for a new key and never went up are named, so that none
// goes unnoticed. reason: the sentence before the list.
void name_files_not_uploaded(const QList<QByteArray>& files, const QString& reason) {
    if (files.isEmpty())
        return;
    QStringList names;
    for (const QByteArray& file : files)
        names << readable_path(file);
    QMessageBox::warning(nullptr, u"Nicht hochgeladen"_s, reason + u'\n' + listed_lines(names));
}

// The configuration the window starts with. An installed program takes a key that config.json
// lacks from the keyring, and asks for it where the keyring keeps none; none when the user
// cancels that.
std::optional<Config> configuration(const InstallLayout& layout,
                                    const std::shared_ptr<const SecretStore>& keyring) {
    const ConfigPlace place =
        layout.per_user ? ConfigPlace::PerUser : ConfigPlace::BesideExecutable;
    for (;;) {
        try {
            return read_config(layout.config_dir, place);
        } catch (const MissingApiKey& missing) {
            if (!layout.per_user)
                throw;
            // api_base is checked before the keyring or the user is asked for a key to try on it.
            const QString file = config_file(layout.config_dir);
            const Config draft = parse_config(missing.config, file);
            if (const auto key = key_in_keyring(*keyring, draft.api_base); key && !key->empty()) {
                Json with_key = missing.config;
                with_key["api_key"] = *key;
                return parse_config(with_key, file);
            }
            if (!ask_for_key(layout, draft.api_base, keyring))
                return std::nullopt;
        }
    }
}

// How long the clean-up after the window may take. It stops the calls still on their way, which
// a stop frees at once; one that something outside the program holds (a resolver or a disk that
// hangs where no stop reaches) must not keep a process without a window alive, holding its files.
constexpr auto CLEAN_UP_TIME = std::chrono::milliseconds(800);

// status, once the program is to end with it: should its clean-up not be done within
// CLEAN_UP_TIME, the process ends there with that status.
int ending_with(int status) {
    std::thread([status] {
        std::this_thread::sleep_for(CLEAN_UP_TIME);
        std::fflush(nullptr);
        std::_Exit(status);
    }).detach();
    return status;
}

// A portal starting up takes a moment; one that has not answered by then is not there.
constexpr int PORTAL_TIMEOUT_MS = 3000;

} // namespace

int main(int argc, char* argv[]) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    CommandLine command = parse_command_line(arguments, current_dir());
    const InstallLayout layout = install_layout(executable_dir(), user_config_dir());

    // Decided before QApplication exists, so that they need no display.
    switch (command.action) {
    case CommandLine::Action::Help:
        print(stdout, help_text(config_file(layout.config_dir)));
        return 0;
    case CommandLine::Action::Version:
        print(stdout, version_text());
        return 0;
    case CommandLine::Action::Refuse:
        print(stderr, refusal_text(command.refusal));
        return REFUSED_EXIT_STATUS;
    case CommandLine::Action::Upload:
        return upload_from_command_line(command, layout, argv[0]);
    case CommandLine::Action::Run:
        break;
    }
    // Without a display the toolkit would abort, in English.
    if (const QString missing = no_display_text(command, qgetenv("QT_QPA_PLATFORM"),
                                                qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
        !missing.isEmpty()) {
        print(stderr, missing);
        return 1;
    }
    const HandOver handed = hand_over_before_display(command, layout.config_dir, argv[0]);
    if (handed == HandOver::Taken)
        return 0;

    // Qt sees its own options only, so that a file named like one of them stays a file.
    std::vector<QByteArray> qt_arguments{QByteArray(argv[0])};
    for (const QString& argument : command.qt_arguments)
        qt_arguments.push_back(QFile::encodeName(argument));
    std::vector<char*> qt_argv;
    for (QByteArray& argument : qt_arguments)
        qt_argv.push_back(argument.data());
    qt_argv.push_back(nullptr);
    int qt_argc = int(qt_arguments.size());

    // A display that is named but does not answer would end in the toolkit's English abort.
    std::optional<PlatformGuard> display_watch(
        std::in_place,
        display_failed_text(qEnvironmentVariableIsSet("DISPLAY") ? qgetenv("DISPLAY")
                                                                 : qgetenv("WAYLAND_DISPLAY")));
    QApplication app(qt_argc, qt_argv.data());
    display_watch.reset();
    install_german_translations(app);
    QApplication::setApplicationName(u"korvelo_gui"_s);
    QApplication::setDesktopFileName(u"korvelo_gui"_s);
    QFont font;
    font.setPointSize(10);
    QApplication::setFont(font);

    set_converter_path(QFile::encodeName(layout.helper).toStdString());
    // Without the desktop's portal only X11 lets a program read the screen.
    if (command.capture == CommandLine::Capture::Screenshot &&
        QGuiApplication::platformName() != u"xcb"_s &&
        !ScreenshotPortal::answers(QDBusConnection::sessionBus(), PORTAL_TIMEOUT_MS)) {
        print(stderr, u"korvelo_gui: "_s + no_screenshot_text() + u'\n');
        return 1;
    }
    const QString capture = capture_name(command.capture);
    WindowService service(layout.config_dir);
    // A window that did not answer just now is not asked twice.
    if (handed != HandOver::NoAnswer && service.pass_to_running_window(command.files, capture))
        return 0;
    remove_stale_temp_dirs();

    // From here on a logout or kill ends the program as closing its window does, also while a
    // box or dialog of the start is open, and always after its clean-up.
    MainWindow* shown = nullptr;
    const TerminationSignals end_on_signals([&shown] {
        if (shown != nullptr)
            shown->close();
    });
    // The key of an installed program lives in the session's keyring where one answers.
    const auto keyring = layout.per_user ? std::make_shared<const SecretStore>() : nullptr;
    try {
        if (layout.per_user)
            make_config_dir(layout.config_dir);
        // A window whose key the service refused asks for a new one and starts over with it.
        for (;;) {
            const std::optional<Config> config = configuration(layout, keyring);
            if (!config || end_on_signals.received())
                return 1;
            auto client = std::make_shared<const KorveloClient>(config->api_base, config->api_key);
            MainWindow window({config->default_folder_id, config->conversion, config->notes,
                               ThumbnailSettings{}, config_file(layout.config_dir), layout.per_user,
                               layout.per_user ? user_images_view_file() : QString()},
                              std::move(client));
            shown = &window;
            const auto gone = qScopeGuard([&shown] { shown = nullptr; });
            window.show();
            prepare_waiting_helpers_when_idle();
            // The name is taken once the window can take files. Another start that took it
            // meanwhile gets this one's files.
            if (service.claim() == WindowService::Claim::Taken &&
                service.hand_over(command.files, capture))
                return 0;
            QObject::connect(&service, &WindowService::open_requested, &window,
                             &MainWindow::open_files);
            QObject::connect(&service, &WindowService::paths_refused, &window,
                             &MainWindow::refuse_paths);
            QObject::connect(&service, &WindowService::screenshot_requested, &window,
                             &MainWindow::take_screenshot);
            QObject::connect(&service, &WindowService::clipboard_requested, &window,
                             &MainWindow::upload_clipboard);
            service.deliver();
            // Once the event loop runs: a box about them then ends with it on a signal.
            if (!command.files.isEmpty())
                QTimer::singleShot(0, &window, [&window, files = std::exchange(command.files, {})] {
                    window.open_files(files);
                });
            // The picture is taken once, by the first window of this start.
            if (command.capture == CommandLine::Capture::Screenshot)
                QTimer::singleShot(0, &window, &MainWindow::take_screenshot);
            else if (command.capture == CommandLine::Capture::Clipboard)
                QTimer::singleShot(0, &window, &MainWindow::upload_clipboard);
            command.capture = CommandLine::Capture::None;
            const int status = QApplication::exec();
            // No window takes files any more: a later start opens its own.
            service.release();
            if (end_on_signals.received())
                return ending_with(status);
            if (!window.wants_new_key()) {
                name_files_not_uploaded(
                    window.waiting_files(),
                    u"Das Fenster wurde geschlossen, bevor Konto und Ordner "
                    u"geladen waren; diese Dateien wurden nicht hochgeladen:"_s);
                return ending_with(status);
            }
            // Files that came while the key was refused go up with the new one.
            command.files = window.waiting_files();
            if (!ask_for_key(layout, config->api_base, keyring)) {
                name_files_not_uploaded(command.files,
                                        u"Ohne API-Key wurden diese Dateien nicht hochgeladen:"_s);
                return ending_with(1);
            }
        }
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, u"Fehler"_s, QString::fromUtf8(error.what()));
        return 1;
    }
}
