#pragma once

#include <QByteArray>

#include <stop_token>

// The image file that another program offers on the X11 clipboard (PNG, JPEG, WebP or BMP, the
// most faithful first), read over a connection of its own to the X server named by DISPLAY, so
// that no owner, however slow, holds up the caller's event loop. Blocks; meant for a thread of its
// own. No bytes when the clipboard offers copied files (which are taken as files), no image file,
// or more than MAX_PASTE_BYTES, or when its owner does not answer within a few seconds; a stop
// request ends the wait at once.
struct X11ClipboardImage {
    QByteArray bytes;
    const char* suffix = nullptr;
    // Whether the owner answered in time.
    bool answered = true;
};
X11ClipboardImage read_x11_clipboard_image(std::stop_token stop = {});
