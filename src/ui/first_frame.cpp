#include "first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Watches window's paint events. A window's first frame paints the window itself before it is
// put on the screen, in one go: a call queued on its first paint event runs once the frame is
// out.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget* window, std::function<void()> work)
        : QObject(window)
        , work(std::move(work)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !queued) {
            queued = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                const std::function<void()> run = std::move(work);
                deleteLater();
                run();
            });
        }
        return false;
    }

private:
    std::function<void()> work;
    bool queued = false;
};

} // namespace

void after_first_frame(QWidget* window, std::function<void()> work) {
    new FirstFrameWatch(window, std::move(work));
}
