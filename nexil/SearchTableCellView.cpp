/*
 * Paints each suggestion row from the model's roles. The selected row is asked of the table and
 * not read from the style option, because the table runs with Qt's own selection switched off. The
 * row background goes down first, then whatever the row's kind calls for. Sizes come straight from
 * the model's height role, so painting fills the rectangle it is given and measures nothing but
 * the text it shortens.
 */
#include "nexil/SearchTableCellView.h"

#include "nexil/SearchRow.h"
#include "nexil/SearchTableRowView.h"
#include "nexil/SearchTableView.h"

#include <QApplication>
#include <QPainter>

namespace tarnwick {

SearchTableCellView::SearchTableCellView(SearchTableView *table)
    : QStyledItemDelegate(table)
    , m_table(table)
{
}

void SearchTableCellView::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    // A row without a KindRole value reads as 0, which is Spacer, and so draws nothing.
    const auto kind = SearchRow::Kind(index.data(KindRole).toInt());
    const bool selected = m_table && m_table->selectedRow() == index.row();
    const QRect area = option.rect;
    painter->save();
    // Has to come before the switch: the fill is opaque and would cover the text.
    SearchTableRowView(kind == SearchRow::Kind::Suggestion).paint(*painter, area, selected);
    switch (kind) {
    case SearchRow::Kind::Spacer:
        break;
    case SearchRow::Kind::Separator:
        painter->fillRect(QRect(area.left(), area.center().y(), area.width(), 1), separatorColor());
        break;
    case SearchRow::Kind::Header: {
        QFont font = QApplication::font();
        font.setPointSizeF(9);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(QColor::fromRgbF(0.45, 0.45, 0.45));
        painter->drawText(area.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        break;
    }
    case SearchRow::Kind::Suggestion: {
        QFont font = QApplication::font();
        font.setPointSizeF(10);
        const bool kindRow = index.data(IdentifierRole).toString() == QLatin1String("DataCell");
        font.setWeight(kindRow ? QFont::Medium : QFont::Normal);
        painter->setFont(font);
        painter->setPen(selected ? QColor(Qt::white)
                                 : QApplication::palette().color(QPalette::Text));
        // The indent tells the two sorts of suggestion apart. In a row 280 wide, a DataCell text
        // gets 264 starting at 8, the others 256 starting at 16; the text is shortened to that
        // same width.
        const QRect text = area.adjusted(kindRow ? 8 : 16, 0, -8, 0);
        // drawText with a plain string never reads markup.
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                            Qt::ElideRight, text.width()));
        break;
    }
    }
    painter->restore();
}

QSize SearchTableCellView::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    return QSize(option.rect.width(), index.data(HeightRole).toInt());
}

} // namespace tarnwick
