/*
 * Works out how large a window may be by subtracting fixed allowances from a screen's available
 * area.
 */
#include "window_frame.h"

#include <QGuiApplication>
#include <QScreen>

using namespace Qt::Literals::StringLiterals;

QSize window_room(const QRect& geometry, const QRect& available, bool panels_reported) {
    QSize room = available.size() - WINDOW_FRAME_ALLOWANCE;
    // A 1920 × 1080 screen with unreported panels leaves 1904 × 992.
    if (!panels_reported && available == geometry)
        room.rheight() -= PANEL_ALLOWANCE;
    return room;
}

QSize window_room(const QScreen& screen) {
    const bool wayland = QGuiApplication::platformName().startsWith(u"wayland"_s);
    return window_room(screen.geometry(), screen.availableGeometry(), !wayland);
}
