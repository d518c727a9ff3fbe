/*
 * Shows the threads of one selected count tab as painted rows and runs open, reply and complete on
 * them. Choosing a tab sends a request to the facade; the answer comes back by signal through
 * showThreads() and setRows() into RowModel, from which RowPainter draws. A single action cell
 * moves from row to row, and m_cellRow ties its clicks to a thread. The click handlers take the
 * thread's id at once but act on it from the event loop. complete() also keeps the id in m_moving,
 * which showThreads() filters by until the move is written.
 */
#include "nexil/NexilMessageList.h"

#include "app/SidebarPane.h"
#include "app/ThreadListPane.h"
#include "nexil/NMLCellView.h"
#include "nexil/NexilMessagesCountTab.h"
#include "nexil/NexilRefreshDelegate.h"
#include "nexil/NexilReply.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// These are category numbers as in `categories`, not tab indexes: category 3 is the tab at index
// 1.
constexpr int kCategoryInbox = 1;
constexpr int kCategoryComplete = 3;
// Left and right margins of a row, as the action cell's layout has them.
constexpr int kRowMargin = 8;
// Room around a painted button title, about what a flat push button gives its title.
constexpr int kButtonPadding = 8;

} // namespace

// The rows of the selected tab, in display order.
class NexilMessageList::RowModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    const QList<Row> &rows() const { return m_rows; }
    // A full reset makes the view drop its indexes into the old rows, so nothing may keep a
    // QModelIndex across this call.
    void setRows(QList<Row> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    // `row` must exist, as it is not checked here; complete() passes a position it has just looked
    // up. The list may change only between the begin and end calls, or the view and the model
    // disagree on the row count.
    void removeAt(int row)
    {
        beginRemoveRows({}, row, row);
        m_rows.removeAt(row);
        endRemoveRows();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A valid parent is a row, and rows of a flat list have no children.
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const Row &row = m_rows[index.row()];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // rowFor() has already put the separator into the subject, so plain joining gives "Ann
            // - Lunch" from "Ann" and " - Lunch".
            return row.sender + row.subject;
        case SenderRole:
            return row.sender;
        case SubjectRole:
            return row.subject;
        default:
            return {};
        }
    }

    // The painter needs the two texts apart, as each has its own font and colour.
    static constexpr int SenderRole = Qt::UserRole;
    static constexpr int SubjectRole = Qt::UserRole + 1;

private:
    QList<Row> m_rows;
};

// Paints a row as the action cell shows it: sender, subject and the grey button titles.
class NexilMessageList::RowPainter final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class paint is not called, so only what is drawn here appears. The button titles
    // take their room first, then the sender, and the subject gets what is left.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        painter->save();
        QRect area = option.rect.adjusted(kRowMargin, 0, -kRowMargin, 0);
        const QFontMetrics buttonMetrics(option.font);
        painter->setFont(option.font);
        painter->setPen(NMLCellView::buttonColour());
        const QStringList titles = NMLCellView::buttonTitles();
        // Titles are laid out from the right edge inwards, hence the reverse walk. In a 400 pixel
        // row `area` spans 8 to 391; a title 34 wide takes 34 + 16 = 50, is drawn from 342 to 391,
        // and leaves `area` ending at 341. The + 1 is there because QRect::right() is the last
        // pixel inside.
        for (auto title = titles.crbegin(); title != titles.crend(); ++title) {
            const int width = buttonMetrics.horizontalAdvance(*title) + 2 * kButtonPadding;
            painter->drawText(QRect(area.right() - width + 1, area.top(), width, area.height()),
                              Qt::AlignCenter, *title);
            area.setRight(area.right() - width);
        }
        const QFont senderFont = NMLCellView::senderFont();
        const QFontMetrics senderMetrics(senderFont);
        const QString sender = senderMetrics.elidedText(index.data(RowModel::SenderRole).toString(),
                                                        Qt::ElideRight, area.width());
        painter->setFont(senderFont);
        painter->setPen(NMLCellView::senderColour());
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, sender);
        // Measured on the elided text, so the subject starts right behind what was really drawn: a
        // sender 60 wide moves the left edge from 8 to 68.
        area.setLeft(area.left() + senderMetrics.horizontalAdvance(sender));
        const QFont subjectFont = NMLCellView::subjectFont();
        painter->setFont(subjectFont);
        painter->setPen(NMLCellView::subjectColour());
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(subjectFont)
                              .elidedText(index.data(RowModel::SubjectRole).toString(),
                                          Qt::ElideRight, area.width()));
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // Width 0 is enough because the only column is stretched over the table.
        return {0, kRowHeight};
    }
};

