#include "vertical_scroll_area.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>

VerticalScrollArea::VerticalScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own in the Tab chain: moving the focus into the column scrolls to it.
    setFocusPolicy(Qt::NoFocus);
    // Qt's own scrolling on Tab sees only moves within the area and, for text fields, brings
    // only the cursor into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
        if (now != nullptr && widget() != nullptr && widget()->isAncestorOf(now))
            show_whole(now);
    });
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
    fit();
}

int VerticalScrollArea::make_roomy() {
    QWidget* column = widget();
    return column != nullptr ? ways.make_roomy(*column) : 0;
}

void VerticalScrollArea::fit() {
    // Not on every layout request of the column: giving way is one.
    if (QWidget* column = widget())
        ways.fit(*column, viewport()->height());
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

void VerticalScrollArea::show_whole(const QWidget* child) {
    QScrollBar* bar = verticalScrollBar();
    const int top = child->mapTo(widget(), QPoint(0, 0)).y();
    const int bottom = top + child->height();
    if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
    // A control taller than the view shows from its top.
    if (top < bar->value())
        bar->setValue(top);
}

#include "moc_vertical_scroll_area.cpp"
