// korvelo_convert SRC DST [--max-size N] [--quality Q]: converts one image into the lossy WebP
// that is uploaded, in a process of its own. Image decoders have had exploitable flaws; this
// process holds neither the API key nor any open file but its input and output, and it confines
// itself before the first byte is decoded.
//
// Exit status 0: DST holds the WebP. Otherwise standard error holds a message whose first line is
// German; a line with the image library's own description may follow. DST is then left empty.

#include "upload/confinement.h"
#include "upload/conversion_limits.h"
#include "upload/image_decoder.h"
#include "upload/webp_encoder.h"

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

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_LIMIT = 3;

constexpr char USAGE[] =
    "Aufruf: korvelo_convert [--max-size N] [--quality Q] [--] QUELLE ZIEL.webp\n"
    "Schreibt QUELLE (JPEG, PNG, BMP oder WebP) als verlustbehaftetes WebP\n"
    "nach ZIEL, höchstens N Pixel (1 bis 16383, sonst 800) an der längeren\n"
    "Seite, in der Qualität Q (0 bis 100, sonst 82).\n";

struct Arguments {
    std::string source;
    std::string target;
    int max_size = 800;
    int quality = 82;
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
        if (!options || argument == "--") {
            if (!options)
                paths.push_back(argument);
            options = false;
            continue;
        }
        const bool max_size = argument == "--max-size";
        if ((max_size || argument == "--quality") && i + 1 < argc) {
            const auto value =
                max_size ? whole_number(argv[++i], 1, 16383) : whole_number(argv[++i], 0, 100);
            if (!value)
                return std::nullopt;
            (max_size ? arguments.max_size : arguments.quality) = *value;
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

void write_all(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("Datei konnte nicht geschrieben werden: " + path +
                                     "\nFehler: " + std::strerror(n < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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
    const int target = ::open(arguments.target.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (target < 0)
        throw std::runtime_error("Datei konnte nicht geschrieben werden: " + arguments.target +
                                 "\nFehler: " + std::strerror(errno));
    init_decoders();
    confine();
    try {
        const std::string webp = encode_webp(
            decode_scaled_rgba(source, arguments.source, arguments.max_size), arguments.quality);
        write_all(target, webp, arguments.target);
        if (::close(target) != 0)
            throw std::runtime_error("Datei konnte nicht geschrieben werden: " + arguments.target +
                                     "\nFehler: " + std::strerror(errno));
    } catch (...) {
        // Nothing half-written stays behind; removing the file is the caller's, as this process
        // may no longer touch names.
        [[maybe_unused]] const int emptied = ::ftruncate(target, 0);
        throw;
    }
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char* argv[]) {
    silence_libraries();
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        report(USAGE);
        return EXIT_USAGE;
    }
    // Whoever started this may have set tighter limits; these are the loosest it ever runs with.
    const ConversionLimits limits;
    if (!lower_resource_limits(limits)) {
        report("Die Grenzen für die Bildumwandlung konnten nicht gesetzt werden.");
        return EXIT_FAILED;
    }
    ::alarm(static_cast<unsigned>(limits.wall_seconds));
    try {
        return convert(*arguments);
    } catch (const std::bad_alloc&) {
        report(LIMIT_MESSAGE);
        return EXIT_LIMIT;
    } catch (const std::exception& error) {
        report(error.what());
        return std::string_view(error.what()) == LIMIT_MESSAGE ? EXIT_LIMIT : EXIT_FAILED;
    }
}
