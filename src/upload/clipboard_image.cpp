/*
 * Saves images from the clipboard, a screenshot or a stream as files, each in a fresh private
 * directory. The saves share one course: make the directory, write the file, then register its
 * path in a process-wide set; if writing fails, file and directory are removed before the
 * exception leaves. release_clipboard_image takes a path out of that set and deletes the file, and
 * the set's destructor deletes what is left. A stream's type comes from its first bytes, and a
 * stop request breaks off its reading.
 */
#include "clipboard_image.h"

#include "base/descriptor.h"
#include "base/file_io.h"
#include "helper/temp_dir.h"
#include "upload/image_formats.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The path must contain a slash: everything before the last one is taken as the directory, so
// "/tmp/d/a.png" removes the file and then "/tmp/d".
void remove_saved(const QByteArray& path) {
    ::unlink(path.constData());
    remove_private_temp_dir(path.first(path.lastIndexOf('/')).toStdString());
}

// The files saved and not yet released.
class SavedImages {
public:
    SavedImages() = default;
    ~SavedImages() {
        for (const QByteArray& path : paths)
            remove_saved(path);
    }
    SavedImages(const SavedImages&) = delete;
    SavedImages& operator=(const SavedImages&) = delete;

    void add(const QByteArray& path) {
        const std::lock_guard lock(mutex);
        paths.insert(path);
    }
    // Lookup and removal happen under one lock, so when two callers release the same path, only
    // one gets true and deletes it.
    bool take(const QByteArray& path) {
        const std::lock_guard lock(mutex);
        return paths.erase(path) > 0;
    }

private:
    std::mutex mutex;
    std::set<QByteArray> paths;
};

// Built on first use and destroyed at normal program exit, which is when the remaining files go.
SavedImages& saved_images() {
    static SavedImages images;
    return images;
}

// Creates the directory but not the file, so a caller that fails afterwards has to call
// remove_saved. The name must hold no slash.
QByteArray new_paste_path(const char* suffix, const QByteArray& name = "zwischenablage") {
    return QByteArray::fromStdString(make_private_temp_dir(PASTE_DIR_PREFIX)) + '/' + name + '.' +
           suffix;
}

std::runtime_error save_failure(const QString& reason) {
    return std::runtime_error(
        u"Bild aus der Zwischenablage konnte nicht gespeichert werden: %1"_s.arg(reason)
            .toStdString());
}

std::string too_large_text(const QString& what) {
    return u"%1 ist zu groß (mehr als %2 MiB)."_s.arg(what)
        .arg(MAX_PASTE_BYTES >> 20)
        .toStdString();
}

