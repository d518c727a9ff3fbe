/*
 * Paints a table cell in two passes: the style draws the item without its text, then the text is
 * drawn over it, centred vertically. The text is measured first, at the inset width, and that
 * height decides the title rectangle in which the lines are then laid out. Subclasses can change
 * the rectangle and the light or dark choice through the virtual methods, which the drawing code
 * calls.
 */
#include "widgets/VerticallyCenterTextFieldCell.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace tarnwick {

namespace {

// The text's own margin inside the cell, as the toolkit's cells keep it.
constexpr qreal kHorizontalInset = 2;

QRectF platformTitleRect(const QRectF &bounds)
{
    return bounds.adjusted(kHorizontalInset, 0, -kHorizontalInset, 0);
}

} // namespace

VerticallyCenterTextFieldCell::VerticallyCenterTextFieldCell(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// With bounds at y 10 and 40 high, a text 16 high starts at 10 + (40 - 16) / 2 = 22. The order
// matters: setY moves the top edge and leaves the bottom in place, so the height has to be set
// after it.
QRectF VerticallyCenterTextFieldCell::titleRectForBounds(const QRectF &bounds,
                                                         qreal textHeight) const
{
    QRectF title = platformTitleRect(bounds);
    if (textHeight < title.height()) {
        title.setY(bounds.y() + (bounds.height() - textHeight) / 2);
        title.setHeight(textHeight);
    }
    return title;
}

qreal VerticallyCenterTextFieldCell::textHeight(const QString &text, const QFont &font, qreal width)
{
    const QFontMetricsF metrics(font);
    // The huge height leaves the wrapped text room to grow downwards; only the width limits it.
    return metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text).height();
}

void VerticallyCenterTextFieldCell::drawInteriorWithFrame(QPainter *painter, const QRectF &bounds,
                                                          const QString &text, const QFont &font,
                                                          const QColor &color, bool highlighted,
                                                          BackgroundStyle style) const
{
    const qreal width = platformTitleRect(bounds).width();
    const QRectF title = titleRectForBounds(bounds, textHeight(text, font, width));
    // Font, pen and clip are changed below; the matching restore keeps them from reaching the next
    // cell drawn with this painter.
    painter->save();
    painter->setFont(font);
    painter->setPen(highlighted && style == BackgroundStyle::Dark ? QColor(Qt::white) : color);
    painter->setClipRect(title);

    // Lines as they wrap; the last one that fits takes an ellipsis when more would follow.
    QTextLayout layout(text, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    const QFontMetricsF metrics(font);
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(title.width());
        // True when one more line of this height would not fit. With a title 40 high and lines of
        // 16, the first line gives 32 and goes on; the second gives 16 + 32 = 48 and is the last.
        const bool lastFitting = y + 2 * line.height() > title.height();
        const QString part = text.mid(line.textStart(), line.textLength());
        if (lastFitting && line.textStart() + line.textLength() < text.size()) {
            // Takes all the text left, not just this line, so that it is too long and gets cut
            // with an ellipsis; simplified() turns line breaks into spaces, since it is drawn as
            // one line.
            const QString rest = text.mid(line.textStart()).simplified();
            // drawText takes the baseline, hence the ascent added to the line's top.
            painter->drawText(QPointF(title.x(), title.y() + y + metrics.ascent()),
                              metrics.elidedText(rest, Qt::ElideRight, title.width()));
            break;
        }
        painter->drawText(QPointF(title.x(), title.y() + y + metrics.ascent()),
                          part.endsWith(u'\n') ? part.chopped(1) : part);
        y += line.height();
        if (lastFitting)
            break;
    }
    layout.endLayout();
    painter->restore();
}

void VerticallyCenterTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption has filled in the display text; left there, the style would draw it too,
    // under the centred one.
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const QVariant foreground = index.data(Qt::ForegroundRole);
    // A model that gives no foreground brush falls back to the palette's text colour.
    const QColor color = foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color()
                                                         : option.palette.color(QPalette::Text);
    QFont font = option.font;
    const QVariant fontData = index.data(Qt::FontRole);
    if (fontData.canConvert<QFont>())
        font = fontData.value<QFont>();
    // A selected row in an inactive window is highlighted but Light, so it keeps its own text
    // colour.
    drawInteriorWithFrame(painter, option.rect, index.data(Qt::DisplayRole).toString(), font, color,
                          option.state.testFlag(QStyle::State_Selected), backgroundStyle(option));
}

VerticallyCenterTextFieldCell::BackgroundStyle
VerticallyCenterTextFieldCell::backgroundStyle(const QStyleOptionViewItem &option) const
{
    const bool dark = option.state.testFlag(QStyle::State_Selected) &&
                      option.state.testFlag(QStyle::State_Active);
    return dark ? BackgroundStyle::Dark : BackgroundStyle::Light;
}

} // namespace tarnwick
