/*
 * Paints a row in two layers: the selection fill over the whole row, then the item through the
 * stock delegate. The fill and the focus test are static and take what they need as arguments, so
 * they can be used without a delegate object.
 */
#include "widgets/TWSourceListRowView.h"

#include "widgets/HexColor.h"

#include <QPainter>
#include <QWidget>

namespace tarnwick {

TWSourceListRowView::TWSourceListRowView(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QColor TWSourceListRowView::emphasizedBackgroundColor()
{
    return HexColor::colorWithHexColorString(QStringLiteral("8f9ca7"));
}

QColor TWSourceListRowView::selectedBackgroundColor()
{
    return HexColor::colorWithHexColorString(QStringLiteral("bfc7cd"));
}

bool TWSourceListRowView::isEmphasized(const QStyleOptionViewItem &option)
{
    // An option without a widget counts as not emphasized.
    const QWidget *view = option.widget;
    return view && view->hasFocus() && view->isActiveWindow();
}

void TWSourceListRowView::drawBackground(QPainter *painter, const QRect &row, bool selected,
                                         bool emphasized)
{
    if (!selected)
        return;
    painter->fillRect(row, emphasized ? emphasizedBackgroundColor() : selectedBackgroundColor());
}

void TWSourceListRowView::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    drawBackground(painter, option.rect, selected, isEmphasized(option));
    // Works on a copy because the option is const; with both flags cleared the base class adds
    // neither its own selection nor a focus frame.
    QStyleOptionViewItem item = option;
    item.state.setFlag(QStyle::State_Selected, false);
    item.state.setFlag(QStyle::State_HasFocus, false);
    QStyledItemDelegate::paint(painter, item, index);
}

} // namespace tarnwick
