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
};
