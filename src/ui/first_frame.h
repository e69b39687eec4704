#pragma once

#include <functional>

class QWidget;

// Runs work once, at the first turn of the event loop after window has drawn its first frame: for
// what the window does not need in order to appear, so that its first appearance does not wait for
// it. A window that is never shown never runs it; work goes with window.
void after_first_frame(QWidget* window, std::function<void()> work);
