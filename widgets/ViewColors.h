#pragma once

class QAbstractButton;
class QColor;
class QWidget;

namespace tarnwick {

// Recolouring of plain controls through their palettes: a button's whole title, any view's
// text, and a solid background for any view. Much cheaper than a style sheet, which restyles the
// widget and everything inside it; a pane made anew at every showing pays that for each of its
// widgets. Main thread.
class ViewColors final {
public:
    ViewColors() = delete;

    // The title's font and everything else stay.
    static void setTextColor(QAbstractButton *button, const QColor &color);
    // Every text role in every state: labels, fields and button titles alike.
    static void setForegroundColor(QWidget *view, const QColor &color);
    static void setBackgroundColor(QWidget *view, const QColor &color);
};

} // namespace tarnwick
