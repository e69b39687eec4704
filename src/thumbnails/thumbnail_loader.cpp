#include "thumbnail_loader.h"

#include "conversion/thumbnail_pixels.h"
#include "thumbnails/picture_image.h"
#include "thumbnails/thumbnail_cache.h"
#include "thumbnails/thumbnail_maker.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char NO_WORKER[] = "Für die Vorschauen konnte kein Thread gestartet werden.";
// Fetched bodies of a load on disk at once, as many bytes as this many of the largest the fetch
// allows: the helper's batch, those waiting for the next, and the fetches on their way.
constexpr std::size_t MAX_HELD_BODIES = 4;

} // namespace

struct ThumbnailLoader::Outcome {
    QImage picture; // null when it failed
    QString failure;
};

struct ThumbnailLoader::Load {
    explicit Load(std::uint64_t generation) : generation(generation) {}

    const std::uint64_t generation;
    std::stop_source stop;

    // The links of the load, by their index: written on the loader's thread under Core's mutex,
    // read by the workers under it.
    QStringList links;
    // Under Core's mutex: the indices of the links to work on, in the order to begin them.
    std::vector<int> order;
    std::size_t next = 0;

    // On the loader's thread only; total and what follows count the links since the load last
    // finished.
    int total = 0;
    int remaining = 0;
    int failed = 0;
    int first_failed_index = -1;
    QString first_failure;

    // Shared by the workers: the fetched images that wait for the helper, by their index; the
    // bytes of the fetched images not yet done with, a fetch on its way counted at the most it may
    // bring; and whether one of the workers is running the helper.
    std::mutex mutex;
    std::condition_variable_any room;
    std::vector<std::pair<int, std::unique_ptr<FetchedImage>>> waiting;
    std::size_t held_bytes = 0;
    bool making = false;
};

// The workers and what they share. Workers are threads of their own that live as long as the
// loader (their libcurl connections with them), each holding the core: a worker held up beyond
// the loader's end finds it here, and hands nothing to the loader that is gone.
struct ThumbnailLoader::Core {
    explicit Core(ThumbnailSettings settings)
        : settings(std::move(settings))
        , fetcher(this->settings.fetch)
        , cache(this->settings.cache_dir, this->settings.cache_bytes) {}

    // A worker's life: the next link of the current load, until the loader ends.
    void run();
    void work(const std::shared_ptr<Load>& load, int index, const QString& link);
    // Waits until another fetched image fits into MAX_HELD_BODIES; false once the load is
    // cancelled.
    bool reserve_fetch(Load& load) const;
    // Lets go of the bytes of fetched images that are done with, or of a fetch's reservation.
    void release_bytes(Load& load, std::size_t bytes) const;
    void make_waiting(const std::shared_ptr<Load>& load);
    Outcome outcome_of(const Load& load, const QString& link, const std::string& picture);
    // Hands the outcome to the loader's thread, unless the load was cancelled or the loader is
    // gone.
    void post(const std::shared_ptr<Load>& load, int index, Outcome outcome);

    const ThumbnailSettings settings;
    const LinkFetcher fetcher;
    ThumbnailCache cache;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    // Null once the loader has gone; the workers then end.
    ThumbnailLoader* loader = nullptr;
    std::shared_ptr<Load> load;
    int workers = 0;

    // Links whose images are gone, with the newest load that had begun then: no load up to that
    // one keeps their pictures.
    std::mutex forgetting;
    QHash<QString, std::uint64_t> forgotten;
};

void ThumbnailLoader::Core::run() {
    for (;;) {
        std::shared_ptr<Load> taken;
        int index = -1;
        QString link;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return !loader || (load && load->next < load->order.size()); });
            if (!loader) {
                --workers;
                ended.notify_all();
                return;
            }
            taken = load;
            index = taken->order[taken->next++];
            link = taken->links[index];
        }
        work(taken, index, link);
    }
}

