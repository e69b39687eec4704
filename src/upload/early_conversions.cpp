/*
 * Converts files ahead of time on a worker thread and hands each result over through a
 * mutex-guarded State. start() queues run(), which publishes a WebP or a failure together with the
 * key of the file it read; converted() waits for that and converts afresh when the key no longer
 * fits. The members of EarlyConversions decide who owns a conversion: dragged and from_clipboard
 * feed left_for_round, from which take() hands it out. A conversion that leaves them unused has to
 * pass through end(), because the queued job keeps it alive by itself.
 */
#include "early_conversions.h"

#include "helper/helper_program.h"
#include "service/failure_text.h"
#include "upload/converted_file.h"
#include "upload/image_formats.h"
#include "upload/readable_path.h"
#include "upload/webp_converter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace {

std::shared_ptr<ConvertedFile> convert(const QByteArray& path, const ConversionSettings& settings,
                                       std::stop_token stop) {
    return std::make_shared<ConvertedFile>(
        convert_to_webp(path.toStdString(), settings.max_size, settings.quality, stop));
}

} // namespace

struct EarlyConversions::Conversion::State {
    // What tells a file from the one it was: a file written anew, or another one renamed to its
    // name, differs in one of these.
    struct FileKey {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        // A chmod moves this time too, so such a file is converted anew although its pixels are
        // the same.
        timespec changed{};

        bool operator==(const FileKey& other) const {
            return device == other.device && inode == other.inode && size == other.size &&
                   modified.tv_sec == other.modified.tv_sec &&
                   modified.tv_nsec == other.modified.tv_nsec &&
                   changed.tv_sec == other.changed.tv_sec &&
                   changed.tv_nsec == other.changed.tv_nsec;
        }
    };

