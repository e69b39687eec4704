// Loaded with LD_PRELOAD: the look-up of every host name ending in ".stalled.test" hangs for
// STALL_SECONDS, as the resolver of a broken network does, and then fails. Each such look-up first
// writes a line to the file that STALLED_RESOLVER_LOG names, so that a test knows it waits. Every
// other name goes to the C library's resolver.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

constexpr long STALL_SECONDS = 60;

bool stalled(const char* node) {
    static const char suffix[] = ".stalled.test";
    const std::size_t length = node != nullptr ? std::strlen(node) : 0;
    return length >= sizeof suffix - 1 &&
           std::strcmp(node + length - (sizeof suffix - 1), suffix) == 0;
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    if (!stalled(node)) {
        using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
        static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
        return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
    }
    if (const char* log = std::getenv("STALLED_RESOLVER_LOG")) {
        if (std::FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s\n", node);
            std::fclose(file);
        }
    }
    timespec left{STALL_SECONDS, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return EAI_AGAIN;
}
