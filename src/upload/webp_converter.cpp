#include "webp_converter.h"

#include "base/descriptor.h"
#include "conversion/job_files.h"
#include "upload/child_process.h"
#include "upload/temp_dir.h"
#include "upload/waiting_helper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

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

constexpr char CANCELLED[] = "Die Umwandlung wurde abgebrochen.";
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

// Function-local, so that tests may set the path from their own static initialisers.
struct ChosenPath {
    std::mutex mutex;
    std::string path;
};

ChosenPath& chosen_converter_path() {
    static ChosenPath chosen;
    return chosen;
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
            throw std::runtime_error(CANCELLED);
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

std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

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

std::string helper_failure_message(const ChildOutcome& outcome, const std::string& program,
                                   const ConversionLimits& limits) {
    if (outcome.stopped)
        return CANCELLED;
    if (outcome.timed_out)
        return helper::LIMIT_MESSAGE;
    const std::string output = trimmed(outcome.error_output);
    if (outcome.exited) {
        switch (outcome.exit_code) {
        case helper::LIMIT:
            return helper::LIMIT_MESSAGE;
        case helper::USAGE:
            return "Die Bildumwandlung wurde falsch aufgerufen: " + program;
        case EXEC_FAILED:
            return "Die Bildumwandlung konnte nicht gestartet werden: " + program;
        case helper::FAILED:
            if (!output.empty())
                return output;
            break;
        default:
            break;
        }
        return "Die Bildumwandlung ist fehlgeschlagen (Status " +
               std::to_string(outcome.exit_code) + ").";
    }
    // A signal ends the helper when it reaches a limit: the processor time (SIGXCPU, then SIGKILL
    // at the hard limit a second later), its own alarm at the wall time (SIGALRM), or GLib's abort
    // when an allocation fails beyond the memory limit (it says so first). SIGXCPU is the limit's
    // own signal: on a busy machine the time counted at the end can fall short of the limit the
    // kernel enforced. A SIGKILL or SIGALRM from anyone else is told apart by the time the helper
    // had used.
    switch (outcome.term_signal) {
    case SIGXCPU:
        return helper::LIMIT_MESSAGE;
    case SIGKILL:
        if (outcome.cpu_seconds >= limits.cpu_seconds - 0.5)
            return helper::LIMIT_MESSAGE;
        break;
    case SIGALRM:
        if (outcome.wall_seconds >= limits.wall_seconds - 0.5)
            return helper::LIMIT_MESSAGE;
        break;
    case SIGABRT:
        if (output.find("alloc") != std::string::npos || output.find("memory") != std::string::npos)
            return helper::LIMIT_MESSAGE;
        [[fallthrough]];
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGSYS:
        return "Die Bildumwandlung ist unerwartet abgebrochen (Signal " +
               std::to_string(outcome.term_signal) + "). Die Datei ist vermutlich beschädigt.";
    default:
        break;
    }
    return "Die Bildumwandlung wurde von außen beendet (Signal " +
           std::to_string(outcome.term_signal) + ").";
}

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

std::string converter_path() {
    {
        ChosenPath& chosen = chosen_converter_path();
        const std::lock_guard lock(chosen.mutex);
        if (!chosen.path.empty())
            return chosen.path;
    }
    // The real path: a link to the program in another folder still finds its helper.
    const QString dir = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    return QFile::encodeName(dir).toStdString() + "/" + helper::PROGRAM_NAME;
}

void set_converter_path(const std::string& path) {
    ChosenPath& chosen = chosen_converter_path();
    const std::lock_guard lock(chosen.mutex);
    chosen.path = path;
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
