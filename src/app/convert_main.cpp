// korvelo_convert: converts one image into the lossy WebP that is uploaded, or into the raw
// picture that the images list and the preview show, in a process of its own (its command line,
// limits and exit statuses are in conversion/helper_contract.h). Image decoders have had
// exploitable flaws; this process holds neither the API key nor any open file but its input and
// output, and it confines itself before the first byte is decoded. Started ahead of time in the
// waiting mode, it confines itself before its job even arrives, with no file open at all.
//
// Targets must not exist yet. On success a target holds the WebP or the picture; otherwise
// standard error holds the message and a target that was made is left empty.

#include "base/file_io.h"
#include "conversion/helper_contract.h"
#include "conversion/job_files.h"
#include "conversion/resource_limits.h"
#include "conversion/thumbnail_pixels.h"
#include "imaging/confinement.h"
#include "imaging/image_decoder.h"
#include "imaging/webp_encoder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The usage, with the ranges and defaults of the contract.
std::string usage() {
    const auto range = [](int low, int high, int fallback) {
        return std::to_string(low) + " bis " + std::to_string(high) + ", sonst " +
               std::to_string(fallback);
    };
    return "Aufruf: korvelo_convert [--max-size N] [--quality Q] [--] QUELLE ZIEL.webp\n"
           "       korvelo_convert --thumbnail N [--] QUELLE ZIEL [QUELLE ZIEL ...]\n"
           "       korvelo_convert --wait webp|thumbnail\n"
           "Schreibt QUELLE (JPEG, PNG, BMP oder WebP) als verlustbehaftetes WebP nach ZIEL,\n"
           "höchstens N Pixel (" +
           range(helper::MIN_MAX_SIZE, helper::MAX_MAX_SIZE, helper::DEFAULT_MAX_SIZE) +
           ") an der längeren Seite, in der Qualität Q (" +
           range(helper::MIN_QUALITY, helper::MAX_QUALITY, helper::DEFAULT_QUALITY) +
           ").\nMit --thumbnail stattdessen als Vorschaubild von höchstens N Pixeln (" +
           std::to_string(helper::MIN_THUMBNAIL_SIZE) + " bis " +
           std::to_string(helper::MAX_PICTURE_SIZE) + ") in rohen RGBA-Pixeln, bis zu " +
           std::to_string(helper::MAX_THUMBNAILS_PER_RUN) + " Paare nacheinander,\nüber " +
           std::to_string(helper::MAX_THUMBNAIL_SIZE) +
           " Pixeln ein Paar.\nJedes ZIEL darf noch nicht existieren.\n"
           "Mit --wait wartet es geladen und abgeschottet auf einen Auftrag über die "
           "Standardeingabe.\n";
}

struct Arguments {
    std::string source;
    std::string target;
    ConversionSettings settings;
    // The longest side of the pictures in the thumbnail mode; none: convert to WebP.
    std::optional<int> thumbnail;
    // Every SOURCE and TARGET, the first pair included: one pair for a WebP.
    std::vector<std::pair<std::string, std::string>> pairs;
};

std::optional<int> whole_number(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// The arguments after the program's name, from the command line or from a job.
std::optional<Arguments> parse(const std::vector<std::string_view>& words) {
    Arguments arguments;
    std::vector<std::string_view> paths;
    bool options = true;
    bool webp_options = false;
    const std::size_t count = words.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view argument = words[i];
        if (!options || argument == helper::END_OF_OPTIONS) {
            if (!options)
                paths.push_back(argument);
            options = false;
            continue;
        }
        if (argument == helper::OPTION_THUMBNAIL && i + 1 < count) {
            arguments.thumbnail =
                whole_number(words[++i], helper::MIN_THUMBNAIL_SIZE, helper::MAX_PICTURE_SIZE);
            if (!arguments.thumbnail)
                return std::nullopt;
            continue;
        }
        const bool max_size = argument == helper::OPTION_MAX_SIZE;
        if ((max_size || argument == helper::OPTION_QUALITY) && i + 1 < count) {
            webp_options = true;
            const auto value =
                max_size ? whole_number(words[++i], helper::MIN_MAX_SIZE, helper::MAX_MAX_SIZE)
                         : whole_number(words[++i], helper::MIN_QUALITY, helper::MAX_QUALITY);
            if (!value)
                return std::nullopt;
            (max_size ? arguments.settings.max_size : arguments.settings.quality) = *value;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            paths.push_back(argument);
        }
    }
    const bool paired =
        arguments.thumbnail
            ? paths.size() % 2 == 0 && !paths.empty() &&
                  paths.size() <= 2 * std::size_t(helper::pictures_per_run(*arguments.thumbnail))
            : paths.size() == 2;
    if (!paired || std::ranges::count(paths, std::string_view()) > 0 ||
        (arguments.thumbnail && webp_options))
        return std::nullopt;
    arguments.source = paths[0];
    arguments.target = paths[1];
    for (std::size_t i = 0; i < paths.size(); i += 2)
        arguments.pairs.emplace_back(paths[i], paths[i + 1]);
    return arguments;
}

