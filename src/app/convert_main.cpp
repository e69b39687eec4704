// korvelo_convert: converts one image into the lossy WebP that is uploaded, in a process of its
// own (its command line, limits and exit statuses are in conversion/helper_contract.h). Image
// decoders have had exploitable flaws; this process holds neither the API key nor any open file
// but its input and output, and it confines itself before the first byte is decoded.
//
// The target must not exist yet. On success it holds the WebP; otherwise standard error holds the
// message and a target that was made is left empty.

#include "base/file_io.h"
#include "conversion/helper_contract.h"
#include "conversion/resource_limits.h"
#include "imaging/confinement.h"
#include "imaging/image_decoder.h"
#include "imaging/webp_encoder.h"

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
#include <vector>

namespace {

// The usage, with the ranges and defaults of the contract.
std::string usage() {
    const auto range = [](int low, int high, int fallback) {
        return std::to_string(low) + " bis " + std::to_string(high) + ", sonst " +
               std::to_string(fallback);
    };
    return "Aufruf: korvelo_convert [--max-size N] [--quality Q] [--] QUELLE ZIEL.webp\n"
           "Schreibt QUELLE (JPEG, PNG, BMP oder WebP) als verlustbehaftetes WebP nach ZIEL,\n"
           "höchstens N Pixel (" +
           range(helper::MIN_MAX_SIZE, helper::MAX_MAX_SIZE, helper::DEFAULT_MAX_SIZE) +
           ") an der längeren Seite, in der Qualität Q (" +
           range(helper::MIN_QUALITY, helper::MAX_QUALITY, helper::DEFAULT_QUALITY) +
           ").\nZIEL darf noch nicht existieren.\n";
}

struct Arguments {
    std::string source;
    std::string target;
    ConversionSettings settings;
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
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!options || argument == helper::END_OF_OPTIONS) {
            if (!options)
                paths.push_back(argument);
            options = false;
            continue;
        }
        const bool max_size = argument == helper::OPTION_MAX_SIZE;
        if ((max_size || argument == helper::OPTION_QUALITY) && i + 1 < argc) {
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
    if (paths.size() != 2 || paths[0].empty() || paths[1].empty())
        return std::nullopt;
    arguments.source = paths[0];
    arguments.target = paths[1];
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

// The target is made anew: an existing path (the source itself, a link, a FIFO, a device, a file
// of the user) is never opened, let alone emptied.
int create_target(const std::string& path) {
    const int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0 && errno == EEXIST)
        throw std::runtime_error("Die Zieldatei gibt es schon; sie wird nicht überschrieben: " +
                                 path);
    if (target < 0)
        fail_write(path, errno);
    return target;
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

} // namespace

int main(int argc, char* argv[]) {
    silence_libraries();
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        report(usage());
        return helper::USAGE;
    }
    // Whoever started this may have set tighter limits; these are the loosest it ever runs with.
    const ConversionLimits limits;
    if (!lower_resource_limits(limits)) {
        report("Die Grenzen für die Bildumwandlung konnten nicht gesetzt werden.");
        return helper::FAILED;
    }
    ::alarm(static_cast<unsigned>(limits.wall_seconds));
    try {
        return convert(*arguments);
    } catch (const std::bad_alloc&) {
        report(helper::LIMIT_MESSAGE);
        return helper::LIMIT;
    } catch (const std::exception& error) {
        report(error.what());
        return std::string_view(error.what()) == helper::LIMIT_MESSAGE ? helper::LIMIT
                                                                       : helper::FAILED;
    }
}
