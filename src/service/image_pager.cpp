#include "image_pager.h"

#include <climits>
#include <iterator>
#include <string>

void ImagePager::start(const Json& folder_id, int pages_to_list) {
    ++current_generation;
    folder = folder_id;
    next_offset = 0;
    pages = 0;
    pages_wanted = std::max(1, pages_to_list);
    on_its_way = false;
    has_more = true;
    listed.clear();
}

bool ImagePager::lists(const Json& folder_id) const {
    return current_generation > 0 && folder_ids_equal(folder, folder_id);
}

std::optional<ImagePager::Request> ImagePager::next() {
    if (on_its_way || !has_more)
        return std::nullopt;
    on_its_way = true;
    return Request{current_generation, folder, next_offset};
}

bool ImagePager::refilling() const {
    return has_more && !on_its_way && pages < pages_wanted;
}

bool ImagePager::awaited(const Request& request) const {
    return on_its_way && request.generation == current_generation && request.offset == next_offset;
}

std::vector<ImageRecord> ImagePager::take(const Request& request, const ImagePage& page) {
    if (!awaited(request))
        return {};
    on_its_way = false;
    const auto received = static_cast<long long>(page.images.size());
    // The next page begins after what this one brought, so that a service that sends more than
    // it was asked for skips nothing and repeats nothing.
    const long long offset = next_offset + received;
    has_more = received >= PAGE_SIZE && offset <= INT_MAX && (!page.total || offset < *page.total);
    next_offset = static_cast<int>(std::min<long long>(offset, INT_MAX));

    // Only an image that an earlier page listed is left out: every record of one reply is the
    // service's own word and is listed, ids repeated within it included.
    std::vector<ImageRecord> fresh;
    std::vector<std::string> ids;
    for (const ImageRecord& image : page.images) {
        if (!image.id.is_null()) {
            std::string id = image.id.dump();
            if (listed.contains(id))
                continue;
            ids.push_back(std::move(id));
        }
        fresh.push_back(image);
    }
    listed.insert(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
    if (received > 0)
        ++pages;
    return fresh;
}

void ImagePager::fail(const Request& request) {
    if (!awaited(request))
        return;
    on_its_way = false;
    pages_wanted = pages;
    if (request.offset == 0)
        has_more = false;
}
