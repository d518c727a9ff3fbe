#pragma once

#include <QColor>
#include <QScrollBar>

namespace tarnwick {

// The scroll bar of a long list: a plain track and an opaque knob, painted with solid fills
// only, where the desktop style's knob sits and reacts. The style's gradients over a track as
// tall as the list cost more to paint than the rows themselves, and a blended fill that tall is
// spread over the painter's thread pool, waking its threads on every repaint. Main thread.
class ListScrollBar final : public QScrollBar {
    Q_OBJECT
public:
    explicit ListScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    static const QColor kTrack;
    static const QColor kTrackEdge;
    static const QColor kKnob;
    static const QColor kKnobHovered;
    static const QColor kKnobPressed;

    // Where the knob is painted, in the bar's coordinates; empty while nothing scrolls.
    QRect knobRect() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_overKnob = false;
};

} // namespace tarnwick
