#pragma once

#include "base/sanitizers.h"
#include "conversion/helper_contract.h"

#include <sys/resource.h>

// The shadow memory of the address and thread sanitizers alone is larger than any sensible data
// limit, so builds with them run the helper without one.
#if defined(KORVELO_ADDRESS_SANITIZER) || defined(KORVELO_THREAD_SANITIZER)
inline constexpr bool MEMORY_LIMIT_ENFORCED = false;
#else
inline constexpr bool MEMORY_LIMIT_ENFORCED = true;
#endif

// Lowers the process's resource limits to the given ones and never raises any; the processor time
// counts from cpu_seconds_used on, for a helper that waited for its job. Calls nothing but
// getrlimit and setrlimit, so a child may use it between fork and exec. Returns false when a limit
// could not be set.
inline bool lower_resource_limits(const ConversionLimits& limits,
                                  rlim_t cpu_seconds_used = 0) noexcept {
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
    const auto cpu = cpu_seconds_used + static_cast<rlim_t>(limits.cpu_seconds);
    ok = lower(RLIMIT_CPU, cpu, cpu + 1) && ok;
    // A crashing decoder must not leave the user's picture behind in a core file.
    ok = lower(RLIMIT_CORE, 0, 0) && ok;
    ok = lower(RLIMIT_FSIZE, limits.output_bytes, limits.output_bytes) && ok;
    return ok;
}

// The processor time this process has used so far, in whole seconds rounded up.
inline rlim_t cpu_seconds_used() noexcept {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 1;
    const auto microseconds = [](timeval time) {
        return static_cast<rlim_t>(time.tv_sec) * 1'000'000 + static_cast<rlim_t>(time.tv_usec);
    };
    return (microseconds(usage.ru_utime) + microseconds(usage.ru_stime) + 999'999) / 1'000'000;
}
