// korvelo_convert: converts one image into the lossy WebP that is uploaded, or into the raw
// picture that the images list shows, in a process of its own (its command line, limits and exit
// statuses are in conversion/helper_contract.h). Image decoders have had exploitable flaws; this
// process holds neither the API key nor any open file but its input and output, and it confines
// itself before the first byte is decoded.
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
           "Schreibt QUELLE (JPEG, PNG, BMP oder WebP) als verlustbehaftetes WebP nach ZIEL,\n"
           "höchstens N Pixel (" +
           range(helper::MIN_MAX_SIZE, helper::MAX_MAX_SIZE, helper::DEFAULT_MAX_SIZE) +
           ") an der längeren Seite, in der Qualität Q (" +
           range(helper::MIN_QUALITY, helper::MAX_QUALITY, helper::DEFAULT_QUALITY) +
           ").\nMit --thumbnail stattdessen als Vorschaubild von höchstens N Pixeln (" +
           std::to_string(helper::MIN_THUMBNAIL_SIZE) + " bis " +
           std::to_string(helper::MAX_THUMBNAIL_SIZE) + ") in rohen RGBA-Pixeln, bis zu " +
           std::to_string(helper::MAX_THUMBNAILS_PER_RUN) +
           " Paare nacheinander.\nJedes ZIEL darf noch nicht existieren.\n";
}

struct Arguments {
    std::string source;
    std::string target;
    ConversionSettings settings;
    // The longest side of the pictures in the thumbnail mode; none: convert to WebP.
    std::optional<int> thumbnail;
    // Every SOURCE and TARGET of the thumbnail mode, the first pair included.
    std::vector<std::pair<std::string, std::string>> pairs;
};

std::optional<int> whole_number(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<Arguments> parse(int argc, char* argv[]) {
    Arguments arguments;
    std::vector<std::string_view> paths;
    bool options = true;
    bool webp_options = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!options || argument == helper::END_OF_OPTIONS) {
            if (!options)
                paths.push_back(argument);
            options = false;
            continue;
        }
        if (argument == helper::OPTION_THUMBNAIL && i + 1 < argc) {
            arguments.thumbnail =
                whole_number(argv[++i], helper::MIN_THUMBNAIL_SIZE, helper::MAX_THUMBNAIL_SIZE);
            if (!arguments.thumbnail)
                return std::nullopt;
            continue;
        }
        const bool max_size = argument == helper::OPTION_MAX_SIZE;
        if ((max_size || argument == helper::OPTION_QUALITY) && i + 1 < argc) {
            webp_options = true;
            const auto value =
                max_size ? whole_number(argv[++i], helper::MIN_MAX_SIZE, helper::MAX_MAX_SIZE)
                         : whole_number(argv[++i], helper::MIN_QUALITY, helper::MAX_QUALITY);
            if (!value)
                return std::nullopt;
            (max_size ? arguments.settings.max_size : arguments.settings.quality) = *value;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            paths.push_back(argument);
        }
    }
    const bool paired = arguments.thumbnail
                            ? paths.size() % 2 == 0 && !paths.empty() &&
                                  paths.size() <= 2 * std::size_t(helper::MAX_THUMBNAILS_PER_RUN)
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

int convert(const Arguments& arguments) {
    const int source = open_image_file(arguments.source);
    const int target = create_target(arguments.target);
    init_decoders();
    confine();
    try {
        const std::string webp =
            encode_webp(decode_scaled_rgba(source, arguments.source, arguments.settings.max_size),
                        arguments.settings.quality);
        if (!write_all(target, webp) || ::close(target) != 0)
            fail_write(arguments.target, errno);
    } catch (...) {
        // Nothing half-written stays behind; removing the file is the caller's, as this process
        // may no longer touch names.
        [[maybe_unused]] const int emptied = ::ftruncate(target, 0);
        throw;
    }
    return helper::CONVERTED;
}

// The thumbnail mode: every pair is opened before the first byte is decoded, then the pictures
// are made one after the other. A pair that fails leaves its target empty and its message on
// standard error, every line after the pair's number and a tab; the others go on.
int make_thumbnails(const Arguments& arguments) {
    struct Pair {
        int source = -1;
        int target = -1;
        std::string failure;
    };
    std::vector<Pair> pairs(arguments.pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        try {
            pairs[i].source = open_image_file(arguments.pairs[i].first);
            pairs[i].target = create_target(arguments.pairs[i].second);
        } catch (const std::exception& error) {
            pairs[i].failure = error.what();
        }
    }
    init_decoders();
    confine();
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

} // namespace

int main(int argc, char* argv[]) {
    silence_libraries();
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        report(usage());
        return helper::USAGE;
    }
    // Whoever started this may have set tighter limits; these are the loosest it ever runs with.
    const ConversionLimits limits = arguments->thumbnail ? THUMBNAIL_LIMITS : ConversionLimits{};
    if (!lower_resource_limits(limits)) {
        report("Die Grenzen für die Bildumwandlung konnten nicht gesetzt werden.");
        return helper::FAILED;
    }
    ::alarm(static_cast<unsigned>(limits.wall_seconds));
    try {
        return arguments->thumbnail ? make_thumbnails(*arguments) : convert(*arguments);
    } catch (const std::bad_alloc&) {
        report(helper::LIMIT_MESSAGE);
        return helper::LIMIT;
    } catch (const std::exception& error) {
        report(error.what());
        return std::string_view(error.what()) == helper::LIMIT_MESSAGE ? helper::LIMIT
                                                                       : helper::FAILED;
    }
}
