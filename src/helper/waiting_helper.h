#pragma once

#include "conversion/helper_contract.h"
#include "helper/child_process.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// A conversion helper started ahead of time in its waiting mode (conversion/helper_contract.h), so
// that a job finds its libraries loaded, the image library started and the confinement in place.
// There is one of each mode in this process, started on a thread of its own that lives as long as
// the process: the helper ends with the process, however that ends. A waiting helper holds no file
// of the user and no setting of this process; one that has died meanwhile is replaced without a
// word, and its job goes to a helper started as before.
class WaitingHelper {
public:
    enum class Mode { Webp, Thumbnails };

    static WaitingHelper& of(Mode mode);

    // Starts a helper of the program that converter_path() names, in the background, unless one
    // of it waits already (one of another program is ended). Returns at once; until a job has
    // come, nothing more is started.
    void prepare();
    // Starts at most count more helpers, for a process that knows how many jobs it has (an upload
    // from the command line): a helper that waits for a job that never comes takes a processor
    // from the last one's upload. Without a call, there is no limit.
    void limit_starts(int count);

    // Whether a job run with these limits could go to the waiting helper: one was prepared, for
    // the program converter_path() names, and the limits are its mode's own.
    bool available(const ConversionLimits& limits);

    // Hands a job to the waiting helper, the arguments of its command line after the program's
    // name (the pairs last) with the descriptors of every pair's source and target, opened as the
    // helper would (conversion/job_files.h), and waits for its end as run_child does; then the
    // next helper is prepared. The descriptors stay the caller's. Returns nothing when no
    // helper could take the job (none waits, or it ended before taking it): the caller then
    // removes the targets it made and starts a helper with run_child.
    std::optional<ChildOutcome> run(const std::vector<std::string>& arguments,
                                    const std::vector<int>& descriptors,
                                    const ConversionLimits& limits, std::stop_token stop);

    // A helper process that waits, or one taken for a job.
    struct Process;

private:
    struct State;
    explicit WaitingHelper(Mode mode);
    ~WaitingHelper();
    WaitingHelper(const WaitingHelper&) = delete;
    WaitingHelper& operator=(const WaitingHelper&) = delete;

    void start_helpers();

    const std::unique_ptr<State> state;
};

// Prepares the waiting helpers of both modes at the first idle moment after a window of this
// process has appeared (at the latest two seconds after the event loop runs), so that their start
// does not slow the window's.
void prepare_waiting_helpers_when_idle();
