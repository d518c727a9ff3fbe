/*
 * Drives a narrow sidebar: a one-column table of fixed glyph rows with a button beneath it, kept
 * in step with the full sidebar. A press on a cell comes back through rowClicked; shouldSelectRow
 * opens the category in the full sidebar, except for folders and lists, and then the table row is
 * selected. In the other direction, selectionDidChange reads the full sidebar's category and moves
 * the bright look to the matching row. The bright look, marked by a graphics effect on the glyph,
 * and the table's own selection are separate states, so a change to one has to consider the other.
 */
#include "app/CompactSourceList.h"

#include "app/AppDelegate.h"
#include "app/CompactSourceListCellView.h"
#include "app/MainWindow.h"
#include "app/TWTableCellView.h"
#include "widgets/HexColor.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr char16_t kOpenCloseGlyph = 0xF152;
constexpr int kGlyphSize = 18;
const QString kBackground = QStringLiteral("#2b2f33");

// The colour comes in by value, so m_mainTextColor stays as it is when a dimmed or bright variant
// is made from it.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// Writes the WindowText role, the one CompactSourceListCellView sets as its label's foreground;
// with another role here the glyph would not change colour.
void setGlyphColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The separator's picture, or the faint line drawn in its place when the picture is missing.
QWidget *makeSeparator(const QString &image)
{
    // Has no parent yet: setCellWidget in buildRows hands it to the table, which then owns it.
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("Separator"));
    row->setFixedSize(80, CompactSourceList::kRowHeight);
    const QPixmap picture =
        QIcon(QStringLiteral(":/tarnwick/sidebar/%1.svg").arg(image)).pixmap(QSize(65, 5));
    // With kRowHeight 38 this is 19: the picture, 5 high, covers 17 to 21, and the fallback line,
    // 2 high, covers 18 and 19.
    const int middle = CompactSourceList::kRowHeight / 2;
    if (!picture.isNull()) {
        auto *view = new QLabel(row);
        view->setObjectName(image);
        view->setPixmap(picture);
        view->setGeometry(2, middle - 2, 65, 5);
    } else {
        auto *line = new QWidget(row);
        line->setObjectName(QStringLiteral("SeparatorLine"));
        // A plain child widget paints no background of its own, so without this the palette colour
        // below would not show.
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 0, 77));
        line->setPalette(palette);
        line->setGeometry(15, middle - 1, 40, 2);
    }
    return row;
}

} // namespace

CompactSourceList::CompactSourceList(AppDelegate &hub, QObject *parent)
    : QObject(parent)
    , m_hub(hub)
{
    QWidget *frame = hub.window().compactSourceList();
    m_view = new QWidget(frame);
    m_view->setObjectName(QStringLiteral("CompactSourceListView"));
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, QColor(kBackground));
    m_view->setPalette(palette);
    if (frame->layout())
        frame->layout()->addWidget(m_view);

    auto *layout = new QVBoxLayout(m_view);
    // The bottom margin of 10 is what lifts the button row off the view's edge.
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(0);
    m_tableView = new QTableWidget(kRowCount, 1, m_view);
    m_tableView->setObjectName(QStringLiteral("CompactTableView"));
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    // Without focus the table gets no arrow keys, which would otherwise move its selection without
    // opening anything.
    m_tableView->setFocusPolicy(Qt::NoFocus);
    // At most one row can be selected, which lets selectedRow take the first entry as the answer.
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column's colour shows through, and the selected look is the glyph's own, not the
    // table's highlight.
    QPalette tablePalette = m_tableView->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Highlight})
        tablePalette.setColor(role, Qt::transparent);
    m_tableView->setPalette(tablePalette);
    m_tableView->viewport()->setAutoFillBackground(false);
    // Rows are chosen by their cells only: a click on a separator or below the rows selects
    // nothing.
    m_tableView->viewport()->installEventFilter(this);
    layout->addWidget(m_tableView, 1);

    // The button in the view's bottom-left corner: 27 points in, 10 up.
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(27, 0, 0, 0);
    m_openCloseButton = new QToolButton(m_view);
    m_openCloseButton->setObjectName(QStringLiteral("CompactOpenCloseButton"));
    m_openCloseButton->setAutoRaise(true);
    m_openCloseButton->setFocusPolicy(Qt::NoFocus);
    m_openCloseButton->setFixedSize(22, 22);
    const QFont icon = TWTableCellView::iconFont(20);
    // The icon font is used if its family really is FontAwesome; otherwise the lambda runs and
    // gives the default font at 10 points.
    m_openCloseButton->setFont(icon.family() == QLatin1String("FontAwesome") ? icon : [] {
        QFont system;
        system.setPointSize(10);
        return system;
    }());
    m_openCloseButton->setText(QString(QChar(kOpenCloseGlyph)));
    QPalette buttonPalette = m_openCloseButton->palette();
    buttonPalette.setColor(QPalette::ButtonText, m_mainTextColor);
    m_openCloseButton->setPalette(buttonPalette);
    m_openCloseButton->setToolTip(tr("Sidebar"));
    connect(m_openCloseButton, &QToolButton::clicked, this,
            &CompactSourceList::openCloseButtonPressed);
    bottom->addWidget(m_openCloseButton);
    bottom->addStretch();
    layout->addLayout(bottom);

    buildRows();
}

CompactSourceList::~CompactSourceList()
{
    // The frame is the view's parent and may have deleted it already; the QPointer is then null
    // and the delete does nothing. Otherwise the table, the cells and the button go with the view,
    // so no cell is left holding a callback to this object.
    delete m_view.data();
}

