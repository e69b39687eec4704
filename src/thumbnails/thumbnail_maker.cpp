#include "thumbnail_maker.h"

#include "conversion/helper_contract.h"
#include "conversion/job_files.h"
#include "helper/child_process.h"
#include "helper/helper_program.h"
#include "helper/waiting_helper.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <future>
#include <iterator>
#include <optional>
#include <sched.h>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

// From this many images on, two runs of the helper share them side by side where two processors
// are free to take them: starting a second helper costs about what two or three pictures do.
constexpr std::size_t SPLIT_FROM = 8;

// The processors this process may run on.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The picture the helper wrote, at most max_bytes + 1 bytes of it; empty when there is none.
std::string read_picture(const std::string& path, std::size_t max_bytes) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return bytes;
    bytes.resize(max_bytes + 1);
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(size);
    return bytes;
}

// The message of each of count pairs from the helper's standard error, whose lines begin with the
// number of their pair; empty for a pair it said nothing about.
std::vector<std::string> pair_messages(std::string_view output, std::size_t count) {
    std::vector<std::string> messages(count);
    while (!output.empty()) {
        const std::string_view line = output.substr(0, output.find('\n'));
        output.remove_prefix(std::min(output.size(), line.size() + 1));
        const auto tab = line.find(helper::THUMBNAIL_REPORT_SEPARATOR);
        std::size_t number = 0;
        if (tab == std::string_view::npos ||
            std::from_chars(line.data(), line.data() + tab, number).ptr != line.data() + tab ||
            number < 1 || number > count)
            continue;
        std::string& message = messages[number - 1];
        if (!message.empty())
            message += '\n';
        message += line.substr(tab + 1);
    }
    return messages;
}

// A run of the waiting helper on images[first, first + count): this process opens the files, as the
// helper would; an image whose files cannot be opened gets its message here and stays out of the
// job. Returns the images of the job, by their index, and how the helper ended; nothing when there
// was no helper to take the job, and then no target is left for one that starts anew.
std::optional<std::pair<std::vector<std::size_t>, ChildOutcome>>
run_waiting(const std::vector<const FetchedImage*>& images, std::size_t first, std::size_t count,
            int size, std::vector<ThumbnailResult>& results, std::stop_token stop) {
    WaitingHelper& waiting = WaitingHelper::of(WaitingHelper::Mode::Thumbnails);
    if (!waiting.available(THUMBNAIL_LIMITS))
        return std::nullopt;
    std::vector<std::string> job{helper::OPTION_THUMBNAIL, std::to_string(size),
                                 helper::END_OF_OPTIONS};
    std::vector<std::size_t> in_job;
    std::vector<int> descriptors;
    for (std::size_t i = first; i < first + count; ++i) {
        const FetchedImage& image = *images[i];
        int source = -1;
        try {
            source = open_image_file(image.source());
            const int target = create_target(image.target());
            descriptors.insert(descriptors.end(), {std::exchange(source, -1), target});
            job.insert(job.end(), {image.source(), image.target()});
            in_job.push_back(i);
        } catch (const std::exception& error) {
            if (source >= 0)
                ::close(source);
            results[i].failure = replaced(error.what(), image.source(), image.url());
        }
    }
    std::optional<ChildOutcome> outcome;
    if (!in_job.empty())
        outcome = waiting.run(job, descriptors, THUMBNAIL_LIMITS, stop);
    for (const int fd : descriptors)
        ::close(fd);
    if (in_job.empty()) {
        ChildOutcome nothing_to_do;
        nothing_to_do.exited = true;
        return std::pair{in_job, nothing_to_do};
    }
    if (!outcome) {
        for (const std::size_t i : in_job)
            ::unlink(images[i]->target().c_str());
        return std::nullopt;
    }
    return std::pair{std::move(in_job), std::move(*outcome)};
}

// The images one after the other, in as many runs of the helper as they need. The waiting helper
// serves the pictures of the list alone: its limits are set before it knows the size.
std::vector<ThumbnailResult> make_in_runs(const std::vector<const FetchedImage*>& images, int size,
                                          std::stop_token stop) {
    std::vector<ThumbnailResult> results(images.size());
    const std::string program = converter_path();
    const ConversionLimits limits = picture_limits(size);
    std::size_t next = 0;
    while (next < images.size() && !stop.stop_requested()) {
        const std::size_t count =
            std::min(images.size() - next, std::size_t(helper::pictures_per_run(size)));
        // The helper makes its targets anew; a run that ended early may have left one.
        for (std::size_t i = next; i < next + count; ++i)
            ::unlink(images[i]->target().c_str());
        auto run = size <= helper::MAX_THUMBNAIL_SIZE
                       ? run_waiting(images, next, count, size, results, stop)
                       : std::nullopt;
        if (!run) {
            std::vector<std::string> arguments{program, helper::OPTION_THUMBNAIL,
                                               std::to_string(size), helper::END_OF_OPTIONS};
            std::vector<std::size_t> in_run;
            for (std::size_t i = next; i < next + count; ++i) {
                arguments.push_back(images[i]->source());
                arguments.push_back(images[i]->target());
                in_run.push_back(i);
                results[i].failure.clear();
            }
            run.emplace(std::move(in_run), run_child(arguments, limits, stop));
        }
        const auto& [in_run, outcome] = *run;
        const std::vector<std::string> messages =
            pair_messages(outcome.error_output, in_run.size());
        // Killed, or out of memory beyond any one picture: the pairs after the last one it
        // finished were never begun.
        const bool ended_early = !outcome.exited || outcome.exit_code == helper::LIMIT;
        next += count;
        for (std::size_t k = 0; k < in_run.size(); ++k) {
            const std::size_t i = in_run[k];
            const FetchedImage& image = *images[i];
            ThumbnailResult& result = results[i];
            result.picture = read_picture(image.target(), helper::picture_bytes(size));
            if (!result.picture.empty())
                continue;
            const bool said = !messages[k].empty();
            result.failure =
                replaced(said ? messages[k] : helper_failure_message(outcome, program, limits),
                         image.source(), image.url());
            if (!said && ended_early) {
                next = i + 1;
                break;
            }
        }
    }
    return results;
}

} // namespace

std::vector<ThumbnailResult> make_thumbnails(const std::vector<const FetchedImage*>& images,
                                             int size, std::stop_token stop) {
    if (images.size() < SPLIT_FROM || usable_processors() < 2)
        return make_in_runs(images, size, stop);
    const auto half = images.begin() + std::ptrdiff_t(images.size() / 2);
    std::future<std::vector<ThumbnailResult>> later;
    try {
        later = std::async(std::launch::async, make_in_runs,
                           std::vector<const FetchedImage*>(half, images.end()), size, stop);
    } catch (const std::system_error&) {
        return make_in_runs(images, size, stop);
    }
    std::vector<ThumbnailResult> results = make_in_runs({images.begin(), half}, size, stop);
    std::vector<ThumbnailResult> rest = later.get();
    results.insert(results.end(), std::make_move_iterator(rest.begin()),
                   std::make_move_iterator(rest.end()));
    return results;
}
