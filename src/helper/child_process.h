#pragma once

#include "conversion/helper_contract.h"

#include <cstddef>
#include <stop_token>
#include <string>
#include <sys/types.h>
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

// A child started by start_child: its process id, and the read end of a pipe that is its standard
// error, which the caller owns.
struct StartedChild {
    pid_t pid = -1;
    int error_output = -1;
};

// How start_child sets a child up beyond what run_child gives every one.
struct ChildSetup {
    // Its standard input; -1: /dev/null.
    int input = -1;
    // A helper that waits for its job: of this process's environment it gets only the settings of
    // the sanitizers, and the processor time of its start does not count against the job.
    bool waiting = false;
};

// Starts the program at arguments[0] as run_child does, without waiting for it. The child ends
// with the calling thread: start it on one that lives as long as the child may. Throws
// std::runtime_error with a German message when the child cannot be started.
StartedChild start_child(const std::vector<std::string>& arguments, const ConversionLimits& limits,
                         const ChildSetup& setup = {});

// Waits for a child that start_child started, as run_child does, counting limits.wall_seconds from
// now; closes child.error_output. Blocks: never call it on the UI thread.
ChildOutcome wait_for_child(StartedChild child, const ConversionLimits& limits,
                            std::stop_token stop);

// Runs the program at arguments[0] with the given arguments and waits for it. The child gets
// /dev/null as standard input and output, a pipe as standard error, no other descriptor of this
// process, the resource limits (lower_resource_limits) and the same environment. It is killed once
// limits.wall_seconds have passed, at once when stop is requested, and by the kernel when the
// calling thread ends, however this process ends. Blocks the calling thread until the child has
// ended; never call it on the UI thread. Throws std::runtime_error with a German message when the
// child cannot be started.
ChildOutcome run_child(const std::vector<std::string>& arguments, const ConversionLimits& limits,
                       std::stop_token stop);