// The cell is made a child of the table's viewport, so m_table has to be declared before m_cell in
// the class: members are initialised in that order.
NexilMessageList::NexilMessageList(NexilFacade &facade, NexilNeighbours neighbours, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_neighbours(std::move(neighbours))
    , m_model(new RowModel(this))
    , m_table(new QTableView(this))
    , m_cell(new NMLCellView(m_table->viewport()))
{
    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    tabs->setContentsMargins(0, 0, 0, 0);
    // Each tab is registered under its position in `categories`, the same number it later reports
    // when clicked.
    for (int index = 0; index < int(categories.size()); ++index) {
        auto *tab = new NexilMessagesCountTab(this);
        tabs->addWidget(tab);
        registerCountTab(QString::number(index), tab);
    }
    m_table->setModel(m_model);
    m_table->setItemDelegate(new RowPainter(m_table));
    m_table->setWordWrap(false);
    // Without tracking, `entered` would come only while a mouse button is held, and the cell would
    // not follow the pointer.
    m_table->setMouseTracking(true);
    m_table->horizontalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    // Fixed sections take the default size below, so no row is measured, however long the list.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setFrameShape(QFrame::NoFrame);
    // Base is the palette role that an item view fills its viewport with.
    QPalette tablePalette = m_table->palette();
    tablePalette.setColor(QPalette::Base, QColor(0xE8, 0xE8, 0xE8));
    m_table->setPalette(tablePalette);
    QPalette cellPalette = m_cell->palette();
    cellPalette.setColor(QPalette::Window, QColor(0xE8, 0xE8, 0xE8));
    m_cell->setPalette(cellPalette);
    m_cell->setDelegate(this);
    m_cell->hasLoaded();
    m_cell->hide();
    // An item view receives its mouse and resize events on the viewport, so the filter sits there
    // and not on the table.
    m_table->viewport()->installEventFilter(this);
    connect(m_table, &QAbstractItemView::entered, this,
            [this](const QModelIndex &index) { placeCell(index.row()); });
    // After a scroll another row lies under the pointer; the cell stays away until the next
    // `entered`.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &NexilMessageList::hideCell);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(tabs);
    layout->addWidget(m_table, 1);

    connect(&m_facade, &NexilFacade::tabRows, this, &NexilMessageList::showThreads);
    // One set of counts serves all the tabs; each picks its own figure from it.
    connect(&m_facade, &NexilFacade::tabCounts, this, [this](const NexilFacade::TabCounts &counts) {
        for (NexilMessagesCountTab *tab : std::as_const(m_countTabs))
            tab->showCount(counts);
    });
}

NexilMessageList::~NexilMessageList()
{
    // The table is a child and dies in the QWidget base destructor, after this class's members.
    // Unhooking the filter here keeps the viewport's last events away from a half-destroyed
    // object.
    m_table->viewport()->removeEventFilter(this);
}

void NexilMessageList::refresh()
{
    refreshTableView();
    refreshCountTabs();
}

void NexilMessageList::refreshTableView()
{
    // kNoTab is the state before the first refresh, so there is no earlier choice to restore.
    if (m_selectedIndex == kNoTab) {
        setSelectedIndex(0);
        return;
    }
    const qint64 previous = m_selectedIndex;
    // With index 2 selected, this step takes the bar off tab 2 and sets the index to 100, which
    // loads nothing; the next call sets 2 again, shows the bar and sends one request. The old rows
    // stay visible until the answer arrives.
    setSelectedIndex(kNoTab);
    setSelectedIndex(previous);
}

void NexilMessageList::refreshCountTabs()
{
    if (!m_countTabs.isEmpty())
        m_facade.requestTabCounts();
}

// The index leads to the category: "3" finds the fourth entry, category 6 with the caption "due".
// "x", "-1" and "5" are turned away before anything is set. Registering a second tab under the
// same index replaces the first in the map.
void NexilMessageList::registerCountTab(const QString &identifier, NexilMessagesCountTab *tab)
{
    bool number = false;
    const qint64 index = identifier.toLongLong(&number);
    if (!tab || !number || index < 0 || index >= qint64(categories.size()))
        return;
    tab->setCategory(categories[index].category);
    tab->setLabel(QLatin1String(categories[index].label));
    tab->setIdent(index);
    tab->setDelegate(this);
    m_countTabs.insert(index, tab);
}

void NexilMessageList::setSelectedIndex(qint64 index)
{
    // The old tab has to be found before m_selectedIndex changes. value() gives null for an index
    // with no tab, such as kNoTab.
    if (NexilMessagesCountTab *old = m_countTabs.value(m_selectedIndex))
        old->setSelected(false);
    m_selectedIndex = index;
    loadMessagesForSelectedTab();
}

void NexilMessageList::loadMessagesForSelectedTab()
{
    if (NexilMessagesCountTab *tab = m_countTabs.value(m_selectedIndex))
        tab->setSelected(true);
    // std::array does not check its subscript, so kNoTab and any other index outside 0 to 4 must
    // stop here.
    if (m_selectedIndex < 0 || m_selectedIndex >= qint64(categories.size()))
        return;
    const std::optional<NexilFacade::Tab> tab =
        NexilMessagesCountTab::tabForCategory(categories[m_selectedIndex].category);
    if (tab)
        m_facade.requestTabThreads(*tab);
    else
        setRows({});
}

// Answers arrive later than the requests, and the selection may have moved on. If index 0 is
// chosen and then index 1, the late NewMessages list no longer matches category 3 and is dropped.
// Without a valid selection every answer is dropped.
void NexilMessageList::showThreads(NexilFacade::Tab tab, const QList<NexilFacade::TabRow> &threads)
{
    if (m_selectedIndex < 0 || m_selectedIndex >= qint64(categories.size()) ||
        NexilMessagesCountTab::tabForCategory(categories[m_selectedIndex].category) != tab)
        return;
    QList<Row> rows;
    rows.reserve(threads.size());
    for (const NexilFacade::TabRow &thread : threads) {
        // The facade may still list a thread whose move is under way; leaving it out keeps a
        // completed row from coming back for a moment.
        if (!m_moving.contains(thread.thread))
            rows.append(rowFor(thread));
    }
    setRows(std::move(rows));
}

NexilMessageList::Row NexilMessageList::rowFor(const NexilFacade::TabRow &thread)
{
    Row row{thread.thread, QStringLiteral("(No sender)"), QStringLiteral(" - (No subject)")};
    // Only a null name gets the placeholder; an empty one is kept as it is. The subject is
    // replaced when null or empty.
    if (!thread.fromName.isNull())
        row.sender = thread.fromName;
    if (!thread.subject.isEmpty())
        row.subject = QStringLiteral(" - ") + thread.subject;
    return row;
}

void NexilMessageList::setRows(QList<Row> rows)
{
    // m_cellRow counts in the old rows. Left in place, the cell would act on whichever thread
    // comes to hold that position.
    hideCell();
    m_model->setRows(std::move(rows));
    Q_EMIT rowsShown();
}

int NexilMessageList::rowCount() const
{
    return m_model->rowCount();
}

QString NexilMessageList::rowText(int row) const
{
    return m_model->index(row).data().toString();
}

NMLCellView *NexilMessageList::showCellAtRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    // Scrolling comes first: it can hide the cell through the scroll bar's signal, and it changes
    // the rectangle that placeCell() reads.
    m_table->scrollTo(m_model->index(row));
    placeCell(row);
    return m_cell;
}

