#pragma once

#include "widgets/TWSourceListRowView.h"

#include <QHash>
#include <QIcon>

namespace tarnwick {

// The full sidebar's cell painter: a group's title upper-cased; a place, folder or folder node
// as a glyph of the icon font in its colour before the title; an account, a list and the Trash
// as a picture before the title. Titles are drawn as plain text, elided. Main thread.
class TWTableCellView final : public TWSourceListRowView {
    Q_OBJECT
public:
    explicit TWTableCellView(QObject *parent = nullptr);

    // The icon font; the system font at `pointSize` when it is not installed.
    static QFont iconFont(int pointSize);
    static constexpr int kRowHeight = 24;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // A picture's drawing is read once and kept: an icon made anew would read and render its
    // file again on every paint of its row.
    const QIcon &picture(const QString &name) const;

    QFont m_glyphFont;
    mutable QHash<QString, QIcon> m_pictures;
};

} // namespace tarnwick