    // None for what is not a regular file: a FIFO or a device is never opened early, and the
    // round reports it as it always has.
    static std::optional<FileKey> key_of(const QByteArray& path) {
        struct stat info {};
        if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return FileKey{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }

    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable_any done;
    // Set by run() even when it was stopped before it began, so that converted() does not wait for
    // a result that will not come.
    bool finished = false;
    // Once true, run() publishes nothing more and its WebP goes with its local pointer.
    bool ended = false;
    // The file as it was converted; none: the conversion serves nobody.
    std::optional<FileKey> key;
    std::shared_ptr<ConvertedFile> file;
    std::exception_ptr failure;
};

EarlyConversions::Conversion::Conversion(QByteArray path)
    : path(std::move(path))
    , state(std::make_unique<State>()) {}

// Defaulted here, where State is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
EarlyConversions::Conversion::~Conversion() = default;

void EarlyConversions::Conversion::run(const ConversionSettings& settings) {
    const std::stop_token stop = state->stop.get_token();
    std::optional<State::FileKey> key;
    std::shared_ptr<ConvertedFile> file;
    std::exception_ptr failure;
    if (!stop.stop_requested())
        key = State::key_of(path);
    if (key) {
        try {
            file = convert(path, settings, stop);
        } catch (...) {
            // Kept for converted() to rethrow on its caller's thread; it must not escape into the
            // worker.
            failure = std::current_exception();
        }
        // A file that changed while the helper read it gives a WebP of neither version.
        if (stop.stop_requested() || State::key_of(path) != key)
            key.reset();
    }
    {
        const std::lock_guard lock(state->mutex);
        state->finished = true;
        if (!state->ended && key) {
            state->key = key;
            state->file = std::move(file);
            state->failure = failure;
        }
    }
    // The waiter may already have returned and let go of the conversion; the queued job's own
    // shared_ptr keeps state alive for this call.
    state->done.notify_all();
    // A file that nobody will take goes here.
}

void EarlyConversions::Conversion::end() {
    state->stop.request_stop();
    // Declared before the lock, so it is destroyed after it: the directory is removed with the
    // mutex free.
    std::shared_ptr<ConvertedFile> file;
    const std::lock_guard lock(state->mutex);
    state->ended = true;
    file = std::move(state->file);
}

std::shared_ptr<ConvertedFile>
EarlyConversions::Conversion::converted(const ConversionSettings& settings, std::stop_token stop) {
    std::optional<State::FileKey> key;
    std::shared_ptr<ConvertedFile> file;
    std::exception_ptr failure;
    {
        std::unique_lock lock(state->mutex);
        if (!state->done.wait(lock, stop, [this] { return state->finished; })) {
            // end() locks the same mutex, which is not recursive.
            lock.unlock();
            end();
            throw std::runtime_error(CONVERSION_CANCELLED);
        }
        state->ended = true;
        // Moving from an optional would leave it engaged; the exchange empties it, so a second
        // call finds no key and converts anew.
        key = std::exchange(state->key, std::nullopt);
        file = std::move(state->file);
        failure = std::exchange(state->failure, nullptr);
    }
    // Two empty optionals compare equal, so a missing key is tested by itself. The new conversion
    // listens to the caller's stop token, as this one's own may already be triggered.
    if (!key || State::key_of(path) != key)
        return convert(path, settings, stop);
    if (failure)
        std::rethrow_exception(failure);
    // end() takes the file but leaves the key, so a conversion that finished and was then ended
    // gets here with a fitting key and no file.
    return file ? file : convert(path, settings, stop);
}

EarlyConversions::EarlyConversions(ConversionSettings settings, std::function<bool()> round_busy)
    : settings(settings)
    , round_busy(std::move(round_busy)) {}

EarlyConversions::~EarlyConversions() {
    end(dragged);
    end(left_for_round);
    clipboard_ended();
}

void EarlyConversions::end(std::vector<std::shared_ptr<Conversion>>& conversions) {
    for (const std::shared_ptr<Conversion>& conversion : conversions)
        conversion->end();
    conversions.clear();
}

void EarlyConversions::drag_entered(const QList<QByteArray>& paths) {
    end(dragged);
    // What a drop left for the round converts first, as the round's own files do.
    if (!left_for_round.empty() || !idle())
        return;
    for (const QByteArray& path : paths) {
        // Counts conversions started, not paths seen: of four paths whose first has no supported
        // suffix, the second and third start.
        if (dragged.size() == std::size_t(MAX_FILES))
            break;
        if (!has_supported_suffix(readable_path(path)))
            continue;
        dragged.push_back(start(path));
    }
}

std::shared_ptr<EarlyConversions::Conversion> EarlyConversions::start(const QByteArray& path) {
    // The job holds copies of the pointer and the settings, so it never reaches back into this
    // object from the worker thread.
    auto conversion = std::make_shared<Conversion>(path);
    // One after the other, as the round converts them.
    thread.post([conversion, settings = settings] { conversion->run(settings); });
    return conversion;
}

void EarlyConversions::dropped(const QList<QByteArray>& paths) {
    for (std::shared_ptr<Conversion>& conversion : dragged) {
        // Moving leaves a null pointer in dragged, which is why the list is cleared directly below
        // instead of through end().
        if (paths.contains(conversion->path))
            left_for_round.push_back(std::move(conversion));
        else
            conversion->end();
    }
    dragged.clear();
}

void EarlyConversions::drag_ended() {
    end(dragged);
}

void EarlyConversions::round_ended() {
    end(left_for_round);
}

void EarlyConversions::clipboard_offered(const QByteArray& path) {
    // Comes before the checks, so the former image's conversion ends even when the new one may not
    // start.
    clipboard_ended();
    if (idle() && has_supported_suffix(readable_path(path)))
        from_clipboard = start(path);
}

void EarlyConversions::clipboard_taken() {
    // The exchange empties from_clipboard, so a later clipboard_ended() cannot stop what the round
    // now holds.
    if (from_clipboard)
        left_for_round.push_back(std::exchange(from_clipboard, nullptr));
}

void EarlyConversions::clipboard_ended() {
    if (from_clipboard)
        std::exchange(from_clipboard, nullptr)->end();
}

std::shared_ptr<EarlyConversions::Conversion> EarlyConversions::take(const QByteArray& path) {
    const auto found =
        std::ranges::find_if(left_for_round, [&](const auto& c) { return c->path == path; });
    if (found == left_for_round.end())
        return nullptr;
    std::shared_ptr<Conversion> conversion = std::move(*found);
    // Once erased, round_ended() no longer reaches it. Equal paths are separate entries, handed
    // out one per call in the order they were left.
    left_for_round.erase(found);
    return conversion;
}
