/*
 * Puts the shared options on a libcurl easy handle and turns libcurl's error codes into exceptions
 * with German text. The two setters return a code rather than throw, so a caller passes their
 * result to check_transfer. That function and the two-argument fail_transfer both end in the
 * one-argument fail_transfer, where the exception is thrown. Resetting a handle clears these
 * options, so they have to be set again for the next transfer.
 */
#include "transfer_rules.h"

#include "service/korvelo_client.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr char USER_AGENT[] = "Korvelo-Linux-GUI/0.1";

} // namespace

CURLcode set_transfer_rules(CURL* handle, const std::string& url) {
    // The list is evaluated in full before the loop starts, so a refused option does not keep the
    // later ones from being set; the loop only picks the first error. libcurl copies the strings,
    // so url need not outlive the call.
    for (const CURLcode code : {
             curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
             curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"),
             curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
             curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url)),
             curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 30L),
             curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
             curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
             curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
             curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, ""),
             curl_easy_setopt(handle, CURLOPT_USERAGENT, USER_AGENT),
         }) {
        if (code != CURLE_OK)
            return code;
    }
    return CURLE_OK;
}

CURLcode set_stall_limit(CURL* handle, std::chrono::milliseconds stall) {
    // 1500 ms gives (1500 + 999) / 1000 = 2 seconds. A stall of 0 would give 0, which libcurl
    // reads as no limit, hence the minimum of 1.
    const auto seconds = std::max<long long>(1, (stall.count() + 999) / 1000);
    if (const CURLcode code = curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        code != CURLE_OK)
        return code;
    return curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(seconds));
}

void init_transfers() {
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)global_init;
}

void fail_transfer(const std::string& description) {
    throw std::runtime_error("Verbindungsfehler: " + description);
}

void fail_transfer(CURLcode code, const std::string& description) {
    // The German sentence says what happened; libcurl's own words follow for whoever asks further.
    const char* meaning = nullptr;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        meaning = "Der Server ist unbekannt: Besteht eine Internetverbindung, und ist die Adresse "
                  "richtig geschrieben?";
        break;
    case CURLE_COULDNT_CONNECT:
        meaning = "Der Server nimmt keine Verbindung an: Er ist nicht erreichbar oder die Adresse "
                  "ist falsch.";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        meaning = "Der Server hat nicht rechtzeitig geantwortet.";
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        meaning = "Die verschlüsselte Verbindung zum Server ließ sich nicht sicher aufbauen.";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        meaning = "Der Server leitet die Anfrage immer weiter um, ohne zu antworten.";
        break;
    default:
        break;
    }
    // A code without a sentence above passes on the description alone.
    fail_transfer(meaning != nullptr ? meaning + ("\nDetails: " + description) : description);
}

void check_transfer(CURLcode code) {
    if (code != CURLE_OK)
        fail_transfer(curl_easy_strerror(code));
}
