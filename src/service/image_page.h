#pragma once

#include "service/image_record.h"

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

    // Reads the reply of images.php. Throws a German message when "images" is no list,
    // "pagination" no object, or one of the records no object.
    static ImagePage from_reply(const Json& reply);
};
