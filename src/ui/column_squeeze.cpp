#include "column_squeeze.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace {

// Layouts cache the sizes of what they hold and hear of a change in a nested layout only when
// they next run: every cache below the column is dropped before it is measured.
void forget_sizes(QLayout& layout) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QLayout* nested = item->layout()) {
            forget_sizes(*nested);
        } else if (QWidget* widget = item->widget(); widget != nullptr && widget->layout()) {
            forget_sizes(*widget->layout());
            widget->updateGeometry();
        }
    }
    layout.invalidate();
}

int minimum_height(QWidget& column) {
    if (column.layout() != nullptr)
        forget_sizes(*column.layout());
    return column.minimumSizeHint().height();
}

} // namespace

void ColumnSqueeze::add_rearrangement(int steps, std::function<void(int)> rearrange, Taken taken) {
    ways.push_back({[steps] { return steps; }, std::move(rearrange), false, taken});
}

void ColumnSqueeze::add_shrink(std::function<int()> most, std::function<void(int)> shrink,
                               Taken taken) {
    ways.push_back({std::move(most), std::move(shrink), true, taken});
}

int ColumnSqueeze::make_roomy(QWidget& column) {
    for (Way& way : ways) {
        way.apply(0);
        way.value = way.applied = 0;
    }
    return minimum_height(column);
}

void ColumnSqueeze::fit(QWidget& column, int height) {
    // Rearrangements are set as they are tried; shrinks only counted until the end.
    const auto set = [](Way& way, int value) {
        way.value = value;
        if (!way.is_shrink)
            way.apply(value);
    };
    const auto excess = [&] {
        int needed = minimum_height(column);
        for (const Way& way : ways) {
            if (way.is_shrink)
                needed += way.applied - way.value;
        }
        return needed - height;
    };

    for (Way& way : ways)
        set(way, 0);
    for (Way& way : ways) {
        const int over = excess();
        if (over <= 0)
            break;
        const int most = std::max(way.most(), 0);
        if (way.is_shrink) {
            set(way, std::min(over, most));
            continue;
        }
        // The fewest steps that fit, or all of them.
        set(way, most);
        if (excess() > 0)
            continue;
        int low = 0; // does not fit
        int high = most;
        while (high - low > 1) {
            const int middle = (low + high) / 2;
            set(way, middle);
            (excess() <= 0 ? high : low) = middle;
        }
        set(way, high);
    }
    if (excess() > 0) {
        for (Way& way : ways) {
            if (way.taken == Taken::OnlyToFit)
                set(way, 0);
        }
    }
    for (Way& way : ways) {
        if (way.is_shrink && way.applied != way.value) {
            way.apply(way.value);
            way.applied = way.value;
        }
    }
}
