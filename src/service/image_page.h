#pragma once

#include "service/image_record.h"

#include <vector>

// One page of a folder's images, as the images reply lists them.
struct ImagePage {
    std::vector<ImageRecord> images;
    // The number of images the reply says it holds ("pagination"."count"), as received.
    Json count;

    // Reads the reply of images.php. Throws a German message when "images" is no list,
    // "pagination" no object, or one of the records no object.
    static ImagePage from_reply(const Json& reply);
};
