#pragma once

#include "upload/upload_queue.h"

#include <QString>

// What a desktop notification says about a finished round.
struct RoundSummary {
    QString title;
    // How many images went up and how many failed, then the last link on a line of its own.
    QString text;
};

RoundSummary round_summary(const UploadQueue::Outcome& outcome);
