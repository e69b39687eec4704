#pragma once

#include <cstdint>
#include <sys/resource.h>

// Bounds for one run of the conversion helper, korvelo_convert. The window's process sets them on
// the child before it starts the helper, and the helper applies its own defaults on top, so
// whoever starts it can only make them tighter.
struct ConversionLimits {
    // Private writable memory as the kernel counts it: heap, thread stacks and decoder buffers,
    // reserved or touched. Images the helper accepts stay below it (the extreme ones, 200
    // megapixels in a single row of strips, touch about 600 MiB); the rest is refused before
    // decoding.
    std::uint64_t memory_bytes = std::uint64_t{1} << 30;
    int cpu_seconds = 30;
    int wall_seconds = 60;
};

// What the user reads when a conversion reaches one of the limits.
inline constexpr char LIMIT_MESSAGE[] =
    "Das Bild ist zu groß oder zu aufwendig, um es umzuwandeln.";

// The shadow memory of the address and thread sanitizers alone is larger than any sensible data
// limit, so builds with them run the helper without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool MEMORY_LIMIT_ENFORCED = false;
#else
inline constexpr bool MEMORY_LIMIT_ENFORCED = true;
#endif

// Lowers the process's resource limits to the given ones and never raises any. Calls nothing but
// getrlimit and setrlimit, so a child may use it between fork and exec. Returns false when a limit
// could not be set.
inline bool lower_resource_limits(const ConversionLimits& limits) noexcept {
    const auto lower = [](int resource, rlim_t soft, rlim_t hard) {
        rlimit current{};
        if (::getrlimit(resource, &current) != 0)
            return false;
        const auto lowest = [](rlim_t a, rlim_t b) {
            return a == RLIM_INFINITY ? b : b == RLIM_INFINITY ? a : a < b ? a : b;
        };
        const rlimit wanted{lowest(current.rlim_cur, soft), lowest(current.rlim_max, hard)};
        return ::setrlimit(resource, &wanted) == 0;
    };
    bool ok = true;
    if (MEMORY_LIMIT_ENFORCED)
        ok = lower(RLIMIT_DATA, limits.memory_bytes, limits.memory_bytes) && ok;
    // SIGXCPU at the soft limit ends the helper; the hard limit one second later kills it even
    // if it caught that signal.
    const auto cpu = static_cast<rlim_t>(limits.cpu_seconds);
    ok = lower(RLIMIT_CPU, cpu, cpu + 1) && ok;
    // A crashing decoder must not leave the user's picture behind in a core file.
    ok = lower(RLIMIT_CORE, 0, 0) && ok;
    // The WebP of at most 800 × 800 pixels is far smaller than this.
    ok = lower(RLIMIT_FSIZE, rlim_t{64} << 20, rlim_t{64} << 20) && ok;
    return ok;
}