void NexilMessageList::placeCell(int row)
{
    if (row < 0 || row >= m_model->rowCount()) {
        hideCell();
        return;
    }
    const Row &shown = m_model->rows()[row];
    m_cellRow = row;
    m_cell->setText(shown.sender, shown.subject);
    // visualRect() is in viewport coordinates and the cell is the viewport's child, so the
    // rectangle fits without mapping.
    m_cell->setGeometry(m_table->visualRect(m_model->index(row)));
    m_cell->show();
}

void NexilMessageList::hideCell()
{
    m_cellRow = -1;
    m_cell->hide();
}

bool NexilMessageList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport()) {
        switch (event->type()) {
        // Moving onto the cell does not count as leaving, since the cell is a child of the
        // viewport.
        case QEvent::Leave:
            hideCell();
            break;
        case QEvent::Resize:
            // The row has a new width, so the cell is laid over it again.
            if (m_cellRow >= 0)
                placeCell(m_cellRow);
            break;
        case QEvent::MouseButtonDblClick: {
            // A painted row opens like the action cell does; the third click of a triple click is
            // a plain press and adds nothing.
            auto *mouse = static_cast<QMouseEvent *>(event);
            const int row = m_table->indexAt(mouse->position().toPoint()).row();
            if (mouse->button() == Qt::LeftButton && row >= 0 && row < m_model->rowCount()) {
                // The id is copied out because the rows may be replaced before the timer fires.
                // With `this` as context, the call is dropped if the list is destroyed first.
                const platform::ObjectID thread = m_model->rows()[row].thread;
                QTimer::singleShot(0, this, [this, thread] { open(thread); });
            }
            break;
        }
        default:
            break;
        }
    }
    // The base class does not consume the event, so the table still handles it as usual.
    return QWidget::eventFilter(watched, event);
}

QList<platform::ObjectID> NexilMessageList::threads() const
{
    QList<platform::ObjectID> ids;
    for (const Row &row : m_model->rows())
        ids.append(row.thread);
    return ids;
}

void NexilMessageList::countTabSelected(std::optional<qint64> ident)
{
    if (ident)
        setSelectedIndex(*ident);
}

