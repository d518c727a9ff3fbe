#pragma once

#include <QColor>
#include <QString>

class QPainter;
class QRect;

namespace tarnwick {

// The completion circle of a thread row: an empty circle, the check mark while the pointer
// rests on it or once completed, or a draft's own glyph. A completed circle ignores the
// pointer. Main thread.
class CheckCircle final {
public:
    static constexpr char16_t kCircle = 0xf10c;
    static constexpr char16_t kCheck = 0xf00c;

    void setCompleted(bool completed);
    bool completed() const { return m_completed; }
    // Marks the circle completed and shows the glyph, smaller.
    void setIcon(const QString &glyph);
    void mouseEntered();
    void mouseExited();
    bool mouseOver() const { return m_mouseOver; }
    void setColor(const QColor &color) { m_color = color; }
    QColor color() const { return m_color; }
    QString glyph() const { return m_glyph; }
    int glyphSize() const { return m_glyphSize; }

    void paint(QPainter &painter, const QRect &rect) const;

private:
    bool m_completed = false;
    bool m_mouseOver = false;
    QString m_glyph = QString(QChar(kCircle));
    int m_glyphSize = 14;
    QColor m_color{0x01, 0x01, 0x01};
};

} // namespace tarnwick
