#pragma once

#include "config/config.h"
#include "service/korvelo_client.h"
#include "ui/main_window.h"

#include <QFile>
#include <QString>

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
