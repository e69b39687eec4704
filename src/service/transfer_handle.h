#pragma once

#include <curl/curl.h>

// The calling thread's libcurl handle for one kind of transfer, for the time of one transfer.
// A handle keeps the connections it opened alive for the thread's next transfer of that kind, and
// no handle is ever touched by two threads. The kinds keep handles apart: the connections to the
// service, which carry the key, are never used for image links, nor the other way round. When the
// transfer ends the handle is reset, so no option of one transfer (buffers, lists and forms that
// are gone by then) reaches the next; its live connections stay.
class TransferHandle {
public:
    enum class Kind { Service, ImageLinks };

    // Throws with the German transfer failure when libcurl cannot make a handle.
    explicit TransferHandle(Kind kind);
    ~TransferHandle();
    TransferHandle(const TransferHandle&) = delete;
    TransferHandle& operator=(const TransferHandle&) = delete;

    CURL* get() const { return handle; }

private:
    CURL* handle;
};
