#include "link_fetcher.h"

#include "base/file_io.h"
#include "service/transfer_handle.h"
#include "service/transfer_rules.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace {

struct Sink {
    int fd = -1;
    std::size_t max_bytes = 0;
    std::size_t received = 0;
    bool too_large = false;
    int write_error = 0;
};

// libcurl hands over the body decoded, so a small compressed body that inflates without end is
// stopped here.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* sink = static_cast<Sink*>(target);
    const std::size_t length = size * count;
    if (length > sink->max_bytes - sink->received) {
        sink->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!write_all(sink->fd, {data, length})) {
        sink->write_error = errno;
        return CURL_WRITEFUNC_ERROR;
    }
    sink->received += length;
    return length;
}

// libcurl would take an address without a scheme for http.
bool starts_with_web_scheme(std::string_view url) {
    const auto starts_with = [url](std::string_view prefix) {
        return url.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    };
    return starts_with("http://") || starts_with("https://");
}

[[noreturn]] void fail_other_scheme() {
    throw std::runtime_error("Der Link führt zu einer Adresse, die weder http noch https ist.");
}

// libcurl refuses an answer without a status line, which no server has sent since HTTP/1.0, with
// the same code as a redirect to another scheme; only the address it reached tells them apart.
[[noreturn]] void fail_unsupported(CURL* curl) {
    char* reached = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &reached) != CURLE_OK ||
        reached == nullptr || !starts_with_web_scheme(reached))
        fail_other_scheme();
    throw std::runtime_error("Der Server antwortete ohne HTTP-Kopf (HTTP/0.9); eine solche "
                             "Antwort wird nicht angenommen.");
}

[[noreturn]] void fail_too_large(std::size_t max_bytes) {
    throw std::runtime_error("Die Datei hinter dem Link ist zu groß (mehr als " +
                             std::to_string(max_bytes >> 20) + " MiB).");
}

} // namespace

LinkFetcher::LinkFetcher() : LinkFetcher(Limits{}) {}

LinkFetcher::LinkFetcher(Limits limits) : limits_(limits) {}

void LinkFetcher::fetch(const std::string& url, int fd, std::stop_token stop) const {
    if (!starts_with_web_scheme(url))
        fail_other_scheme();
    const TransferHandle handle(TransferHandle::Kind::ImageLinks);
    CURL* curl = handle.get();
    char error[CURL_ERROR_SIZE] = {};
    Sink sink{.fd = fd, .max_bytes = limits_.max_bytes};

    check_transfer(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error));
    check_transfer(set_transfer_rules(curl, url));
    check_transfer(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    // A status of 400 or more ends the transfer before its body is read.
    check_transfer(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L));
    // A declared length beyond the limit ends it before the first byte of the body.
    check_transfer(
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits_.max_bytes)));
    check_transfer(
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(limits_.connect.count())));
    check_transfer(set_stall_limit(curl, limits_.stall));
    check_transfer(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(limits_.total.count())));
    check_transfer(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body));
    check_transfer(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink));

    const CURLcode result = handle.perform(stop);
    if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED)
        fail_too_large(limits_.max_bytes);
    if (sink.write_error != 0)
        throw std::runtime_error(
            "Die Datei hinter dem Link konnte nicht zwischengespeichert werden.\nFehler: " +
            std::string(std::strerror(sink.write_error)));
    switch (result) {
    case CURLE_OK:
        return;
    case CURLE_ABORTED_BY_CALLBACK:
        throw std::runtime_error("Der Abruf wurde abgebrochen.");
    case CURLE_UNSUPPORTED_PROTOCOL:
        fail_unsupported(curl);
    case CURLE_HTTP_RETURNED_ERROR: {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        throw std::runtime_error("Der Server antwortete mit HTTP-Code " + std::to_string(status) +
                                 ".");
    }
    default:
        fail_transfer(error[0] != '\0' ? error : curl_easy_strerror(result));
    }
}
