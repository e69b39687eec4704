#pragma once

#include "conversion/helper_contract.h"

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

// How a child process ended.
struct ChildOutcome {
    bool exited = false; // normally, with exit_code; otherwise killed by term_signal
    int exit_code = 0;
    int term_signal = 0;
    bool timed_out = false; // killed after limits.wall_seconds
    bool stopped = false;   // killed because stop was requested
    // The processor time it used and the time it ran, to tell its limits from a signal of
    // someone else's.
    double cpu_seconds = 0;
    double wall_seconds = 0;
    // The start of its standard error; the rest is read and dropped.
    std::string error_output;
};

inline constexpr std::size_t MAX_ERROR_OUTPUT = 4096;

// The exit status of a child that could not start its program.
inline constexpr int EXEC_FAILED = 127;

// Runs the program at arguments[0] with the given arguments and waits for it. The child gets
// /dev/null as standard input and output, a pipe as standard error, no other descriptor of this
// process, the resource limits (lower_resource_limits) and the same environment. It is killed once
// limits.wall_seconds have passed, at once when stop is requested, and by the kernel when the
// calling thread ends, however this process ends. Blocks the calling thread until the child has
// ended; never call it on the UI thread. Throws std::runtime_error with a German message when the
// child cannot be started.
ChildOutcome run_child(const std::vector<std::string>& arguments, const ConversionLimits& limits,
                       std::stop_token stop);
