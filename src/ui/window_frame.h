#pragma once

#include <QSize>

// What window managers add around a window for its title bar and frame: its own geometry does not
// include them, and they are not known before it is first shown.
constexpr QSize WINDOW_FRAME_ALLOWANCE(16, 48);
