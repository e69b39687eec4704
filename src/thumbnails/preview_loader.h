#pragma once

#include "service/link_fetcher.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

// Makes the larger picture of one image at a time, as the list's pictures are made: fetched
// without any credential into a private temporary folder and made by the confined helper in its
// thumbnail mode, at most helper::MAX_PICTURE_SIZE pixels on its longer side, under
// PREVIEW_LIMITS. Each load runs on a thread of its own; a new load ends the one before at once
// (its fetch or its helper), and only the newest load is ever answered, on this object's thread.
class PreviewLoader : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreviewLoader)

public:
    explicit PreviewLoader(LinkFetcher::Limits fetch, QObject* parent = nullptr);
    // Cancels the running load and waits for its thread to end, for END_WAIT at most: one held
    // up beyond that ends on its own later, with nothing of this object's left to touch.
    ~PreviewLoader() override;

    static constexpr std::chrono::milliseconds END_WAIT{2000};

    // Starts on the picture of link, an http or https link (anything else fails), at most size
    // pixels on its longer side (clamped to 1 to helper::MAX_PICTURE_SIZE), and cancels the load
    // before. It ends in picture_ready or in failed.
    void load(const QString& link, int size);
    void cancel();

Q_SIGNALS:
    void picture_ready(const QString& link, const QImage& picture);
    // Why there is no picture, in German.
    void failed(const QString& link, const QString& reason);

private:
    struct Core;
    struct Load;

    void settle(std::uint64_t generation, const QString& link, const QImage& picture,
                const QString& failure);

    // What the loads' threads share; it outlives this object while one of them is held up.
    const std::shared_ptr<Core> core;
    std::shared_ptr<Load> current;
    std::uint64_t loads = 0;
};
