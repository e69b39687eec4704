#pragma once

#include "config/config.h"
#include "helper/waiting_helper.h"
#include "service/korvelo_client.h"
#include "ui/main_window.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// The program's window over CONFIG_DIR/config.json, wired as its start wires it, for the
// benchmarks that time what a user does with it. No pictures are fetched for the listed images:
// what is timed is the upload alone.
inline std::unique_ptr<MainWindow> program_window(const char* config_dir) {
    Config config = read_config(QFile::decodeName(config_dir));
    auto client = std::make_shared<const KorveloClient>(config.api_base, config.api_key);
    ThumbnailSettings pictures;
    pictures.enabled = false;
    return std::make_unique<MainWindow>(
        WindowSettings{
            config.default_folder_id, config.conversion, config.notes, pictures, {}, false, {}},
        std::move(client));
}

// Shows the window and runs then once the window has loaded what it shows at start and its
// helpers, which start once it is on the screen, have had a second to get ready, as they would for
// a user: what follows is timed alone.
inline void when_ready(MainWindow& window, std::function<void()> then) {
    window.show();
    prepare_waiting_helpers_when_idle();
    auto* poll = new QTimer(&window);
    QElapsedTimer shown;
    shown.start();
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, shown, then] {
        if (window.busy_with_service() || shown.elapsed() < 1000)
            return;
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start(5);
}
