#include "thumbnail_maker.h"

#include "conversion/helper_contract.h"
#include "upload/child_process.h"
#include "upload/webp_converter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The picture the helper wrote, at most MAX_THUMBNAIL_BYTES + 1 bytes of it; empty when there is
// none.
std::string read_picture(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return bytes;
    bytes.resize(helper::MAX_THUMBNAIL_BYTES + 1);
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
        message += (message.empty() ? "" : "\n") + std::string(line.substr(tab + 1));
    }
    return messages;
}

} // namespace

std::vector<ThumbnailResult> make_thumbnails(const std::vector<const FetchedImage*>& images,
                                             int size, std::stop_token stop) {
    std::vector<ThumbnailResult> results(images.size());
    const std::string program = converter_path();
    std::size_t next = 0;
    while (next < images.size() && !stop.stop_requested()) {
        const std::size_t count =
            std::min(images.size() - next, std::size_t(helper::MAX_THUMBNAILS_PER_RUN));
        std::vector<std::string> arguments{program, helper::OPTION_THUMBNAIL, std::to_string(size),
                                           helper::END_OF_OPTIONS};
        for (std::size_t i = next; i < next + count; ++i) {
            arguments.push_back(images[i]->source());
            arguments.push_back(images[i]->target());
            // The helper makes its targets anew; a run that ended early may have left one.
            ::unlink(images[i]->target().c_str());
        }
        const ChildOutcome outcome = run_child(arguments, THUMBNAIL_LIMITS, stop);
        const std::vector<std::string> messages = pair_messages(outcome.error_output, count);
        // Killed, or out of memory beyond any one picture: the pairs after the last one it
        // finished were never begun.
        const bool ended_early = !outcome.exited || outcome.exit_code == helper::LIMIT;
        const std::size_t first = next;
        next += count;
        for (std::size_t i = first; i < first + count; ++i) {
            const FetchedImage& image = *images[i];
            ThumbnailResult& result = results[i];
            result.picture = read_picture(image.target());
            if (!result.picture.empty())
                continue;
            const bool said = !messages[i - first].empty();
            result.failure =
                replaced(said ? messages[i - first]
                              : helper_failure_message(outcome, program, THUMBNAIL_LIMITS),
                         image.source(), image.url());
            if (!said && ended_early) {
                next = i + 1;
                break;
            }
        }
    }
    return results;
}