void ThumbnailLoader::Core::work(const std::shared_ptr<Load>& load, int index,
                                 const QString& link) {
    std::unique_ptr<FetchedImage> image;
    try {
        if (link.isEmpty())
            throw std::runtime_error(NO_PICTURE_LINK);
        if (const auto kept = cache.find(link, helper::MAX_THUMBNAIL_BYTES)) {
            if (const auto pixels = parse_thumbnail(*kept, settings.size))
                return post(load, index, {image_of(*pixels), {}});
            cache.remove(link);
        }
        if (!reserve_fetch(*load))
            return;
        try {
            image =
                std::make_unique<FetchedImage>(fetcher, link.toStdString(), load->stop.get_token());
        } catch (...) {
            release_bytes(*load, fetcher.limits().max_bytes);
            throw;
        }
        release_bytes(*load, fetcher.limits().max_bytes - image->size());
    } catch (const std::bad_alloc&) {
        return post(load, index, {{}, QString::fromUtf8(helper::LIMIT_MESSAGE)});
    } catch (const std::exception& error) {
        return post(load, index, {{}, QString::fromUtf8(error.what())});
    }
    {
        const std::lock_guard lock(load->mutex);
        load->waiting.emplace_back(index, std::move(image));
        if (load->making)
            return;
        load->making = true;
    }
    make_waiting(load);
}

// The helper may take long over each image, while the fetches go on: of bodies as large as the
// fetch allows, only a few wait for it.
bool ThumbnailLoader::Core::reserve_fetch(Load& load) const {
    const std::size_t largest = fetcher.limits().max_bytes;
    std::unique_lock lock(load.mutex);
    if (!load.room.wait(lock, load.stop.get_token(),
                        [&] { return load.held_bytes + largest <= MAX_HELD_BODIES * largest; }))
        return false;
    load.held_bytes += largest;
    return true;
}

void ThumbnailLoader::Core::release_bytes(Load& load, std::size_t bytes) const {
    {
        const std::lock_guard lock(load.mutex);
        load.held_bytes -= bytes;
    }
    load.room.notify_all();
}

// One helper at a time per load, on everything fetched by then: starting it costs more than
// making a picture.
void ThumbnailLoader::Core::make_waiting(const std::shared_ptr<Load>& load) {
    const std::stop_token stop = load->stop.get_token();
    for (;;) {
        std::vector<std::pair<int, std::unique_ptr<FetchedImage>>> batch;
        bool last = false;
        {
            const std::lock_guard lock(load->mutex);
            batch.swap(load->waiting);
            last = batch.empty() || stop.stop_requested();
            if (last)
                load->making = false;
        }
        std::size_t bytes = 0;
        std::vector<const FetchedImage*> images;
        for (const auto& [index, image] : batch) {
            bytes += image->size();
            images.push_back(image.get());
        }
        if (last) {
            batch.clear();
            release_bytes(*load, bytes);
            return;
        }
        const std::vector<ThumbnailResult> results = make_thumbnails(images, settings.size, stop);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const QString link = QString::fromStdString(batch[i].second->url());
            post(load, batch[i].first,
                 results[i].picture.empty() ? Outcome{{}, QString::fromUtf8(results[i].failure)}
                                            : outcome_of(*load, link, results[i].picture));
        }
        batch.clear();
        release_bytes(*load, bytes);
    }
}

ThumbnailLoader::Outcome ThumbnailLoader::Core::outcome_of(const Load& load, const QString& link,
                                                           const std::string& picture) {
    const auto pixels = parse_thumbnail(picture, settings.size);
    if (!pixels)
        return {{}, QString::fromUtf8(INVALID_PICTURE)};
    try {
        Outcome outcome{image_of(*pixels), {}};
        const std::lock_guard lock(forgetting);
        if (forgotten.value(link, 0) < load.generation)
            cache.store(link, picture);
        return outcome;
    } catch (const std::bad_alloc&) {
        return {{}, QString::fromUtf8(helper::LIMIT_MESSAGE)};
    }
}

void ThumbnailLoader::Core::post(const std::shared_ptr<Load>& load, int index, Outcome outcome) {
    if (load->stop.stop_requested())
        return;
    const std::lock_guard lock(mutex);
    if (!loader)
        return;
    QMetaObject::invokeMethod(
        loader,
        [loader = loader, load, index, outcome = std::move(outcome)] {
            loader->settle(load, index, outcome);
        },
        Qt::QueuedConnection);
}

