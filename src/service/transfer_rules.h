#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

// The rules every transfer of this program follows, to the service and to image links alike: the
// address url, http and https only, also on redirects, where a transfer that went out over https
// never goes on in plain http; certificates and host names verified; time-outs that raise no
// signal, since several threads transfer at once; compressed replies accepted, the body then
// arriving decoded; the program's user agent. Returns the first option libcurl refused.
CURLcode set_transfer_rules(CURL* handle, const std::string& url);

// Ends a transfer that moves no byte for stall (rounded up to whole seconds, at least one), while
// a slow one that keeps moving goes on. Returns the first option libcurl refused.
CURLcode set_stall_limit(CURL* handle, std::chrono::milliseconds stall);

// Sets libcurl up for the whole process, once, on the thread that calls it first: every handle is
// made after it (TransferHandle calls it). Threads that call it meanwhile wait until it is done,
// and libcurl's own set-up may run beside other threads (Debian's libcurl is built thread-safe).
void init_transfers();

// What a transfer that failed says: "Verbindungsfehler: " and the description.
[[noreturn]] void fail_transfer(const std::string& description);
// The same for a transfer that ended with code, followed, where libcurl's English description
// names a common cause, by a German line that says what it means for the user.
[[noreturn]] void fail_transfer(CURLcode code, const std::string& description);
// Fails the transfer with libcurl's description when code is no success.
void check_transfer(CURLcode code);
