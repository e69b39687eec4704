#pragma once

// What the window's process and the conversion helper korvelo_convert agree on: the helper's
// command line, the settings it takes and their ranges, its limits, its exit statuses and the
// messages that both sides write. The window's process sends and reads through this header, the
// helper parses and answers through it, and the configuration is checked against it.
//
//     korvelo_convert [--max-size N] [--quality Q] [--] SOURCE TARGET.webp

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace helper {

inline constexpr char PROGRAM_NAME[] = "korvelo_convert";
inline constexpr char OPTION_MAX_SIZE[] = "--max-size";
inline constexpr char OPTION_QUALITY[] = "--quality";
inline constexpr char END_OF_OPTIONS[] = "--";

// The longest side of the WebP in pixels; WebP itself allows no more than 16383.
inline constexpr int MIN_MAX_SIZE = 1;
inline constexpr int MAX_MAX_SIZE = 16383;
inline constexpr int DEFAULT_MAX_SIZE = 800;
// The WebP quality.
inline constexpr int MIN_QUALITY = 0;
inline constexpr int MAX_QUALITY = 100;
inline constexpr int DEFAULT_QUALITY = 82;

// How the helper ends. Every status but CONVERTED comes with a message on standard error whose
// first line is German; the image library's own words may follow on the next.
enum ExitStatus : int {
    CONVERTED = 0,
    FAILED = 1, // the image could not be read or written; the message says why
    USAGE = 2,  // the command line was not understood: a fault of the caller
    LIMIT = 3,  // the image needs more memory or time than the limits allow
};

// What the user reads when a conversion reaches one of the limits.
inline constexpr char LIMIT_MESSAGE[] =
    "Das Bild ist zu groß oder zu aufwendig, um es umzuwandeln.";

// The first line of every message about an image that exists but cannot be read.
inline constexpr char UNREADABLE[] = "Das Bild konnte nicht gelesen werden: ";

// An image that cannot be opened or examined: not found where the path leads nowhere, unreadable
// otherwise (no permission, a loop of links ...), error being an errno value.
inline std::string open_failure_message(std::string_view path, int error) {
    if (error == ENOENT || error == ENOTDIR)
        return "Bild nicht gefunden: " + std::string(path);
    return UNREADABLE + std::string(path) + "\nFehler: " + std::strerror(error);
}

inline std::string not_a_regular_file_message(std::string_view path) {
    return "Das ist keine gewöhnliche Datei: " + std::string(path);
}

} // namespace helper

// How every upload is converted: the longest side of the WebP in pixels and its quality.
struct ConversionSettings {
    int max_size = helper::DEFAULT_MAX_SIZE;
    int quality = helper::DEFAULT_QUALITY;
};

// Bounds for one run of the helper. The window's process sets them on the child before it starts
// the helper, and the helper applies its own defaults on top, so whoever starts it can only make
// them tighter.
struct ConversionLimits {
    // Private writable memory as the kernel counts it: heap, thread stacks and decoder buffers,
    // reserved or touched. Images the helper accepts stay below it (the extreme ones, 200
    // megapixels in a single row of strips, touch about 600 MiB); the rest is refused before
    // decoding.
    std::uint64_t memory_bytes = std::uint64_t{1} << 30;
    int cpu_seconds = 30;
    int wall_seconds = 60;
    // The WebP of at most 800 × 800 pixels is far smaller than this.
    std::uint64_t output_bytes = std::uint64_t{64} << 20;
};
