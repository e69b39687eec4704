#include "image_page.h"

ImagePage ImagePage::from_reply(const Json& reply) {
    ImagePage page;
    for (const Json& record : array_member(reply, "images"))
        page.images.push_back(ImageRecord::from_json(record));
    page.count = member(object_member(reply, "pagination"), "count");
    return page;
}
