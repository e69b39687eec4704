#pragma once

#include "thumbnails/thumbnail_cache.h"
#include "thumbnails/thumbnail_settings.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <memory>

// Makes the pictures of listed images on worker threads: from the cache when it has them,
// otherwise fetched without any credential, settings.parallel at a time, and made by the confined
// helper, which one of the workers runs on everything fetched so far while the others fetch on;
// then kept in the cache. Every picture is checked before it becomes a QImage, and this object's
// signals arrive on its own thread, which does nothing but hand them over.
class ThumbnailLoader : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThumbnailLoader)

public:
    explicit ThumbnailLoader(ThumbnailSettings settings, QObject* parent = nullptr);
    // Cancels the running load and waits for its workers.
    ~ThumbnailLoader() override;

    // Starts on the pictures of links, each an http or https link or empty (no picture), and
    // cancels the previous load: its pictures are dropped, its fetches and helpers ended at once.
    // Each link then ends in picture_ready or counts as failed; finished follows the last.
    void load(const QStringList& links);
    // Adds the pictures of links to the running load without ending any of it: their indexes
    // follow those of the links before. Where the load had finished, finished follows the last of
    // these and counts only them. Without a load it starts one.
    void append(const QStringList& links);
    void cancel();
    // Removes the picture kept for link, whose image is gone.
    void forget(const QString& link);

Q_SIGNALS:
    // The picture of links[index]: straight RGBA, at most settings.size on its longer side.
    void picture_ready(int index, const QImage& picture);
    // All pictures of the load are done; failed of total could not be made, the first of those
    // (in order of links) for the reason first_failure.
    void finished(int failed, int total, const QString& first_failure);

private:
    struct Load;
    struct Outcome;
    void start(const QStringList& links);
    // On worker threads; the cache is safe to share between them.
    void work(const std::shared_ptr<Load>& load, int index, const QString& link);
    void make_waiting(const std::shared_ptr<Load>& load);
    Outcome outcome_of(const QString& link, const std::string& picture);
    // Hands the outcome to this object's thread, unless the load was cancelled.
    void post(const std::shared_ptr<Load>& load, int index, Outcome outcome);
    // On this object's thread.
    void settle(const std::shared_ptr<Load>& load, int index, const Outcome& outcome);

    const ThumbnailSettings settings;
    const LinkFetcher fetcher;
    ThumbnailCache cache;
    QThreadPool pool;
    std::shared_ptr<Load> current;
};