// The suffix of the image file whose first bytes these are; null for any other type.
const char* image_suffix(QByteArrayView start) {
    if (start.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (start.startsWith("\xff\xd8\xff"))
        return "jpg";
    // Bytes 4 to 7 hold a length and are skipped. The size test must precede sliced(8, 4), which
    // needs 12 bytes.
    if (start.startsWith("RIFF") && start.size() >= 12 && start.sliced(8, 4) == "WEBP")
        return "webp";
    if (start.startsWith("BM"))
        return "bmp";
    return nullptr;
}

// Reads from a descriptor until stop is requested, which wakes a read that waits for more.
class StoppableReader {
public:
    StoppableReader(int fd, std::stop_token stop) : fd(fd), stop(std::move(stop)) {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error(u"Die Standardeingabe konnte nicht gelesen werden: %1"_s
                                         .arg(QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
        // Reads this->stop because the parameter has been moved from. If stop was requested
        // before, the callback runs right here and the first poll returns at once.
        on_stop.emplace(this->stop, [this] {
            [[maybe_unused]] const ssize_t written = ::write(wake[1], "x", 1);
        });
    }
    ~StoppableReader() {
        // Goes before the pipe is closed: destroying the callback waits for one running on another
        // thread, so none can write to a closed descriptor.
        on_stop.reset();
        ::close(wake[0]);
        ::close(wake[1]);
    }
    StoppableReader(const StoppableReader&) = delete;
    StoppableReader& operator=(const StoppableReader&) = delete;

    // Up to size bytes; 0 at the end of the stream.
    std::size_t read(char* data, std::size_t size) {
        for (;;) {
            pollfd waits[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                fail(errno);
            // Checked before the data, so a stop wins even when input is ready.
            if (stop.stop_requested())
                throw std::runtime_error("Das Lesen der Standardeingabe wurde abgebrochen.");
            // An interrupted poll leaves the zeros set above and waits again. A hang-up sets
            // revents too, so a closed pipe gets to the read, which returns 0.
            if (waits[0].revents == 0)
                continue;
            const ssize_t got = ::read(fd, data, size);
            if (got >= 0)
                return std::size_t(got);
            if (errno != EINTR && errno != EAGAIN)
                fail(errno);
        }
    }

private:
    [[noreturn]] static void fail(int error) {
        throw std::runtime_error(u"Die Standardeingabe konnte nicht gelesen werden: %1"_s
                                     .arg(QString::fromLocal8Bit(std::strerror(error)))
                                     .toStdString());
    }

    const int fd;
    const std::stop_token stop;
    int wake[2] = {-1, -1};
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
};

// Expects a path from new_paste_path. The path is registered only once the image is written; on
// failure its directory goes too.
QByteArray save_png(const QImage& image, const QByteArray& path) {
    QImageWriter writer(QFile::decodeName(path), "png");
    // Read once by the helper and then deleted: the fastest compression, which matters for a
    // whole monitor of 8K.
    writer.setCompression(1);
    if (!writer.write(image)) {
        remove_saved(path);
        throw save_failure(writer.errorString());
    }
    saved_images().add(path);
    return path;
}

} // namespace

QByteArray save_clipboard_image(const QImage& image) {
    return save_png(image, new_paste_path("png"));
}

QByteArray save_screenshot_image(const QImage& image, const QString& name) {
    QByteArray file_name = QFile::encodeName(name);
    // A name, never a path.
    file_name.replace('/', '_');
    // A name such as "Teil 1/2" gives "Teil 1_2.png"; a slash left in would point to a
    // subdirectory that does not exist.
    return save_png(image, new_paste_path("png", file_name));
}

QByteArray save_clipboard_file(const QByteArray& bytes, const char* suffix) {
    // The program that offered the image gave nothing, or did not answer in time.
    if (bytes.isEmpty())
        throw std::runtime_error("Das Bild in der Zwischenablage konnte nicht gelesen werden.");
    // Exactly 256 MiB still passes. Both checks come before the directory is made, so they leave
    // nothing to remove.
    if (bytes.size() > MAX_PASTE_BYTES)
        throw std::runtime_error(too_large_text(u"Das Bild in der Zwischenablage"_s));
    const QByteArray path = new_paste_path(suffix);
    QFile file(QFile::decodeName(path));
    // NewOnly refuses an existing file. The flush brings out errors that buffered writing would
    // hide until closing, such as a full disk.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        // Copied before close(), which clears the error text.
        const QString reason = file.errorString();
        file.close();
        remove_saved(path);
        throw save_failure(reason);
    }
    file.close();
    saved_images().add(path);
    return path;
}

ClipboardFormat offered_image_format(const QStringList& mime_types) {
    static constexpr ClipboardFormat taken[] = {
        {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"}, {"image/bmp", "bmp"}};
    // The order of taken decides, not that of the offer: a clipboard listing image/bmp before
    // image/png still gives PNG.
    for (const ClipboardFormat& format : taken) {
        if (mime_types.contains(QLatin1StringView(format.mime_type), Qt::CaseInsensitive))
            return format;
    }
    return {};
}

// Releasing a path twice, or an empty one, does nothing, since take finds no entry.
void release_clipboard_image(const QByteArray& path) {
    if (saved_images().take(path))
        remove_saved(path);
}

// Broader than offered_image_format: image/gif counts here, though that function returns an empty
// format for it.
bool offers_image(const QStringList& mime_types) {
    return std::any_of(mime_types.begin(), mime_types.end(), [](const QString& type) {
        return type.startsWith(u"image/"_s, Qt::CaseInsensitive);
    });
}

QByteArray save_pasted_stream(int fd, std::stop_token stop) {
    // Nobody types an image: the pipe from the screenshot tool was forgotten.
    if (::isatty(fd) == 1)
        throw std::runtime_error("Die Standardeingabe ist ein Terminal. Das Bild kommt über eine "
                                 "Pipe, etwa: maim -s | korvelo_gui --upload -");
    StoppableReader reader(fd, std::move(stop));
    // Enough to tell the four types apart.
    std::array<char, 64 * 1024> buffer{};
    std::size_t held = 0;
    // A pipe may deliver less than asked, say 5 bytes and then 7, so this collects up to the 12
    // that the WebP test needs. A shorter stream is judged by what came.
    while (held < 12) {
        const std::size_t got = reader.read(buffer.data() + held, 12 - held);
        if (got == 0)
            break;
        held += got;
    }
    if (held == 0)
        throw std::runtime_error("Auf der Standardeingabe kam kein Bild.");
    const char* suffix = image_suffix(QByteArrayView(buffer.data(), qsizetype(held)));
    if (suffix == nullptr)
        throw std::runtime_error(unsupported_type_text().toStdString());

    const QByteArray path = QByteArray::fromStdString(make_private_temp_dir(PASTE_DIR_PREFIX)) +
                            "/standardeingabe." + suffix;
    const Descriptor file(
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The open is checked inside the try so that its failure also removes the directory made
    // above.
    try {
        if (file.get() < 0)
            throw save_failure(QString::fromLocal8Bit(std::strerror(errno)));
        qint64 total = 0;
        do {
            // The first pass writes the bytes read for the type test, later ones up to 64 KiB
            // each. Counting before writing keeps the file from ever exceeding the limit.
            total += qint64(held);
            if (total > MAX_PASTE_BYTES)
                throw std::runtime_error(too_large_text(u"Das Bild auf der Standardeingabe"_s));
            if (!write_all(file.get(), std::string_view(buffer.data(), held)))
                throw save_failure(QString::fromLocal8Bit(std::strerror(errno)));
            held = reader.read(buffer.data(), buffer.size());
        } while (held > 0);
    } catch (...) {
        // Reached by a stop request, a read or write error and the size limit alike; the path is
        // not registered yet, so nothing else would delete the partial file.
        remove_saved(path);
        throw;
    }
    saved_images().add(path);
    return path;
}