[[noreturn]] void fail_write(const std::string& path, int error) {
    throw std::runtime_error(write_failure_message(path, error));
}

// Standard error as it was given to this process. The libraries' own warnings go to /dev/null
// instead, so that the message written here is all the caller reads.
int report_fd = STDERR_FILENO;

void silence_libraries() {
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null_fd < 0 || ::dup2(null_fd, STDERR_FILENO) < 0)
        return;
    ::close(null_fd);
    report_fd = saved;
}

void report(std::string_view message) {
    std::string text(message);
    text += '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(report_fd, rest.data(), rest.size());
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The files of a pair, open, or why they could not be opened.
struct Pair {
    int source = -1;
    int target = -1;
    std::string failure;
};

// Every pair opened as the command line names it, before the first byte is decoded.
std::vector<Pair> open_pairs(const Arguments& arguments) {
    std::vector<Pair> pairs(arguments.pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        try {
            pairs[i].source = open_image_file(arguments.pairs[i].first);
            pairs[i].target = create_target(arguments.pairs[i].second);
        } catch (const std::exception& error) {
            pairs[i].failure = error.what();
        }
    }
    return pairs;
}

int convert(const Arguments& arguments, Pair& pair) {
    if (!pair.failure.empty())
        throw std::runtime_error(pair.failure);
    try {
        const std::string webp = encode_webp(
            decode_scaled_rgba(pair.source, arguments.source, arguments.settings.max_size),
            arguments.settings.quality);
        if (!write_all(pair.target, webp) || ::close(std::exchange(pair.target, -1)) != 0)
            fail_write(arguments.target, errno);
    } catch (...) {
        // Nothing half-written stays behind; removing the file is the caller's, as this process
        // may no longer touch names.
        if (pair.target >= 0) {
            [[maybe_unused]] const int emptied = ::ftruncate(pair.target, 0);
        }
        throw;
    }
    return helper::CONVERTED;
}

// The thumbnail mode: the pictures are made one after the other. A pair that fails leaves its
// target empty and its message on standard error, every line after the pair's number and a tab;
// the others go on.
int make_thumbnails(const Arguments& arguments, std::vector<Pair>& pairs) {
    bool all_made = true;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        Pair& pair = pairs[i];
        const auto& [source_path, target_path] = arguments.pairs[i];
        if (pair.failure.empty()) {
            try {
                const RgbaImage picture =
                    decode_scaled_rgba(pair.source, source_path, *arguments.thumbnail);
                const std::string raw = encode_thumbnail(
                    picture.size.width, picture.size.height,
                    {reinterpret_cast<const char*>(picture.pixels.data()), picture.pixels.size()});
                if (!write_all(pair.target, raw) || ::close(std::exchange(pair.target, -1)) != 0)
                    fail_write(target_path, errno);
            } catch (const std::bad_alloc&) {
                pair.failure = helper::LIMIT_MESSAGE;
            } catch (const std::exception& error) {
                pair.failure = error.what();
            }
        }
        if (!pair.failure.empty() && pair.target >= 0) {
            [[maybe_unused]] const int emptied = ::ftruncate(pair.target, 0);
        }
        for (const int fd : {pair.source, pair.target})
            if (fd >= 0)
                ::close(fd);
        if (pair.failure.empty())
            continue;
        all_made = false;
        std::string_view lines = pair.failure;
        while (!lines.empty()) {
            const std::string_view line = lines.substr(0, lines.find('\n'));
            report(std::to_string(i + 1) + helper::THUMBNAIL_REPORT_SEPARATOR + std::string(line));
            lines.remove_prefix(std::min(lines.size(), line.size() + 1));
        }
    }
    return all_made ? helper::CONVERTED : helper::FAILED;
}

int run_job(const Arguments& arguments, std::vector<Pair>& pairs) {
    return arguments.thumbnail ? make_thumbnails(arguments, pairs) : convert(arguments, pairs[0]);
}

// Runs the work and turns its failure into the message and the exit status, alike in every mode.
template <typename Work> int reported(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        report(helper::LIMIT_MESSAGE);
        return helper::LIMIT;
    } catch (const std::exception& error) {
        report(error.what());
        return std::string_view(error.what()) == helper::LIMIT_MESSAGE ? helper::LIMIT
                                                                       : helper::FAILED;
    }
}

