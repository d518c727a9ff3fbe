#pragma once

class QPainter;
class QRect;

namespace tarnwick {

// The row behind every cell: the separator line, which starts 45 points in and disappears
// under rows that cannot be selected and around the selected row, and the light rounded
// selection. Main thread.
class ThreadTableRowView final {
public:
    struct State {
        bool selectable = true;
        bool selected = false;
        bool nextSelected = false;
        bool emphasized = true; // the window is key
    };
    static void drawSelection(QPainter &painter, const QRect &row, const State &state);
    static void drawSeparator(QPainter &painter, const QRect &row, const State &state);
};

} // namespace tarnwick
