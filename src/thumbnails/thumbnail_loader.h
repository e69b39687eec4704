#pragma once

#include "thumbnails/thumbnail_settings.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>

// Makes the pictures of listed images on worker threads: from the cache when it has them,
// otherwise fetched without any credential, settings.parallel at a time, and made by the confined
// helper, which one of the workers runs on everything fetched so far while the others fetch on,
// with no more fetched bodies on disk than four of the largest the fetch allows; then kept in the
// cache. A link that gave
// no picture is answered from memory for settings.retry_failed_after, and then tried again after
// the others. Every picture is checked before it becomes a QImage, and this object's signals
// arrive on its own thread, which does nothing but hand them over.
class ThumbnailLoader : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThumbnailLoader)

public:
    explicit ThumbnailLoader(ThumbnailSettings settings, QObject* parent = nullptr);
    // Cancels the running load and waits for its workers to end, for END_WAIT at most: a worker
    // held up beyond that (by a file system or a process that does not answer) ends on its own
    // later, with nothing of this object's left to touch.
    ~ThumbnailLoader() override;

    static constexpr std::chrono::milliseconds END_WAIT{2000};

    // Starts on the pictures of links, each an http or https link or empty (no picture), and
    // cancels the previous load: its pictures are dropped, its fetches and helpers ended at once.
    // Each link then ends in picture_ready or counts as failed; finished follows the last.
    void load(const QStringList& links);
    // Adds the pictures of links to the running load without ending any of it: their indexes
    // follow those of the links before. Where the load had finished, finished follows the last of
    // these and counts only them. Without a load it starts one.
    void append(const QStringList& links);
    void cancel();
    // Removes the picture kept for link, whose image is gone; a load that is making it keeps it
    // no more.
    void forget(const QString& link);

Q_SIGNALS:
    // The picture of links[index]: straight RGBA, at most settings.size on its longer side.
    void picture_ready(int index, const QImage& picture);
    // All pictures of the load are done; failed of total could not be made, the first of those
    // (in order of links) for the reason first_failure.
    void finished(int failed, int total, const QString& first_failure);

private:
    struct Core;
    struct Load;
    struct Outcome;
    struct Failure {
        QString message;
        std::chrono::steady_clock::time_point when;
    };

    // Puts links to work in the current load, after those it has.
    void start(const QStringList& links);
    // Answers index of load on this object's thread, after the running event handler.
    void answer_later(const std::shared_ptr<Load>& load, int index, const QString& failure);
    // On this object's thread.
    void settle(const std::shared_ptr<Load>& load, int index, const Outcome& outcome);

    // What the workers share; it outlives this object while one of them is held up.
    const std::shared_ptr<Core> core;
    std::shared_ptr<Load> current;
    std::uint64_t loads = 0;
    // The links that gave no picture, and why.
    QHash<QString, Failure> failures;
};
