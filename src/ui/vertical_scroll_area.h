#pragma once

#include "column_squeeze.h"

#include <QScrollArea>

// A scroll area for a column that scrolls only up and down. The column always takes the full
// width and at least the full height; it grows taller than the view only as far as its minimum
// height, so that a short window scrolls as little as it can. The area is never narrower than
// the column's minimum width plus the scroll bar, so nothing is cut off at the side. A control in
// the column that gets the focus, by Tab, Shift+Tab or a click, is scrolled wholly into view.
// Before the column scrolls, it gives up height in the ways of squeeze().
class VerticalScrollArea : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VerticalScrollArea)

public:
    explicit VerticalScrollArea(QWidget* parent = nullptr);

    ColumnSqueeze& squeeze() { return ways; }
    // Gives back all the column has given up; returns its minimum height then.
    int make_roomy();
    // Gives way for the view's height and fits the column to the view. Runs by itself when the
    // view is resized; after a change of what the ways give, call make_roomy() and fit().
    void fit();

    QSize minimumSizeHint() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    // Also called for resizes of the viewport, such as when the scroll bar comes or goes.
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit_column();
    void show_whole(const QWidget* child);

    ColumnSqueeze ways;
};
