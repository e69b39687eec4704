#include "clipboard_reader.h"

#include "drop_area.h"
#include "upload/clipboard_image.h"
#include "upload/early_conversions.h"
#include "upload/x11_clipboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// An empty answer that took this long was no answer: the owner of the clipboard hangs, and the
// toolkit gave up waiting for it.
constexpr qint64 SILENT_CLIPBOARD_MS = 2000;

// The longest a request for the clipboard waits for the read ahead that runs: its owner answers
// in time or not at all (the read then ends).
constexpr auto READ_WAIT = std::chrono::seconds(5);

ClipboardContent of_kind(ClipboardContent::Kind kind) {
    ClipboardContent content;
    content.kind = kind;
    return content;
}

ClipboardContent files(QList<QByteArray> paths, bool saved) {
    ClipboardContent content = of_kind(ClipboardContent::Kind::Files);
    content.paths = std::move(paths);
    content.saved = saved;
    return content;
}

ClipboardContent failure(QString problem) {
    ClipboardContent content = of_kind(ClipboardContent::Kind::Failed);
    content.problem = std::move(problem);
    return content;
}

} // namespace

// One read ahead, on the thread of the reads; its image, once saved, is the window's thread's.
struct ClipboardReader::Reading {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Its owner did not answer in time.
    bool silent = false;
    QByteArray path;
};

ClipboardReader::ClipboardReader(EarlyConversions& early, QObject* parent)
    : QObject(parent)
    , early(early) {
    look.setSingleShot(true);
    look.setInterval(0);
    connect(&look, &QTimer::timeout, this, &ClipboardReader::read_ahead);
    if (QGuiApplication::platformName() != u"xcb"_s)
        return;
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this,
            [this](QClipboard::Mode mode) {
                if (mode != QClipboard::Clipboard)
                    return;
                forget();
                // Read once the events of this moment are handled: a burst of changes is read once.
                if (!QGuiApplication::clipboard()->ownsClipboard())
                    look.start();
            });
}

ClipboardReader::~ClipboardReader() {
    forget();
}

ClipboardContent ClipboardReader::take() {
    look.stop();
    // A read that runs is waited for rather than met by a second one: some owners (xclip among
    // them) answer only one of two at the same time.
    if (const std::shared_ptr<Reading> running = std::exchange(reading_now, nullptr)) {
        const std::optional<QByteArray> path = wait_for(running);
        // Asked again, an owner that hangs would hold up the window for as long once more.
        if (!path)
            return of_kind(ClipboardContent::Kind::Silent);
        if (!path->isEmpty())
            keep_ahead(*path);
    }
    if (!ahead)
        return read();
    early.clipboard_taken();
    return *std::exchange(ahead, std::nullopt);
}

std::optional<QByteArray> ClipboardReader::wait_for(const std::shared_ptr<Reading>& running) {
    std::unique_lock lock(running->mutex);
    if (!running->done.wait_for(lock, READ_WAIT, [&] { return running->finished; }) ||
        running->silent) {
        running->stop.request_stop();
        return std::nullopt;
    }
    return std::exchange(running->path, {});
}

ClipboardContent ClipboardReader::read() {
    using Kind = ClipboardContent::Kind;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr)
        return {};
    // The types are asked for once: on X11 each question of a clipboard that offers none goes to
    // its owner again, and one that does not answer gives nothing after the toolkit's few
    // seconds, during which the window stands still.
    QElapsedTimer asked;
    asked.start();
    const QStringList offered = data->formats();
    if (offered.isEmpty())
        return of_kind(asked.elapsed() < SILENT_CLIPBOARD_MS ? Kind::Nothing : Kind::Silent);
    if (QList<QByteArray> paths = local_file_paths(data); !paths.isEmpty())
        return files(std::move(paths), false);
    // Another program's image is taken as the file it offers, never decoded here: only the
    // confined helper reads image formats. Pixels with no type of an image file come from this
    // process itself and are saved as a PNG.
    const ClipboardFormat format = offered_image_format(offered);
    if (format.mime_type == nullptr && offers_image(offered))
        return of_kind(Kind::Unsupported);
    if (format.mime_type == nullptr && !data->hasImage())
        return {};
    try {
        const QByteArray path =
            format.mime_type != nullptr
                ? save_clipboard_file(data->data(QLatin1StringView(format.mime_type)),
                                      format.suffix)
                : save_clipboard_image(qvariant_cast<QImage>(data->imageData()));
        return files({path}, true);
    } catch (const std::exception& error) {
        return failure(QString::fromUtf8(error.what()));
    }
}

void ClipboardReader::read_ahead() {
    // While a round has files of its own, a conversion would wait behind them anyway.
    if (!early.idle())
        return;
    forget();
    auto running = std::make_shared<Reading>();
    reading_now = running;
    reading.post([this, running] {
        const X11ClipboardImage image = read_x11_clipboard_image(running->stop.get_token());
        QByteArray path;
        if (!image.bytes.isEmpty()) {
            try {
                path = save_clipboard_file(image.bytes, image.suffix);
            } catch (const std::exception&) {
                // A paste that cannot save the image says so.
            }
        }
        {
            const std::lock_guard lock(running->mutex);
            running->finished = true;
            running->silent = !image.answered;
            running->path = path;
        }
        running->done.notify_all();
        // Dropped with this object, whose thread has ended by then: the file goes when the
        // program ends.
        QMetaObject::invokeMethod(this, [this, running] { read_done(running); });
    });
}

void ClipboardReader::read_done(const std::shared_ptr<Reading>& done) {
    QByteArray path;
    {
        const std::lock_guard lock(done->mutex);
        path = std::exchange(done->path, {});
    }
    if (path.isEmpty())
        return;
    // Taken by a request that waited for it, or overtaken by a change: not wanted.
    if (done != reading_now || !early.idle()) {
        release_clipboard_image(path);
        return;
    }
    reading_now.reset();
    keep_ahead(path);
}

void ClipboardReader::keep_ahead(const QByteArray& path) {
    early.clipboard_offered(path);
    ahead = files({path}, true);
}

void ClipboardReader::forget() {
    if (reading_now)
        std::exchange(reading_now, nullptr)->stop.request_stop();
    if (!ahead)
        return;
    if (ahead->saved) {
        early.clipboard_ended();
        release_clipboard_image(ahead->paths.constFirst());
    }
    ahead.reset();
}
