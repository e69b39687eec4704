/*
 * Loads the picture behind a link on a detached thread and reports the outcome by signal. Starting
 * a load cancels the one before it; the new thread fetches, converts and checks the picture, then
 * queues the outcome to the loader, which emits it only if that load is still current. The threads
 * share ownership of Core, so it outlives the loader when one of them is slow to end. Its mutex
 * guards the loader pointer and the thread count.
 */
#include "preview_loader.h"

#include "conversion/helper_contract.h"
#include "conversion/thumbnail_pixels.h"
#include "thumbnails/fetched_image.h"
#include "thumbnails/picture_image.h"
#include "thumbnails/thumbnail_maker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr char NO_THREAD[] = "Für die Vorschau konnte kein Thread gestartet werden.";

} // namespace

struct PreviewLoader::Load {
    std::uint64_t generation = 0;
    std::stop_source stop;
};

struct PreviewLoader::Core {
    explicit Core(LinkFetcher::Limits limits) : fetcher(limits) {}

    // A load's thread: the fetch, the helper and the check of what it wrote.
    void run(const std::shared_ptr<Load>& load, const QString& link, int size);
    void post(const Load& load, const QString& link, const QImage& picture, const QString& failure);

    const LinkFetcher fetcher;
    std::mutex mutex;
    std::condition_variable ended;
    // Null once the loader has gone.
    PreviewLoader* loader = nullptr;
    int threads = 0;
};

void PreviewLoader::Core::run(const std::shared_ptr<Load>& load, const QString& link, int size) {
    const std::stop_token stop = load->stop.get_token();
    try {
        if (!link.startsWith(QLatin1String("http://")) &&
            !link.startsWith(QLatin1String("https://")))
            throw std::runtime_error(NO_PICTURE_LINK);
        // The helper works in this object's folder, so it has to live through make_thumbnails.
        const FetchedImage image(fetcher, link.toStdString(), stop);
        if (stop.stop_requested())
            return;
        const std::vector<ThumbnailResult> results = make_thumbnails({&image}, size, stop);
        if (stop.stop_requested())
            return;
        const ThumbnailResult& result = results.front();
        if (result.picture.empty())
            throw std::runtime_error(result.failure);
        const auto pixels = parse_thumbnail(result.picture, size);
        if (!pixels)
            throw std::runtime_error(INVALID_PICTURE);
        post(*load, link, image_of(*pixels), {});
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, whose handler would show the bare what()
        // text.
        post(*load, link, {}, QString::fromUtf8(helper::LIMIT_MESSAGE));
    } catch (const std::exception& error) {
        post(*load, link, {}, QString::fromUtf8(error.what()));
    }
}

void PreviewLoader::Core::post(const Load& load, const QString& link, const QImage& picture,
                               const QString& failure) {
    if (load.stop.stop_requested())
        return;
    // Held until the call is queued, so the destructor cannot clear loader and go on in between.
    const std::lock_guard lock(mutex);
    if (!loader)
        return;
    QMetaObject::invokeMethod(
        loader,
        [loader = loader, generation = load.generation, link, picture, failure] {
            loader->settle(generation, link, picture, failure);
        },
        Qt::QueuedConnection);
}

PreviewLoader::PreviewLoader(LinkFetcher::Limits fetch, QObject* parent)
    : QObject(parent)
    , core(std::make_shared<Core>(fetch)) {
    core->loader = this;
}

PreviewLoader::~PreviewLoader() {
    cancel();
    std::unique_lock lock(core->mutex);
    core->loader = nullptr;
    // Waiting releases the mutex, which the ending threads need to count themselves out. A thread
    // that outlasts END_WAIT finds loader null and posts nothing.
    core->ended.wait_for(lock, END_WAIT, [this] { return core->threads == 0; });
}

void PreviewLoader::load(const QString& link, int size) {
    cancel();
    auto load = std::make_shared<Load>();
    load->generation = ++loads;
    current = load;
    size = std::clamp(size, helper::MIN_THUMBNAIL_SIZE, helper::MAX_PICTURE_SIZE);
    // Held across start and count: a thread that ends at once cannot decrement before the
    // increment below, and a failed start leaves the count as it was.
    const std::lock_guard lock(core->mutex);
    try {
        std::thread([core = core, load, link, size] {
            core->run(load, link, size);
            const std::lock_guard ending(core->mutex);
            --core->threads;
            core->ended.notify_all();
        }).detach();
        ++core->threads;
    } catch (const std::system_error&) {
        // Queued, so the failure is signalled only after load() has returned, as with any other
        // outcome.
        QMetaObject::invokeMethod(
            this,
            [this, generation = load->generation, link] {
                settle(generation, link, {}, QString::fromUtf8(NO_THREAD));
            },
            Qt::QueuedConnection);
    }
}

void PreviewLoader::cancel() {
    if (current)
        current->stop.request_stop();
    current.reset();
}

void PreviewLoader::settle(std::uint64_t generation, const QString& link, const QImage& picture,
                           const QString& failure) {
    // If load 2 replaced load 1 while the outcome of 1 was already queued, generation 1 does not
    // match 2 and the outcome is dropped.
    if (!current || current->generation != generation)
        return;
    // Cleared before the signal, so a slot that calls load() directly does not have its new load
    // wiped afterwards.
    current.reset();
    if (picture.isNull())
        Q_EMIT failed(link, failure);
    else
        Q_EMIT picture_ready(link, picture);
}

#include "moc_preview_loader.cpp"
