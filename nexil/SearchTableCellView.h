#pragma once

#include <QColor>
#include <QStyledItemDelegate>

namespace tarnwick {

class SearchTableView;

// Paints the suggestion list's cells: nothing for a spacer, a line in `cellBackgroundColor` for
// a separator, a small grey header, and a suggestion's text (white on the selection colour
// when selected). Every text is drawn as plain text: subjects and names come from mail. The
// rows' heights are the model's. Main thread.
class SearchTableCellView final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The model's roles the cells read.
    enum Role { KindRole = Qt::UserRole + 1, HeightRole, IdentifierRole };

    explicit SearchTableCellView(SearchTableView *table);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static QColor separatorColor() { return QColor::fromRgbF(0.8, 0.8, 0.8, 1.0); }

private:
    SearchTableView *m_table;
};

} // namespace tarnwick
