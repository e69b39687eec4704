#pragma once

#include "service/image_record.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

// One page of a folder's images, as the images reply lists them.
struct ImagePage {
    std::vector<ImageRecord> images;
    // The number of images the reply says it holds ("pagination"."count"), as received.
    Json count;
    // The number of images in the whole folder ("pagination"."total"), where the reply gives it
    // as a whole number that is not negative. A service that leaves it out, or gives something
    // else there, is still read: the list then learns of its end from a page that is not full.
    std::optional<long long> total;

    // Records of the reply beyond the limit that the request asked for: not listed.
    std::size_t left_out = 0;

    // Reads the reply of images.php, its first limit records. Throws a German message when
    // "images" is no list, "pagination" neither an object nor null, or one of the records read
    // no object.
    static ImagePage from_reply(const Json& reply,
                                std::size_t limit = std::numeric_limits<std::size_t>::max());
};
