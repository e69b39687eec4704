#include "transfer_handle.h"

#include "service/transfer_rules.h"

#include <memory>

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// A thread's handles of one kind. The multi handle runs the easy one and keeps its connections
// for the next transfer; it goes first at the end of the thread, and the easy one is never left
// in it.
struct Handles {
    std::unique_ptr<CURL, EasyCleanup> easy;
    std::unique_ptr<CURLM, MultiCleanup> multi;
};

} // namespace

TransferHandle::TransferHandle(Kind kind) {
    // On the thread of the first transfer: setting up TLS costs the window nothing then.
    init_transfers();
    thread_local Handles handles[2];
    Handles& mine = handles[kind == Kind::Service ? 0 : 1];
    if (!mine.easy)
        mine.easy.reset(curl_easy_init());
    if (!mine.multi)
        mine.multi.reset(curl_multi_init());
    if (!mine.easy || !mine.multi)
        fail_transfer("libcurl konnte nicht gestartet werden.");
    easy = mine.easy.get();
    multi = mine.multi.get();
}

TransferHandle::~TransferHandle() {
    curl_easy_reset(easy);
}

CURLcode TransferHandle::perform(const std::stop_token& stop) const {
    // A host name being looked up is resolved on a thread of libcurl's own, which a stopped
    // transfer would wait for, for as long as the network's resolver takes (half a minute and
    // more): the lookup is left to end by itself instead, so a stop ends the transfer at once.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK)
        fail_transfer(curl_multi_strerror(added));
    const std::stop_callback wake(stop, [multi = multi] { curl_multi_wakeup(multi); });
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (int running = 1; running > 0 && !stop.stop_requested();) {
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code == CURLM_OK && running > 0)
            code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        if (code != CURLM_OK) {
            curl_multi_remove_handle(multi, easy);
            fail_transfer(curl_multi_strerror(code));
        }
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    }
    // Removing a transfer that has not ended aborts it and closes its connection.
    curl_multi_remove_handle(multi, easy);
    return result;
}
