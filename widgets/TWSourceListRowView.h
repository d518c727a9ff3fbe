#pragma once

#include <QStyledItemDelegate>

namespace tarnwick {

// The sidebar's row painter: a selected row is filled "8f9ca7" while the sidebar has the
// focus in the active window (emphasized) and "bfc7cd" otherwise; an unselected row gets
// nothing of its own. The item is drawn on top without the style's own selection fill. The
// sidebar's cells derive from it. Main thread.
class TWSourceListRowView : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TWSourceListRowView(QObject *parent = nullptr);

    static QColor emphasizedBackgroundColor();
    static QColor selectedBackgroundColor();
    static bool isEmphasized(const QStyleOptionViewItem &option);
    static void drawBackground(QPainter *painter, const QRect &row, bool selected, bool emphasized);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

} // namespace tarnwick