// Gives a null id for a foreign cell, for a hidden one (m_cellRow is -1) and for a row past the
// end; the three click handlers then do nothing.
platform::ObjectID NexilMessageList::threadOf(NMLCellView *cell) const
{
    if (cell != m_cell || m_cellRow < 0 || m_cellRow >= m_model->rowCount())
        return {};
    return m_model->rows()[m_cellRow].thread;
}

// The thread is settled now, since by the time the timer fires the cell may be hidden or lie over
// another row. The reply and complete handlers work the same way.
void NexilMessageList::openMessage(NMLCellView *cell)
{
    const platform::ObjectID thread = threadOf(cell);
    if (!thread.isNull())
        QTimer::singleShot(0, this, [this, thread] { open(thread); });
}

void NexilMessageList::replyToMessage(NMLCellView *cell)
{
    const platform::ObjectID thread = threadOf(cell);
    if (!thread.isNull())
        QTimer::singleShot(0, this, [this, thread] { reply(thread); });
}

void NexilMessageList::completeMessage(NMLCellView *cell)
{
    const platform::ObjectID thread = threadOf(cell);
    if (!thread.isNull())
        QTimer::singleShot(0, this, [this, thread] { complete(thread); });
}

// existingObject() and the cast may both end in null, for a thread that is gone or a record of
// another type; such an id opens nothing. Either pane may be missing without stopping the other.
void NexilMessageList::open(platform::ObjectID id)
{
    auto *thread = m_neighbours.mainContext
                       ? dynamic_cast<Thread *>(m_neighbours.mainContext->existingObject(id))
                       : nullptr;
    const Message *primary = thread ? thread->primaryMessage() : nullptr;
    if (!primary)
        return;
    if (m_neighbours.threadList)
        m_neighbours.threadList->selectThreadRowWithMessageIdAcrossFilterChange(
            primary->messageId());
    if (m_neighbours.sidebar)
        m_neighbours.sidebar->openCategory(kCategoryInbox);
}

void NexilMessageList::reply(platform::ObjectID id)
{
    auto *thread = m_neighbours.mainContext
                       ? dynamic_cast<Thread *>(m_neighbours.mainContext->existingObject(id))
                       : nullptr;
    Message *primary = thread ? thread->primaryMessage() : nullptr;
    if (!primary || !m_neighbours.openReply)
        return;
    // forMessage() calls the address check only while it runs and does not keep it, so capturing
    // `this` is enough.
    const NexilReply presets = NexilReply::forMessage(
        *primary, [this](const QString &address) { return m_facade.isOwnAddressOrAlias(address); });
    m_neighbours.openReply(presets.to, presets.cc, presets.subject, presets.body, primary, 2);
}

void NexilMessageList::complete(platform::ObjectID id)
{
    // A refresh or an earlier click may have removed the row between the click and this call;
    // indexOf() then gives -1 and nothing is moved twice.
    const int row = int(threads().indexOf(id));
    if (row < 0 || !m_facade.hideThreadWhileMoving(id))
        return;
    m_moving.insert(id);
    hideCell();
    m_model->removeAt(row);
    if (NexilMessagesCountTab *tab = m_countTabs.value(m_selectedIndex)) {
        bool number = false;
        // The label itself is the source of the figure: "12" becomes "11", while "0" and "-",
        // which is no number, stay. The recount later overwrites it.
        const qint64 shown = tab->numberLabel()->text().toLongLong(&number);
        if (number && shown > 0)
            tab->numberLabel()->setText(QString::number(shown - 1));
    }
    // The tabs read the store file: they see the mark once the file has it. The pane may be
    // closed before the write ends.
    const QPointer<NexilMessageList> self(this);
    m_facade.afterStoreWritten([self] {
        if (self)
            self->refreshAfterMove();
    });

    auto *thread = m_neighbours.mainContext
                       ? dynamic_cast<Thread *>(m_neighbours.mainContext->existingObject(id))
                       : nullptr;
    if (!thread || !m_neighbours.engine)
        return;
    // A refused move clears the marks again; the thread returns with the next list.
    m_neighbours.engine->moveMessages(thread->messages(), kCategoryComplete, [self, id](Status) {
        if (self)
            self->m_facade.afterStoreWritten([self, id] {
                if (!self)
                    return;
                // Removal has to precede the refresh; otherwise showThreads() could still filter
                // the thread out of the tab it now belongs to.
                self->m_moving.remove(id);
                self->refreshAfterMove();
            });
    });
}

void NexilMessageList::refreshAfterMove()
{
    // A delegate refreshes the whole pane and calls refresh() on this list as part of that, so the
    // two branches exclude each other.
    if (m_delegate)
        m_delegate->refreshNexil();
    else
        refresh();
}

} // namespace tarnwick
