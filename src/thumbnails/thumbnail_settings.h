#pragma once

#include "service/link_fetcher.h"

#include <QString>

#include <chrono>
#include <cstdint>

// ${XDG_CACHE_HOME:-~/.cache}/korvelo_gui, where the pictures of listed images are kept.
QString default_thumbnail_cache_dir();

// How the pictures of listed images are made and kept.
struct ThumbnailSettings {
    // Whether listed images get pictures at all. Window tests of other features turn them off, so
    // that nothing is fetched beside what they watch.
    bool enabled = true;
    // No folder: nothing is kept between loads.
    QString cache_dir = default_thumbnail_cache_dir();
    std::int64_t cache_bytes = std::int64_t{32} << 20;
    LinkFetcher::Limits fetch;
    // The longest side of a picture in pixels: the grid shows 96 at a scale factor of 2 (and the
    // list 64).
    int size = 192;
    // Pictures made at once, each a fetch and then a run of the helper.
    int parallel = 3;
    // A link that gave no picture is not tried again for this long: an image that takes the
    // helper's whole processor time, or a body that is no image, would keep a core busy on every
    // look at its folder.
    std::chrono::milliseconds retry_failed_after{std::chrono::minutes(10)};
};
