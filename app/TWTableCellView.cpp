/*
 * Paints one sidebar row from the back forwards. paint() gets the SidebarItem from the model
 * through ItemRole, lets the base class draw the background, then draws a small bold title for a
 * group, or an icon followed by the title for other rows. The icon is a glyph in the icon font or
 * a picture from the cache that paint() fills as rows appear.
 */
#include "app/TWTableCellView.h"

#include "app/SidebarOutlineModel.h"
#include "widgets/HexColor.h"

#include <QFontDatabase>
#include <QPainter>

namespace tarnwick {

namespace {

constexpr int kIconSide = 16;
constexpr int kIconGap = 6;

const QColor &textColour()
{
    static const QColor colour = HexColor::colorWithHexColorString(QStringLiteral("333333"));
    return colour;
}

const QColor &groupColour()
{
    static const QColor colour = HexColor::colorWithHexColorString(QStringLiteral("7a7a7a"));
    return colour;
}

} // namespace

TWTableCellView::TWTableCellView(QObject *parent)
    : TWSourceListRowView(parent)
    , m_glyphFont(iconFont(14))
{
}

const QIcon &TWTableCellView::picture(const QString &name) const
{
    // The reference returned points into the hash, and a later insert may move its entries, so use
    // it at once, as paint() does, and don't keep it.
    auto found = m_pictures.find(name);
    if (found == m_pictures.end())
        found =
            m_pictures.insert(name, QIcon(QStringLiteral(":/tarnwick/sidebar/%1.svg").arg(name)));
    return *found;
}

QFont TWTableCellView::iconFont(int pointSize)
{
    // The font families are looked up once, on the first call; a font registered after that is not
    // noticed.
    static const bool installed = QFontDatabase::families().contains(QStringLiteral("FontAwesome"));
    QFont font;
    if (installed)
        font.setFamily(QStringLiteral("FontAwesome"));
    font.setPointSize(pointSize);
    return font;
}

void TWTableCellView::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // The cast checks nothing, so the role must hold a SidebarItem pointer stored as void*. A row
    // without one stays wholly unpainted, background included.
    const auto *item =
        static_cast<const SidebarItem *>(index.data(SidebarOutlineModel::ItemRole).value<void *>());
    if (!item)
        return;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    drawBackground(painter, option.rect, selected, isEmphasized(option));

    painter->save();
    const QRect cell = option.rect;
    const QString title = index.data(Qt::DisplayRole).toString();
    const QColor &text = textColour();
    QRect titleRect = cell.adjusted(4, 0, -4, 0);
    if (item->kind == SidebarItem::Kind::Group) {
        QFont font = option.font;
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        painter->setPen(groupColour());
    } else {
        const QRect icon(cell.left() + 4, cell.top() + (cell.height() - kIconSide) / 2, kIconSide,
                         kIconSide);
        if (!item->glyph.isEmpty()) {
            painter->setFont(m_glyphFont);
            painter->setPen(item->colour.isValid() ? item->colour : text);
            painter->drawText(icon, Qt::AlignCenter, item->glyph);
        } else if (!item->picture.isEmpty()) {
            picture(item->picture).paint(painter, icon);
        }
        // QRect::right() is the last pixel inside, hence the + 1: with the cell at 0 the icon
        // covers 4 to 19 and the title starts at 26. A row without an icon keeps the same indent.
        titleRect.setLeft(icon.right() + 1 + kIconGap);
        painter->setFont(option.font);
        painter->setPen(text);
    }
    // Measured after the font and the left edge are set, since both decide how much text fits.
    const QString elided =
        painter->fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width());
    painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
    painter->restore();
}

QSize TWTableCellView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = TWSourceListRowView::sizeHint(option, index);
    size.setHeight(std::max(size.height(), kRowHeight));
    return size;
}

} // namespace tarnwick
