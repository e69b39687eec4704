#pragma once

#include <curl/curl.h>

#include <stop_token>

// The calling thread's libcurl handles for one kind of transfer, for the time of one transfer.
// The handles keep the connections they opened alive for the thread's next transfer of that kind,
// and no handle is ever touched by two threads. The kinds keep handles apart: the connections to
// the service, which carry the key, are never used for image links, nor the other way round. When
// the transfer ends the easy handle is reset, so no option of one transfer (buffers, lists and
// forms that are gone by then) reaches the next; its live connections stay.
class TransferHandle {
public:
    enum class Kind { Service, ImageLinks };

    // Throws with the German transfer failure when libcurl cannot make its handles.
    explicit TransferHandle(Kind kind);
    ~TransferHandle();
    TransferHandle(const TransferHandle&) = delete;
    TransferHandle& operator=(const TransferHandle&) = delete;

    // The easy handle, on which the transfer is set up.
    CURL* get() const { return easy; }

    // Runs the transfer to its end, or until stop is requested, which wakes it at once (where
    // curl_easy_perform would notice only on its next second), in whatever phase, the lookup of
    // the host name included; it then ends with CURLE_ABORTED_BY_CALLBACK and its connection is
    // closed.
    CURLcode perform(const std::stop_token& stop) const;

private:
    CURL* easy;
    CURLM* multi;
};
