#pragma once

#include <QRect>
#include <QSize>

class QScreen;

// What window managers add around a window for its title bar and frame: its own geometry does not
// include them, and they are not known before it is first shown.
constexpr QSize WINDOW_FRAME_ALLOWANCE(16, 48);
// Room for a panel on a platform that reports none: Wayland tells a program nothing of the
// desktop's panels, so its available area is the whole screen. (X11 reports them, and an X11
// screen whose available area is the whole screen has none.)
constexpr int PANEL_ALLOWANCE = 40;

// The largest size a window may take on a screen of the given geometry and available area,
// frame and panels allowed for; panels_reported: whether the platform tells where panels are.
QSize window_room(const QRect& geometry, const QRect& available, bool panels_reported);
// The same for screen, on the platform the program runs on.
QSize window_room(const QScreen& screen);
