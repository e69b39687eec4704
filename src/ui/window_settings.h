#pragma once

#include "conversion/helper_contract.h"
#include "service/json_util.h"
#include "thumbnails/thumbnail_settings.h"

#include <QStringList>

// What the window takes from the configuration. The key stays with the client.
struct WindowSettings {
    // The folder selected and listed at start; null: none.
    Json default_folder_id;
    ConversionSettings conversion;
    // Lines for the log at start: settings that were ignored, warnings.
    QStringList notes;
    ThumbnailSettings pictures;
    // The config.json the key is read from, named where the service refuses the key.
    QString config_file;
    // An installed program asks for a new key in a dialog (KeyDialog) when the service refuses
    // the one it has; beside the executable the user changes config.json.
    bool asks_for_key = false;
    // Where the view of the images (list or grid) the user chose is kept for the next start: per
    // user for an installed program; empty beside the executable, where nothing is saved.
    QString images_view_file;
};