// A press on a glyph is handled by its cell. Mouse events that the cells and separators leave
// unhandled rise to the viewport, and returning true stops them before the table can select a row.
// Other events, such as painting and the wheel, pass on.
bool CompactSourceList::eventFilter(QObject *watched, QEvent *event)
{
    if (m_tableView && watched == m_tableView->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return true;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void CompactSourceList::buildRows()
{
    const QFont glyphFont = TWTableCellView::iconFont(kGlyphSize);
    for (int row = 0; row < kRowCount; ++row) {
        const Row &entry = kCategories[std::size_t(row)];
        if (entry.category == kSeparator) {
            m_tableView->setCellWidget(row, 0, makeSeparator(kSeparatorImage));
            continue;
        }
        auto *cell = new CompactSourceListCellView(&m_hub);
        cell->textField()->setFont(glyphFont);
        cell->textField()->setText(QString(QChar(entry.glyph)));
        // Rows start out dimmed here because deselectCurrentRow passes over a glyph that has no
        // effect.
        setGlyphColour(cell->textField(), withAlpha(m_mainTextColor, kDimmedAlpha));
        const QString title = QString::fromLatin1(entry.title);
        if (!title.isEmpty())
            cell->setToolTipText(title);
        cell->setCategoryType(entry.category);
        // The row number is captured by value and stays right as long as no row is inserted or
        // moved.
        cell->setClicked([this, row] { rowClicked(row); });
        m_tableView->setCellWidget(row, 0, cell);
    }
}

CompactSourceListCellView *CompactSourceList::cellAt(int row) const
{
    // A separator's plain widget fails the cast and a row out of range has no widget, so both give
    // null. selectRow and deselectCurrentRow rely on that to pass over separators.
    return qobject_cast<CompactSourceListCellView *>(m_tableView->cellWidget(row, 0));
}

QWidget *CompactSourceList::separatorAt(int row) const
{
    QWidget *cell = m_tableView->cellWidget(row, 0);
    if (!cell || cellAt(row))
        return nullptr;
    const QList<QWidget *> children = cell->findChildren<QWidget *>();
    return children.isEmpty() ? nullptr : children.first();
}

int CompactSourceList::selectedRow() const
{
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CompactSourceList::rowClicked(int row)
{
    if (shouldSelectRow(row))
        m_tableView->selectRow(row);
}

// Answers whether the row may be selected, but also acts, so it belongs to a real click. Row 2
// opens category 6 and gives true, row 7 is a separator and gives false, row 12 gives true without
// opening anything.
bool CompactSourceList::shouldSelectRow(int row)
{
    // Has to precede the cast to size_t, which would turn -1 into a huge index.
    if (row < 0 || row >= kRowCount)
        return false;
    const int category = kCategories[std::size_t(row)].category;
    if (category == kSeparator)
        return false;
    if (category != CompactSourceListCellView::kFolders &&
        category != CompactSourceListCellView::kLists)
        m_hub.panes().sidebar->openCategory(category);
    return true;
}

void CompactSourceList::selectionDidChange()
{
    setSelectedRow();
}

void CompactSourceList::deselect()
{
    deselectCurrentRow();
    m_tableView->clearSelection();
}

void CompactSourceList::setSelectedRow()
{
    // Dimming comes first, so that just the row chosen below ends up bright.
    deselectCurrentRow();
    const int category = m_hub.panes().sidebar->selectedCategory();
    // Stays 0 when no row has the category, so the first row is then shown as selected. Category
    // 17, for example, is found at row 4.
    int row = 0;
    for (int i = 0; i < kRowCount; ++i) {
        if (kCategories[std::size_t(i)].category == category) {
            row = i;
            break;
        }
    }
    selectRow(row);
    // Goes straight to the table and not through shouldSelectRow, so following the full sidebar
    // does not open the category again.
    m_tableView->selectRow(row);
    // The Nexil and Vantry panes cover the thread list: the full sidebar has no place there.
    m_openCloseButton->setVisible(category != 21 && category != 22);
}

void CompactSourceList::selectRow(int row)
{
    CompactSourceListCellView *cell = cellAt(row);
    if (!cell)
        return;
    setGlyphColour(cell->textField(), withAlpha(m_mainTextColor, 1.0));
    // The label owns the effect once it is set. Its presence is also the mark by which
    // deselectCurrentRow knows a bright row.
    auto *shadow = new QGraphicsDropShadowEffect(cell->textField());
    shadow->setColor(HexColor::initWithHexString(kShadowColour).value_or(QColor(kShadowColour)));
    shadow->setBlurRadius(2.0);
    // No offset leaves the blur even on all sides: a glow, not a shadow cast to one side.
    shadow->setOffset(0, 0);
    cell->textField()->setGraphicsEffect(shadow);
    cell->update();
}

void CompactSourceList::deselectCurrentRow()
{
    // Every glyph, not only the table's selected row: a menu row can take the table's
    // selection while another row still shows the selected look.
    for (int row = 0; row < kRowCount; ++row) {
        CompactSourceListCellView *cell = cellAt(row);
        if (!cell || !cell->textField()->graphicsEffect())
            continue;
        // Setting null deletes the old effect and with it the mark tested above.
        cell->textField()->setGraphicsEffect(nullptr);
        setGlyphColour(cell->textField(), withAlpha(m_mainTextColor, kDimmedAlpha));
        cell->update();
    }
}

void CompactSourceList::openCloseButtonPressed()
{
    m_hub.openSources(true);
}

} // namespace tarnwick
