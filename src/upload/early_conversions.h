#pragma once

#include "conversion/helper_contract.h"
#include "service/work_thread.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

class ConvertedFile;

// Conversions that start while image files are still being dragged over the window, so that the
// upload of a drop can start the moment it lands; and the conversion of an image that another
// program put on the clipboard, so that an upload of the clipboard asked for later starts at once.
// The first files of a drag, as many as a round converts before its first upload has ended, are
// converted one after the other on a thread of their own, each into a private temporary folder as a
// round's conversion is. A drop leaves them to the round, which takes them where it would convert
// (take); a drag that leaves, or ends anywhere but in the round, ends them, and their files go at
// once. Nothing here is logged or shown: the round reports a conversion it took as one of its own.
//
// A conversion serves only the file as it was when it started: the same path, size, modification
// time and identity. A file that has changed since is converted anew by the round.
//
// Used on one thread (the window's); no call waits for a helper.
class EarlyConversions {
public:
    // How many files of one drag are converted before its drop.
    static constexpr int MAX_FILES = 2;

    class Conversion;

    // round_busy tells whether the round has files of its own: they come first, and the files of
    // a drag join it behind them, so nothing starts early.
    EarlyConversions(ConversionSettings settings, std::function<bool()> round_busy);
    // Ends every conversion; the helper that runs is ended at once.
    ~EarlyConversions();
    EarlyConversions(const EarlyConversions&) = delete;
    EarlyConversions& operator=(const EarlyConversions&) = delete;

    // A drag with these local files entered the window: the first that an upload accepts start.
    // A drag before it that was not dropped ends.
    void drag_entered(const QList<QByteArray>& paths);
    // These files of the drag were dropped for the round: their conversions stay for it to take,
    // the others end.
    void dropped(const QList<QByteArray>& paths);
    // The drag left the window or ended without a drop for the round: its conversions end.
    void drag_ended();
    // The round has ended: what a drop left for it and it did not take ends.
    void round_ended();

    // Whether a conversion may start now: none does while the round has files of its own.
    bool idle() const { return !round_busy || !round_busy(); }
    // The image of the clipboard, saved as the file path: converted at once. One at a time: the
    // one before ends.
    void clipboard_offered(const QByteArray& path);
    // The image of the clipboard goes to the round: its conversion stays for it to take.
    void clipboard_taken();
    // The clipboard no longer holds that image: its conversion ends.
    void clipboard_ended();

    // The conversion of path that a drop left for the round, which now owns it; none when there
    // is none.
    std::shared_ptr<Conversion> take(const QByteArray& path);

    // The conversions of the drag, of the clipboard and those left for the round, running or done.
    int count() const {
        return int(dragged.size() + left_for_round.size() + (from_clipboard ? 1 : 0));
    }

private:
    static void end(std::vector<std::shared_ptr<Conversion>>& conversions);
    std::shared_ptr<Conversion> start(const QByteArray& path);

    const ConversionSettings settings;
    const std::function<bool()> round_busy;
    std::vector<std::shared_ptr<Conversion>> dragged;
    std::vector<std::shared_ptr<Conversion>> left_for_round;
    std::shared_ptr<Conversion> from_clipboard;
    // Declared last, so that it ends first: its pieces hold their conversions themselves.
    WorkThread thread;
};

// One file's conversion, started before its drop.
class EarlyConversions::Conversion {
public:
    explicit Conversion(QByteArray path);
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // The round's end of it, on the round's conversion thread: waits until it is done and returns
    // its WebP, or throws its failure as convert_to_webp would; where it was stopped, or the file
    // has changed since it started, converts the file anew. A stop request ends the wait and this
    // conversion at once.
    std::shared_ptr<ConvertedFile> converted(const ConversionSettings& settings,
                                             std::stop_token stop);

    const QByteArray path;

private:
    friend class EarlyConversions;
    struct State;

    // Its work, on the thread of the early conversions.
    void run(const ConversionSettings& settings);
    // Stops it and lets go of its file.
    void end();

    const std::unique_ptr<State> state;
};
