#include "thumbnail_loader.h"

#include "conversion/thumbnail_pixels.h"
#include "thumbnails/thumbnail_maker.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char NO_LINK[] = "Das Bild hat keinen Link mit http:// oder https://.";
constexpr char INVALID_PICTURE[] = "Die Bildumwandlung lieferte keine gültige Vorschau.";

QImage image_of(const ThumbnailPixels& pixels) {
    QImage image(pixels.width, pixels.height, QImage::Format_RGBA8888);
    if (image.isNull())
        throw std::bad_alloc();
    const auto row_bytes = std::size_t(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(image.scanLine(y), pixels.rgba.data() + std::size_t(y) * row_bytes, row_bytes);
    return image;
}

} // namespace

struct ThumbnailLoader::Load {
    std::stop_source stop;

    // On the loader's thread only. total and what follows count the pictures since the last
    // finished; indexes counts every link.
    int indexes = 0;
    int total = 0;
    int remaining = 0;
    int failed = 0;
    int first_failed_index = -1;
    QString first_failure;

    // Shared by the workers: the fetched images that wait for the helper, by their index, and
    // whether one of the workers is running it.
    std::mutex mutex;
    std::vector<std::pair<int, std::unique_ptr<FetchedImage>>> waiting;
    bool making = false;
};

struct ThumbnailLoader::Outcome {
    QImage picture; // null when it failed
    QString failure;
};

ThumbnailLoader::ThumbnailLoader(ThumbnailSettings settings, QObject* parent)
    : QObject(parent)
    , settings(std::move(settings))
    , fetcher(this->settings.fetch)
    , cache(this->settings.cache_dir, this->settings.cache_bytes) {
    pool.setMaxThreadCount(std::max(1, this->settings.parallel));
}

ThumbnailLoader::~ThumbnailLoader() {
    cancel();
    pool.waitForDone();
}

void ThumbnailLoader::load(const QStringList& links) {
    cancel();
    current = std::make_shared<Load>();
    start(links);
}

void ThumbnailLoader::append(const QStringList& links) {
    if (!current)
        current = std::make_shared<Load>();
    start(links);
}

void ThumbnailLoader::start(const QStringList& links) {
    Load& load = *current;
    if (load.remaining == 0) {
        load.total = load.failed = 0;
        load.first_failed_index = -1;
        load.first_failure.clear();
    }
    const int first = load.indexes;
    load.indexes += int(links.size());
    load.total += int(links.size());
    load.remaining += int(links.size());
    for (int i = 0; i < links.size(); ++i)
        pool.start([this, load = current, index = first + i, link = links[i]] {
            work(load, index, link);
        });
}

void ThumbnailLoader::cancel() {
    if (!current)
        return;
    current->stop.request_stop();
    // Pictures not yet begun are never begun; running ones end at their next step.
    pool.clear();
    current.reset();
}

void ThumbnailLoader::forget(const QString& link) {
    cache.remove(link);
}

void ThumbnailLoader::work(const std::shared_ptr<Load>& load, int index, const QString& link) {
    std::unique_ptr<FetchedImage> image;
    try {
        if (link.isEmpty())
            throw std::runtime_error(NO_LINK);
        if (const auto kept = cache.find(link, helper::MAX_THUMBNAIL_BYTES)) {
            if (const auto pixels = parse_thumbnail(*kept, settings.size))
                return post(load, index, {image_of(*pixels), {}});
            cache.remove(link);
        }
        image = std::make_unique<FetchedImage>(fetcher, link.toStdString(), load->stop.get_token());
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

// One helper at a time per load, on everything fetched by then: starting it costs more than
// making a picture.
void ThumbnailLoader::make_waiting(const std::shared_ptr<Load>& load) {
    const std::stop_token stop = load->stop.get_token();
    for (;;) {
        std::vector<std::pair<int, std::unique_ptr<FetchedImage>>> batch;
        {
            const std::lock_guard lock(load->mutex);
            if (load->waiting.empty() || stop.stop_requested()) {
                load->waiting.clear();
                load->making = false;
                return;
            }
            batch.swap(load->waiting);
        }
        std::vector<const FetchedImage*> images;
        for (const auto& [index, image] : batch)
            images.push_back(image.get());
        const std::vector<ThumbnailResult> results = make_thumbnails(images, settings.size, stop);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const QString link = QString::fromStdString(batch[i].second->url());
            post(load, batch[i].first,
                 results[i].picture.empty() ? Outcome{{}, QString::fromUtf8(results[i].failure)}
                                            : outcome_of(link, results[i].picture));
        }
    }
}

ThumbnailLoader::Outcome ThumbnailLoader::outcome_of(const QString& link,
                                                     const std::string& picture) {
    const auto pixels = parse_thumbnail(picture, settings.size);
    if (!pixels)
        return {{}, QString::fromUtf8(INVALID_PICTURE)};
    try {
        Outcome outcome{image_of(*pixels), {}};
        cache.store(link, picture);
        return outcome;
    } catch (const std::bad_alloc&) {
        return {{}, QString::fromUtf8(helper::LIMIT_MESSAGE)};
    }
}

void ThumbnailLoader::post(const std::shared_ptr<Load>& load, int index, Outcome outcome) {
    if (load->stop.stop_requested())
        return;
    QMetaObject::invokeMethod(
        this, [this, load, index, outcome = std::move(outcome)] { settle(load, index, outcome); },
        Qt::QueuedConnection);
}

void ThumbnailLoader::settle(const std::shared_ptr<Load>& load, int index, const Outcome& outcome) {
    if (load != current)
        return;
    if (outcome.picture.isNull()) {
        ++load->failed;
        if (load->first_failed_index < 0 || index < load->first_failed_index) {
            load->first_failed_index = index;
            load->first_failure = outcome.failure;
        }
    } else {
        Q_EMIT picture_ready(index, outcome.picture);
    }
    if (--load->remaining == 0)
        Q_EMIT finished(load->failed, load->total, load->first_failure);
}
