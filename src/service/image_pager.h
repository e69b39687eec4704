#pragma once

#include "service/image_page.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The bookkeeping of a folder's images listed a page at a time: which page is asked for next,
// whether there is one, and which answers still count. Pages are asked for one at a time and in
// order, each once (and again only after it failed). Every start() begins a new generation: an
// answer counts only while the generation that asked for it is the current one.
class ImagePager {
public:
    static constexpr int PAGE_SIZE = 25;

    struct Request {
        int generation = 0;
        Json folder_id;
        int offset = 0;
    };

    // Starts listing folder_id from its first image. The first pages pages follow one another
    // without the user (a refresh lists as many as were listed before it).
    void start(const Json& folder_id, int pages = 1);
    // Whether folder_id is the folder being listed.
    bool lists(const Json& folder_id) const;

    // The page to ask for next, marked as on its way; none while a page is on its way, after the
    // last page, or before the first start().
    std::optional<Request> next();
    // Whether the page to ask for next follows without the user: one of a refresh's pages.
    bool refilling() const;
    // Whether request is the page on its way for the current generation.
    bool awaited(const Request& request) const;
    // The answer to the awaited request: its records to list, in order, without those that an
    // earlier page listed (a folder that changed between two pages repeats one at their border).
    // A page that is not full is the last; so is one that reaches the total that the service
    // gives.
    std::vector<ImageRecord> take(const Request& request, const ImagePage& page);
    // The awaited request failed: the same page is asked for at the next next(), and a refresh's
    // pages stop where they are. After a failed first page nothing is asked for.
    void fail(const Request& request);

    int generation() const { return current_generation; }
    // Pages that listed at least one image since start().
    int pages_listed() const { return pages; }
    // The pages that a refresh starting now lists again: those listed, or those that the refresh
    // on its way is to list, whichever are more.
    int pages_to_relist() const { return std::max(pages, pages_wanted); }
    bool loading() const { return on_its_way; }
    // Whether the folder may hold images beyond those listed.
    bool more() const { return has_more; }

private:
    int current_generation = 0;
    Json folder;
    int next_offset = 0;
    int pages = 0;
    int pages_wanted = 0;
    bool on_its_way = false;
    bool has_more = false;
    // The ids of the listed images, as JSON text; images without an id are never left out.
    std::set<std::string> listed;
};