ThumbnailLoader::ThumbnailLoader(ThumbnailSettings settings, QObject* parent)
    : QObject(parent)
    , core(std::make_shared<Core>(std::move(settings))) {
    core->loader = this;
}

ThumbnailLoader::~ThumbnailLoader() {
    cancel();
    std::unique_lock lock(core->mutex);
    core->loader = nullptr;
    core->wake.notify_all();
    core->ended.wait_for(lock, END_WAIT, [this] { return core->workers == 0; });
}

void ThumbnailLoader::load(const QStringList& links) {
    cancel();
    current = std::make_shared<Load>(++loads);
    start(links);
}

void ThumbnailLoader::append(const QStringList& links) {
    if (!current)
        current = std::make_shared<Load>(++loads);
    start(links);
}

void ThumbnailLoader::start(const QStringList& links) {
    const std::shared_ptr<Load> load = current;
    if (load->remaining == 0) {
        load->total = load->failed = 0;
        load->first_failed_index = -1;
        load->first_failure.clear();
    }
    const int first = int(load->links.size());
    load->total += int(links.size());
    load->remaining += int(links.size());
    // The links that failed before go last, after every link that may still give a picture;
    // those that failed a short while ago are not tried at all.
    std::vector<int> order;
    std::vector<int> again;
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < links.size(); ++i) {
        const int index = first + i;
        const auto failure = failures.constFind(links[i]);
        if (links[i].isEmpty())
            answer_later(load, index, QString::fromUtf8(NO_PICTURE_LINK));
        else if (failure == failures.cend())
            order.push_back(index);
        else if (now - failure->when < core->settings.retry_failed_after)
            answer_later(load, index, failure->message);
        else
            again.push_back(index);
    }
    order.insert(order.end(), again.begin(), again.end());

    const std::lock_guard lock(core->mutex);
    load->links += links;
    if (order.empty())
        return;
    load->order.insert(load->order.end(), order.begin(), order.end());
    const int wanted = std::max(1, core->settings.parallel);
    while (core->workers < wanted) {
        try {
            std::thread([core = core] { core->run(); }).detach();
        } catch (const std::system_error&) {
            break;
        }
        ++core->workers;
    }
    if (core->workers == 0) {
        for (const int index : order)
            answer_later(load, index, QString::fromUtf8(NO_WORKER));
        return;
    }
    core->load = load;
    core->wake.notify_all();
}

void ThumbnailLoader::cancel() {
    if (!current)
        return;
    // Pictures not yet begun are never begun; running ones end at their next step.
    current->stop.request_stop();
    {
        const std::lock_guard lock(core->mutex);
        if (core->load == current)
            core->load.reset();
    }
    current.reset();
}

void ThumbnailLoader::forget(const QString& link) {
    const std::lock_guard lock(core->forgetting);
    core->forgotten.insert(link, loads);
    core->cache.remove(link);
}

void ThumbnailLoader::answer_later(const std::shared_ptr<Load>& load, int index,
                                   const QString& failure) {
    QMetaObject::invokeMethod(
        this,
        [this, load, index, failure] {
            settle(load, index, {{}, failure});
        },
        Qt::QueuedConnection);
}

void ThumbnailLoader::settle(const std::shared_ptr<Load>& load, int index, const Outcome& outcome) {
    if (load != current)
        return;
    const QString& link = load->links[index];
    if (outcome.picture.isNull()) {
        ++load->failed;
        if (load->first_failed_index < 0 || index < load->first_failed_index) {
            load->first_failed_index = index;
            load->first_failure = outcome.failure;
        }
        // A failure answered from memory is not remembered anew.
        const auto now = std::chrono::steady_clock::now();
        const auto known = failures.constFind(link);
        if (!link.isEmpty() &&
            (known == failures.cend() || now - known->when >= core->settings.retry_failed_after))
            failures.insert(link, {outcome.failure, now});
    } else {
        failures.remove(link);
        Q_EMIT picture_ready(index, outcome.picture);
    }
    if (--load->remaining == 0)
        Q_EMIT finished(load->failed, load->total, load->first_failure);
}

#include "moc_thumbnail_loader.cpp"
