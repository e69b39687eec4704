#pragma once

#include "service/link_fetcher.h"

#include <cstddef>
#include <stop_token>
#include <string>

// The file behind an image's link, fetched into a private temporary folder
// "korvelo_gui_thumbnail_..." for the helper to make its picture of. The folder, with the file and
// the picture, goes with the object.
class FetchedImage {
public:
    // Throws std::runtime_error with a German message when the folder cannot be made or the fetch
    // fails (LinkFetcher::fetch); no folder is left behind then. Blocks.
    FetchedImage(const LinkFetcher& fetcher, std::string url, std::stop_token stop);
    ~FetchedImage();
    FetchedImage(const FetchedImage&) = delete;
    FetchedImage& operator=(const FetchedImage&) = delete;

    const std::string& url() const { return url_; }
    // The bytes fetched, at most the fetcher's limit.
    std::size_t size() const { return size_; }
    // The fetched file, and where the helper is to write the picture.
    std::string source() const { return dir + "/link"; }
    std::string target() const { return dir + "/picture"; }

private:
    void remove() const;

    std::string url_;
    std::string dir;
    std::size_t size_ = 0;
};
