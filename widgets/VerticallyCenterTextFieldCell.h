#pragma once

#include <QStyledItemDelegate>

namespace tarnwick {

// A table cell painter that centres its text vertically in the row: a text shorter than the
// title rectangle gets a rectangle of its own height, centred; a taller one keeps the whole
// rectangle and loses its last visible line to an ellipsis. Highlighted on a dark row it
// draws white. Main thread.
class VerticallyCenterTextFieldCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class BackgroundStyle { Light = 0, Dark = 1 };

    explicit VerticallyCenterTextFieldCell(QObject *parent = nullptr);

    // The rectangle the text is drawn in, for a text `textHeight` high.
    virtual QRectF titleRectForBounds(const QRectF &bounds, qreal textHeight) const;
    // The height of the text laid out in lines of the given width.
    static qreal textHeight(const QString &text, const QFont &font, qreal width);

    void drawInteriorWithFrame(QPainter *painter, const QRectF &bounds, const QString &text,
                               const QFont &font, const QColor &color, bool highlighted,
                               BackgroundStyle style) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

protected:
    // Dark while the row is selected in the active window.
    virtual BackgroundStyle backgroundStyle(const QStyleOptionViewItem &option) const;
};

} // namespace tarnwick
