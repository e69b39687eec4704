#pragma once

#include "service/image_record.h"

#include <string>

// What the service answered to an upload it accepted.
struct UploadReceipt {
    // The new image; its values are null where the reply gives none.
    ImageRecord image;
    // Why the reply is of no use to the user although the image is on the service: it holds no
    // image record or no web link to it. Names the reply as pretty JSON; empty when all is well.
    std::string problem;

    // Reads a reply whose "success" has been checked already.
    static UploadReceipt from_reply(const Json& reply);
};
