#include "vertical_scroll_area.h"

#include <QEvent>
#include <QScrollBar>

VerticalScrollArea::VerticalScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QSize VerticalScrollArea::minimumSizeHint() const {
    QSize hint = QScrollArea::minimumSizeHint();
    if (const QWidget* column = widget()) {
        const int width = column->minimumSizeHint().width() + 2 * frameWidth() +
                          verticalScrollBar()->sizeHint().width();
        hint.setWidth(qMax(hint.width(), width));
    }
    return hint;
}

bool VerticalScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        fit_column();
    return QScrollArea::eventFilter(watched, event);
}

void VerticalScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit_column();
}

void VerticalScrollArea::fit_column() {
    QWidget* column = widget();
    if (column == nullptr)
        return;
    // Not the column's preferred height, which a word-wrapped label in it would make the
    // scroll area use: the minimum is what keeps the scrolling short.
    column->resize(viewport()->width(),
                   qMax(viewport()->height(), column->minimumSizeHint().height()));
}
