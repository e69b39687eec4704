#pragma once

#include "service/account.h"
#include "service/folder.h"
#include "service/image_page.h"
#include "service/json_util.h"
#include "service/upload_receipt.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Blocking client of the Korvelo HTTP JSON interface, which turns the service's replies into the
// records the program reads. Every failure (transport, a reply that is no JSON or beyond the
// limits of parse_json or MAX_REPLY_BYTES, an HTTP status of 400 or more, a reply whose "success"
// is false, or empty where the operation needs it set, a record of the wrong shape) is thrown as
// std::runtime_error with a German message.
// The fields are fixed at construction; one client may be used from several threads at once,
// each thread reusing its own connections.
class KorveloClient {
public:
    // What account() throws when the service refuses the key: HTTP 401 or 403, or a reply whose
    // "success" is false; upload_webp throws it for HTTP 401 or 403. Its message is the reply as
    // pretty JSON, as that of every refusal.
    class KeyRefused : public std::runtime_error {
    public:
        KeyRefused(const std::string& message, std::string service_text)
            : std::runtime_error(message)
            , service_text(std::move(service_text)) {}
        // The reply's own "error" (or "message") text; empty where it gives none.
        const std::string service_text;
    };

    struct Timeouts {
        std::chrono::milliseconds connect{std::chrono::seconds(60)};
        // The longest wait for data: a transfer that moves less than a byte a second for this
        // long fails, however long the whole transfer takes. libcurl averages the speed over the
        // last few seconds, so a stall right after a burst of data lasts up to five seconds more.
        std::chrono::milliseconds stall{std::chrono::seconds(60)};
        // The longest that account, folders, images and delete may take from start to the last
        // byte, however steadily the service drips its reply. The upload has no such limit: a
        // large file on a slow line may take long, and the stall limit ends it when it stops.
        std::chrono::milliseconds total{std::chrono::seconds(60)};
    };

    // A reply whose body, decoded, is larger fails while it is being received: a compressed reply
    // cannot inflate beyond it.
    static constexpr std::size_t MAX_REPLY_BYTES = 16 * 1024 * 1024;

    KorveloClient(std::string_view api_base, std::string_view api_key);
    KorveloClient(std::string_view api_base, std::string_view api_key, Timeouts timeouts);

    // A stop request ends any call at once, in whatever phase; the call then fails.
    Account account(std::stop_token stop = {}) const;
    std::vector<Folder> folders(std::stop_token stop = {}) const;
    // folder_id null means "no folder": the query then carries only limit and offset.
    ImagePage images(const Json& folder_id = nullptr, int limit = 25, int offset = 0,
                     std::stop_token stop = {}) const;
    // Told the bytes of the request sent so far and their total, on the calling thread, as the
    // transfer goes on.
    using Progress = std::function<void(std::int64_t sent, std::int64_t total)>;

    // Fails unless the reply's "success" is set.
    UploadReceipt upload_webp(const std::string& file_path, const std::string& original_name,
                              const Json& folder_id = nullptr, std::stop_token stop = {},
                              const Progress& progress = {}) const;
    // Fails unless the reply's "success" is set.
    void delete_image(long long image_id, std::stop_token stop = {}) const;

    const std::string& api_base() const { return api_base_; }
    const std::string& api_key() const { return api_key_; }

private:
    struct Request;
    Json request(const Request& request) const;

    std::string api_base_;
    std::string api_key_;
    Timeouts timeouts_;
};

// The address of an endpoint below api_base, with exactly one "/" between the two.
std::string endpoint_url(std::string_view api_base, std::string_view endpoint);

// The schemes a request to url may be redirected to: a request that went out over https never goes
// on in plain http, where the key would travel unencrypted.
const char* redirect_protocols(std::string_view url);

// What a failure message shows of a reply that is no JSON: its first 500 characters, decoded by the
// charset that content_type declares (UTF-8 otherwise, invalid bytes replaced), or "(leer)". Only
// the first few KiB are decoded, however long the body.
std::string body_preview(std::string_view body, std::string_view content_type);

// The JSON of a reply with the given HTTP status, body and Content-Type header, as every request
// reads it. Fails with the German message the class describes: a body that is no JSON is shown
// through body_preview, a refusal (status, or "success" false) as pretty JSON.
Json read_reply(long status, std::string body, std::string_view content_type);

// Upload and deletion have happened only when the reply's "success" is set: reply then, and
// otherwise a failure that shows it as pretty JSON.
Json require_success(Json reply);