// A job of the waiting mode as it arrived: its arguments, each ended by a NUL, and the
// descriptors of its files.
struct Job {
    std::string text;
    std::vector<int> descriptors;
    bool whole = true; // false: larger than a job may be
};

// The one job, or nothing when the socket was closed without one.
std::optional<Job> receive_job(int socket) {
    Job job;
    job.text.resize(helper::MAX_JOB_BYTES);
    iovec part{job.text.data(), job.text.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * helper::MAX_JOB_DESCRIPTORS)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = 0;
    do {
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); received >= 0 && header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const std::size_t first = job.descriptors.size();
        job.descriptors.resize(first + count);
        std::memcpy(job.descriptors.data() + first, CMSG_DATA(header), count * sizeof(int));
    }
    if (received <= 0) {
        for (const int fd : job.descriptors)
            ::close(fd);
        return std::nullopt;
    }
    job.text.resize(static_cast<std::size_t>(received));
    job.whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    return job;
}

// The waiting mode: everything that does not depend on the job is done before it arrives.
int serve_one_job(std::string_view mode) {
    const bool thumbnail = mode == helper::WAIT_FOR_THUMBNAILS;
    if (!thumbnail && mode != helper::WAIT_FOR_WEBP) {
        report(usage());
        return helper::USAGE;
    }
    const ConversionLimits limits = thumbnail ? THUMBNAIL_LIMITS : ConversionLimits{};
    return reported([&] {
        init_decoders();
        // The processor time of the start is not the job's.
        if (!lower_resource_limits(limits, cpu_seconds_used())) {
            report("Die Grenzen für die Bildumwandlung konnten nicht gesetzt werden.");
            return int(helper::FAILED);
        }
        // A window's process that closed the socket meanwhile gets no job from it: the helper
        // then ends as without one, not by the signal of the write to it.
        ::signal(SIGPIPE, SIG_IGN);
        confine(STDIN_FILENO);
        [[maybe_unused]] const ssize_t waiting = ::write(STDIN_FILENO, &helper::HELPER_WAITING, 1);
        std::optional<Job> job = receive_job(STDIN_FILENO);
        if (!job)
            return int(helper::CONVERTED);
        [[maybe_unused]] const ssize_t answered = ::write(STDIN_FILENO, &helper::JOB_TAKEN, 1);
        ::close(STDIN_FILENO);
        ::alarm(static_cast<unsigned>(limits.wall_seconds));

        std::vector<std::string_view> words;
        std::string_view rest = job->text;
        while (!rest.empty() && rest.back() == '\0') {
            const std::size_t end = rest.find('\0');
            words.push_back(rest.substr(0, end));
            rest.remove_prefix(end + 1);
        }
        const std::optional<Arguments> arguments = parse(words);
        if (!job->whole || !rest.empty() || !arguments ||
            arguments->thumbnail.has_value() != thumbnail ||
            (thumbnail && *arguments->thumbnail > helper::MAX_THUMBNAIL_SIZE) ||
            job->descriptors.size() != 2 * arguments->pairs.size()) {
            for (const int fd : job->descriptors)
                ::close(fd);
            report(usage());
            return int(helper::USAGE);
        }
        std::vector<Pair> pairs(arguments->pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i)
            pairs[i] = {job->descriptors[2 * i], job->descriptors[2 * i + 1], {}};
        return run_job(*arguments, pairs);
    });
}

} // namespace

int main(int argc, char* argv[]) {
    silence_libraries();
    if (argc == 3 && std::string_view(argv[1]) == helper::OPTION_WAIT)
        return serve_one_job(argv[2]);
    const std::optional<Arguments> arguments =
        parse(std::vector<std::string_view>(argv + 1, argv + argc));
    if (!arguments) {
        report(usage());
        return helper::USAGE;
    }
    // Whoever started this may have set tighter limits; these are the loosest it ever runs with.
    const ConversionLimits limits =
        arguments->thumbnail ? picture_limits(*arguments->thumbnail) : ConversionLimits{};
    if (!lower_resource_limits(limits)) {
        report("Die Grenzen für die Bildumwandlung konnten nicht gesetzt werden.");
        return helper::FAILED;
    }
    ::alarm(static_cast<unsigned>(limits.wall_seconds));
    return reported([&] {
        std::vector<Pair> pairs = open_pairs(*arguments);
        // A WebP whose files cannot be opened is refused before anything is started.
        if (!arguments->thumbnail && !pairs[0].failure.empty())
            throw std::runtime_error(pairs[0].failure);
        init_decoders();
        confine();
        return run_job(*arguments, pairs);
    });
}
