#include "transfer_handle.h"

#include "service/transfer_rules.h"

#include <memory>

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

using Handle = std::unique_ptr<CURL, EasyCleanup>;

} // namespace

TransferHandle::TransferHandle(Kind kind) {
    thread_local Handle handles[2];
    Handle& slot = handles[kind == Kind::Service ? 0 : 1];
    if (!slot)
        slot.reset(curl_easy_init());
    handle = slot.get();
    if (handle == nullptr)
        fail_transfer("libcurl konnte nicht gestartet werden.");
}

TransferHandle::~TransferHandle() {
    curl_easy_reset(handle);
}
