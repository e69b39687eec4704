#pragma once

// What the window's process and the conversion helper korvelo_convert agree on: the helper's
// command line, the settings it takes and their ranges, its limits, its exit statuses and the
// messages that both sides write. The window's process sends and reads through this header, the
// helper parses and answers through it, and the configuration is checked against it.
//
//     korvelo_convert [--max-size N] [--quality Q] [--] SOURCE TARGET.webp
//     korvelo_convert --thumbnail N [--] SOURCE TARGET [SOURCE TARGET ...]
//     korvelo_convert --wait webp|thumbnail

#include <cerrno>
#include <cstddef>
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

// The thumbnail mode writes the pictures of listed images as raw pixels instead of a WebP, so
// that the window's process, which holds the key, reads no image format. N is a picture's longest
// side; a smaller image keeps its size. It takes no other option, and up to
// MAX_THUMBNAILS_PER_RUN pairs, made one after the other in one run, since starting the helper
// costs more than making a picture. An N above MAX_THUMBNAIL_SIZE, up to MAX_PICTURE_SIZE, is the
// larger look at one image: one pair to a run, under PREVIEW_LIMITS, and never in the waiting
// mode, whose limits are set before its job arrives. Each target gets its picture or stays empty.
// Standard error holds the message of every pair that failed, each of its lines after the pair's
// number (from 1) and THUMBNAIL_REPORT_SEPARATOR; the status is CONVERTED when every pair got its
// picture, FAILED otherwise.
inline constexpr char OPTION_THUMBNAIL[] = "--thumbnail";
inline constexpr int MIN_THUMBNAIL_SIZE = 1;
inline constexpr int MAX_THUMBNAIL_SIZE = 256;
inline constexpr int MAX_PICTURE_SIZE = 2048;
inline constexpr int MAX_THUMBNAILS_PER_RUN = 32;
inline constexpr char THUMBNAIL_REPORT_SEPARATOR = '\t';
// The raw picture, and nothing before or after it:
//     THUMBNAIL_MAGIC   8 bytes
//     width, height     32-bit unsigned, little-endian, each 1 to the N it was made for
//     pixels            width × height × 4 bytes of straight (not premultiplied) RGBA, row after
//                       row from the top, without padding
inline constexpr char THUMBNAIL_MAGIC[] = "KVTHUMB1";
inline constexpr std::size_t THUMBNAIL_HEADER_BYTES = 16;
// The size of the raw picture with both sides at side pixels, the most a picture made for that N
// may have.
inline constexpr std::size_t picture_bytes(int side) {
    return THUMBNAIL_HEADER_BYTES + std::size_t{4} * std::size_t(side) * std::size_t(side);
}
inline constexpr std::size_t MAX_THUMBNAIL_BYTES = picture_bytes(MAX_THUMBNAIL_SIZE);
inline constexpr std::size_t MAX_PICTURE_BYTES = picture_bytes(MAX_PICTURE_SIZE);
// The pairs one run takes for pictures of at most N pixels.
inline constexpr int pictures_per_run(int size) {
    return size > MAX_THUMBNAIL_SIZE ? 1 : MAX_THUMBNAILS_PER_RUN;
}

// The waiting mode: the window's process starts the helper before there is a job, so that loading
// its libraries and starting the image library are done by the time a file is dropped. The helper
// sets its limits, confines itself and then waits, with a socket (SOCK_SEQPACKET) as its
// standard input, for one job in one message: the arguments of the mode's command line after the
// program's name, each ended by a NUL, and descriptors attached (SCM_RIGHTS) for every pair, its
// SOURCE open for reading and its TARGET a new empty file open for writing. The paths serve only
// for messages: the window's process has opened the files, as the helper itself would have
// (conversion/job_files.h), and sends only pairs that it could open. Once it waits, the helper says
// HELPER_WAITING; a helper that has said so answers a job at once, with JOB_TAKEN, then
// closes the socket and goes on as under that command line, with its limits counted from then,
// its statuses and its messages. A socket closed without a job ends it with CONVERTED, silently.
// One job per process: nothing of one image can reach the conversion of the next.
inline constexpr char OPTION_WAIT[] = "--wait";
inline constexpr char WAIT_FOR_WEBP[] = "webp";
inline constexpr char WAIT_FOR_THUMBNAILS[] = "thumbnail";
inline constexpr std::size_t MAX_JOB_BYTES = std::size_t{64} << 10;
inline constexpr std::size_t MAX_JOB_DESCRIPTORS = 2 * MAX_THUMBNAILS_PER_RUN;
inline constexpr char HELPER_WAITING = 'W';
inline constexpr char JOB_TAKEN = 'J';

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

    friend bool operator==(const ConversionLimits&, const ConversionLimits&) = default;
};

// Bounds for one run in the thumbnail mode. Several run at once, for images the user did not choose
// to open, so each gets less than a conversion: an image refused here only keeps its placeholder.
inline constexpr ConversionLimits THUMBNAIL_LIMITS{.memory_bytes = std::uint64_t{512} << 20,
                                                   .cpu_seconds = 10,
                                                   .wall_seconds = 15,
                                                   .output_bytes = std::uint64_t{1} << 20};
// Bounds for the larger look at one image: those of a list's pictures, with room for the one raw
// picture of MAX_PICTURE_SIZE (16 MiB). The decoders stream the source into the scaler, so a
// larger picture costs the helper little more memory than a small one of the same source.
inline constexpr ConversionLimits PREVIEW_LIMITS{.memory_bytes = THUMBNAIL_LIMITS.memory_bytes,
                                                 .cpu_seconds = THUMBNAIL_LIMITS.cpu_seconds,
                                                 .wall_seconds = THUMBNAIL_LIMITS.wall_seconds,
                                                 .output_bytes = helper::MAX_PICTURE_BYTES};
static_assert(helper::MAX_THUMBNAIL_BYTES <= THUMBNAIL_LIMITS.output_bytes);

// The bounds of a run in the thumbnail mode that makes pictures of at most size pixels.
inline constexpr ConversionLimits picture_limits(int size) {
    return size > helper::MAX_THUMBNAIL_SIZE ? PREVIEW_LIMITS : THUMBNAIL_LIMITS;
}
