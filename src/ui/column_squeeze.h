#pragma once

#include <functional>
#include <vector>

class QWidget;

// The ways in which a column of widgets gives up height to fit a view, taken in the order they
// were added: a way is taken only when every way before it is taken in full, and only as far as
// the view needs. A way taken only to fit is given back where the column does not fit even with
// every way taken: it hides something, which scrolling would show.
class ColumnSqueeze {
public:
    enum class Taken { AsNeeded, OnlyToFit };

    // A change in how layouts in the column place their items, in steps: rearrange(0) is the
    // roomy form, and no step is taller than the one before. The steps are tried out on the
    // column itself, so a rearrangement changes layouts, never the heights of widgets.
    void add_rearrangement(int steps, std::function<void(int step)> rearrange,
                           Taken taken = Taken::AsNeeded);
    // A widget that gives up height pixel for pixel: shrink(pixels) takes that many off its roomy
    // height, up to most(). Only the amount found is applied: a widget made taller on trial would
    // be resized at once and lose its place, such as a list's scroll position.
    void add_shrink(std::function<int()> most, std::function<void(int pixels)> shrink,
                    Taken taken = Taken::AsNeeded);

    // Gives back all the column has given up; returns the column's minimum height then. Needed
    // before the first fit and after a change of a shrinking widget's roomy height.
    int make_roomy(QWidget& column);
    // Gives up as little as the column needs to be at most height tall. Counts on the shrinking
    // widgets to hold what the last fit gave them.
    void fit(QWidget& column, int height);

private:
    struct Way {
        std::function<int()> most;
        std::function<void(int)> apply;
        bool is_shrink;
        Taken taken;
        int value = 0;   // the amount found by the last fit
        int applied = 0; // a shrink's amount that its widget holds
    };

    std::vector<Way> ways;
};
