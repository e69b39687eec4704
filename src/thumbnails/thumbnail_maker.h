#pragma once

#include "thumbnails/fetched_image.h"

#include <stop_token>
#include <string>
#include <vector>

// What the helper made of one image.
struct ThumbnailResult {
    // The bytes the helper wrote, still to be checked; empty when it made none.
    std::string picture;
    // Why there is none, in German, naming the image's link where the helper named its file.
    std::string failure;
};

// Makes the pictures of images, at most size pixels (up to helper::MAX_PICTURE_SIZE) on their
// longer sides, with the helper program in its thumbnail mode (conversion/helper_contract.h) under
// picture_limits(size), as many to a run as the mode takes for that size; where two processors are
// free, two runs side by side share a larger batch, each under the limits of its own. A run that
// ends early (at a limit, or in a crash) is blamed on the image it was making, and the images after
// it are made in another run. Returns a result for every image, in their order; after a stop
// request, which ends a running helper at once, the results mean nothing. Blocks: never call it on
// the UI thread.
std::vector<ThumbnailResult> make_thumbnails(const std::vector<const FetchedImage*>& images,
                                             int size, std::stop_token stop = {});
