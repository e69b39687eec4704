#pragma once

#include <QString>

// The window's look: colours, borders and fonts of every control, as one style sheet. It needs no
// widget of the window, so that a picture of the window can be drawn with it alone.
const QString& window_style_sheet();
