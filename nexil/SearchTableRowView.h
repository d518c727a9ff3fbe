#pragma once

class QPainter;
class QRect;

namespace tarnwick {

// The background of one row of the suggestion list: suggestions draw theirs (the selection
// colour when selected and taller than a line, else opaque white), other rows none.
class SearchTableRowView final {
public:
    explicit SearchTableRowView(bool drawsBackground)
        : m_drawsBackground(drawsBackground)
    {
    }
    bool drawsBackground() const { return m_drawsBackground; }
    void paint(QPainter &painter, const QRect &area, bool selected) const;

private:
    bool m_drawsBackground;
};

} // namespace tarnwick
