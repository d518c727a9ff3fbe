#pragma once

class QAbstractButton;
class QColor;
class QWidget;

namespace tarnwick {

// Recolouring of plain controls: a button's whole title, and a solid background for any
// view. Main thread.
class ViewColors final {
public:
    ViewColors() = delete;

    // The title's font and everything else stay.
    static void setTextColor(QAbstractButton *button, const QColor &color);
    static void setBackgroundColor(QWidget *view, const QColor &color);
};

} // namespace tarnwick
