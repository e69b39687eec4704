#include "webp_converter.h"

#include "base/descriptor.h"
#include "conversion/job_files.h"
#include "helper/child_process.h"
#include "helper/helper_program.h"
#include "helper/temp_dir.h"
#include "helper/waiting_helper.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Short enough for every file system, long enough to recognise the source in the log.
constexpr std::size_t MAX_WEBP_STEM_BYTES = 100;

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_dir(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// One helper at a time in this process: a helper may use hundreds of megabytes, and uploads
// started one after the other must not add those up.
std::mutex turn_mutex;
std::condition_variable_any turn_free;
bool turn_taken = false;

class HelperTurn {
public:
    explicit HelperTurn(std::stop_token stop) {
        std::unique_lock lock(turn_mutex);
        if (!turn_free.wait(lock, stop, [] { return !turn_taken; }))
            throw std::runtime_error(CONVERSION_CANCELLED);
        turn_taken = true;
    }
    ~HelperTurn() {
        {
            const std::lock_guard lock(turn_mutex);
            turn_taken = false;
        }
        turn_free.notify_one();
    }
    HelperTurn(const HelperTurn&) = delete;
    HelperTurn& operator=(const HelperTurn&) = delete;
};

// The conversion by the helper that waits, which gets the files opened by this process as it
// would open them itself: a file that cannot be opened fails with the same message. Nothing
// when there is no such helper; the target is then not there, for one that starts anew.
std::optional<ChildOutcome> run_waiting(const std::vector<std::string>& job,
                                        const ConversionLimits& limits, std::stop_token stop) {
    WaitingHelper& waiting = WaitingHelper::of(WaitingHelper::Mode::Webp);
    if (!waiting.available(limits))
        return std::nullopt;
    const std::string& source_path = job[job.size() - 2];
    const std::string& target = job.back();
    const Descriptor source(open_image_file(source_path));
    const Descriptor target_fd(create_target(target));
    std::optional<ChildOutcome> outcome =
        waiting.run(job, {source.get(), target_fd.get()}, limits, stop);
    if (!outcome)
        ::unlink(target.c_str());
    return outcome;
}

} // namespace

std::string webp_file_name(std::string_view source_file_name) {
    const auto stem_start = source_file_name.find_first_not_of('.');
    const auto dot = source_file_name.rfind('.');
    const bool has_suffix =
        stem_start != std::string_view::npos && dot != std::string_view::npos && dot > stem_start;
    std::string_view stem = has_suffix ? source_file_name.substr(0, dot) : source_file_name;
    if (stem.size() > MAX_WEBP_STEM_BYTES) {
        // Cut before a character, never inside one: a UTF-8 sequence goes on with bytes
        // 10xxxxxx.
        std::size_t cut = MAX_WEBP_STEM_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem = stem.substr(0, cut > 0 ? cut : MAX_WEBP_STEM_BYTES);
    }
    std::string name(stem);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    }
    return name + ".webp";
}

std::string convert_to_webp(const std::string& source_path, int max_size, int quality,
                            std::stop_token stop, const ConversionLimits& limits) {
    if (max_size < helper::MIN_MAX_SIZE || max_size > helper::MAX_MAX_SIZE)
        throw std::runtime_error("Ungültige maximale Bildgröße: " + std::to_string(max_size));
    if (quality < helper::MIN_QUALITY || quality > helper::MAX_QUALITY)
        throw std::runtime_error("Ungültige WebP-Qualität: " + std::to_string(quality));
    struct stat info {};
    if (::stat(source_path.c_str(), &info) != 0)
        throw std::runtime_error(helper::open_failure_message(source_path, errno));
    // The helper checks again on what it opens; this spares starting it for a FIFO or device.
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error(helper::not_a_regular_file_message(source_path));

    const HelperTurn turn(stop);
    const std::string program = converter_path();
    const std::string dir = make_private_temp_dir(UPLOAD_DIR_PREFIX);
    const std::string target = dir + "/" + webp_file_name(file_name(source_path));
    try {
        const std::vector<std::string> job{helper::OPTION_MAX_SIZE,
                                           std::to_string(max_size),
                                           helper::OPTION_QUALITY,
                                           std::to_string(quality),
                                           helper::END_OF_OPTIONS,
                                           source_path,
                                           target};
        std::optional<ChildOutcome> outcome = run_waiting(job, limits, stop);
        if (!outcome) {
            std::vector<std::string> arguments{program};
            arguments.insert(arguments.end(), job.begin(), job.end());
            outcome = run_child(arguments, limits, stop);
        }
        if (!outcome->exited || outcome->exit_code != 0 || outcome->stopped)
            throw std::runtime_error(helper_failure_message(*outcome, program, limits));
    } catch (...) {
        remove_upload_dir(target);
        throw;
    }
    return target;
}

bool remove_upload_dir(const std::string& webp_path) {
    const std::string dir(parent_dir(webp_path));
    if (!file_name(dir).starts_with(UPLOAD_DIR_PREFIX))
        return false;
    if (::unlink(webp_path.c_str()) != 0 && errno != ENOENT)
        return false;
    return remove_private_temp_dir(dir);
}
