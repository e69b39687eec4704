#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

// Fetches what a public link points at, such as the file behind an image's full_url. Image links
// may point to any host, so nothing that identifies the user goes with a request: no API key, no
// other header of the client's, no cookie, and connections of its own (one libcurl handle per
// thread, apart from the client's). Transfers follow the client's rules (set_transfer_rules) and
// the limits below. One fetcher may be used from several threads at once.
class LinkFetcher {
public:
    struct Limits {
        // The body, counted decoded as it arrives: a compressed body cannot inflate beyond it.
        std::size_t max_bytes = 16 * 1024 * 1024;
        std::chrono::milliseconds connect{std::chrono::seconds(10)};
        // A transfer that moves less than a byte a second for this long fails; libcurl counts it
        // in whole seconds.
        std::chrono::milliseconds stall{std::chrono::seconds(10)};
        // From the start to the last byte, however steadily a body drips.
        std::chrono::milliseconds total{std::chrono::seconds(20)};
    };

    LinkFetcher();
    explicit LinkFetcher(Limits limits);

    // Writes the body behind url into the open file fd. Throws std::runtime_error with a German
    // message when url or a redirect leads anywhere but http or https, the transfer fails or
    // outlasts the limits, the server answers with a status of 400 or more or without any
    // (HTTP/0.9), the body is larger than max_bytes, or fd takes no more; fd may then hold part of
    // the body. A stop request ends the transfer at once, and the call then fails. Blocks: never
    // call it on the UI thread.
    void fetch(const std::string& url, int fd, std::stop_token stop = {}) const;

    const Limits& limits() const { return limits_; }

private:
    Limits limits_;
};
