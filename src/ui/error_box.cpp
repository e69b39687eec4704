#include "error_box.h"

#include "text_excerpt.h"
#include "window_frame.h"

#include <QScreen>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

QRect available_area(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

} // namespace

ErrorBox::ErrorBox(QString message, QWidget* parent)
    : QMessageBox(QMessageBox::Critical, u"Fehler"_s, QString(), QMessageBox::Ok, parent)
    , message(std::move(message)) {
    // A reply's text is shown as written, never as markup.
    setTextFormat(Qt::PlainText);
    // A first guess that keeps the label small; showEvent narrows it to what really fits.
    lines = std::max(2, available_area(this).height() / std::max(1, fontMetrics().lineSpacing()));
    setText(text_excerpt(this->message, lines, run));
}

void ErrorBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    fit_to_screen();
}

void ErrorBox::fit_to_screen() {
    const QRect area = available_area(this);
    const QSize room =
        screen() != nullptr ? window_room(*screen()) : area.size() - WINDOW_FRAME_ALLOWANCE;
    // Each setText() sizes the shown box anew; every round takes a quarter off.
    for (int round = 0; round < 32 && (width() > room.width() || height() > room.height());
         ++round) {
        if (height() > room.height() && lines > 2)
            lines = std::max(2, lines * 3 / 4);
        else if (width() > room.width() && run > 8)
            run = std::max(8, run * 3 / 4);
        else
            break;
        setText(text_excerpt(message, lines, run));
    }
    const QRect frame = frameGeometry();
    const int x =
        std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() - frame.width() + 1));
    const int y =
        std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1));
    if (x != frame.x() || y != frame.y())
        move(x, y);
}

#include "moc_error_box.cpp"
