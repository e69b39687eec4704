#pragma once

#include "service/work_thread.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <stop_token>

class EarlyConversions;

// What the clipboard holds for an upload.
struct ClipboardContent {
    enum class Kind {
        Files,       // paths: the copied local files, or the image saved as a file
        Nothing,     // no image and no image file
        Unsupported, // an image of a type that no upload takes
        Silent,      // its owner did not answer
        Failed,      // the image could not be saved; problem says why
    };
    Kind kind = Kind::Nothing;
    QList<QByteArray> paths;
    QString problem;
    // The one path is an image saved here, which goes once it is converted or not wanted.
    bool saved = false;
};

// Reads the clipboard as Ctrl+V takes it. On X11 an image that another program puts on the
// clipboard is read at once, beside the window's thread over a connection of its own, saved as a
// pasted image, and its conversion started: an upload of the clipboard asked for later (a key of
// the desktop, the tray, Ctrl+V) finds it converted. Each change of the clipboard ends what was
// read before; nothing of it is shown or logged, and an owner that does not answer holds up
// nothing but that read.
//
// A change on Wayland reaches a window only while it has the focus, so nothing is read ahead there:
// what was read could be out of date unnoticed.
class ClipboardReader : public QObject {
    Q_OBJECT

public:
    explicit ClipboardReader(EarlyConversions& early, QObject* parent = nullptr);
    ~ClipboardReader() override;
    ClipboardReader(const ClipboardReader&) = delete;
    ClipboardReader& operator=(const ClipboardReader&) = delete;

    // What the clipboard holds now. An image read ahead goes to the caller, whose round takes its
    // conversion.
    ClipboardContent take();

private:
    struct Reading;

    static ClipboardContent read();
    void read_ahead();
    void read_done(const std::shared_ptr<Reading>& done);
    // The image read ahead, saved as path: its conversion starts, and take() hands it out.
    void keep_ahead(const QByteArray& path);
    // The image of a read that is still running, waited for; empty when there was none, and
    // nothing when its owner did not answer in time.
    std::optional<QByteArray> wait_for(const std::shared_ptr<Reading>& running);
    void forget();

    EarlyConversions& early;
    QTimer look;
    // The read ahead of what the clipboard holds now, while it runs or its image has not been
    // taken; none after a change.
    std::shared_ptr<Reading> reading_now;
    std::optional<ClipboardContent> ahead;
    // Declared last, so that it ends first.
    WorkThread reading;
};
