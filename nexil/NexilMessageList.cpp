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

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr int kCategoryInbox = 1;
constexpr int kCategoryComplete = 3;

} // namespace

NexilMessageList::NexilMessageList(NexilFacade &facade, NexilNeighbours neighbours, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_neighbours(std::move(neighbours))
    , m_table(new QTableWidget(0, 1, this))
{
    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    tabs->setContentsMargins(0, 0, 0, 0);
    for (int index = 0; index < int(categories.size()); ++index) {
        auto *tab = new NexilMessagesCountTab(this);
        tabs->addWidget(tab);
        registerCountTab(QString::number(index), tab);
    }
    m_table->horizontalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setStyleSheet(QStringLiteral("QTableWidget { background: #E8E8E8; border: none; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(tabs);
    layout->addWidget(m_table, 1);

    connect(&m_facade, &NexilFacade::tabRows, this, &NexilMessageList::showThreads);
    connect(&m_facade, &NexilFacade::tabCounts, this, [this](const NexilFacade::TabCounts &counts) {
        for (NexilMessagesCountTab *tab : std::as_const(m_countTabs))
            tab->showCount(counts);
    });
}

NexilMessageList::~NexilMessageList() = default;

void NexilMessageList::refresh()
{
    refreshTableView();
    refreshCountTabs();
}

void NexilMessageList::refreshTableView()
{
    if (m_selectedIndex == kNoTab) {
        setSelectedIndex(0);
        return;
    }
    const qint64 previous = m_selectedIndex;
    setSelectedIndex(kNoTab);
    setSelectedIndex(previous);
}

void NexilMessageList::refreshCountTabs()
{
    if (!m_countTabs.isEmpty())
        m_facade.requestTabCounts();
}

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
    if (NexilMessagesCountTab *old = m_countTabs.value(m_selectedIndex))
        old->setSelected(false);
    m_selectedIndex = index;
    loadMessagesForSelectedTab();
}

void NexilMessageList::loadMessagesForSelectedTab()
{
    if (NexilMessagesCountTab *tab = m_countTabs.value(m_selectedIndex))
        tab->setSelected(true);
    if (m_selectedIndex < 0 || m_selectedIndex >= qint64(categories.size()))
        return;
    const std::optional<NexilFacade::Tab> tab =
        NexilMessagesCountTab::tabForCategory(categories[m_selectedIndex].category);
    if (tab)
        m_facade.requestTabThreads(*tab);
    else
        setRows({});
}

void NexilMessageList::showThreads(NexilFacade::Tab tab, const QList<NexilFacade::TabRow> &threads)
{
    if (m_selectedIndex < 0 || m_selectedIndex >= qint64(categories.size()) ||
        NexilMessagesCountTab::tabForCategory(categories[m_selectedIndex].category) != tab)
        return;
    QList<Row> rows;
    rows.reserve(threads.size());
    for (const NexilFacade::TabRow &thread : threads) {
        if (!m_moving.contains(thread.thread))
            rows.append(rowFor(thread));
    }
    setRows(std::move(rows));
}

NexilMessageList::Row NexilMessageList::rowFor(const NexilFacade::TabRow &thread)
{
    Row row{thread.thread, QStringLiteral("(No sender)"), QStringLiteral(" - (No subject)")};
    if (!thread.fromName.isNull())
        row.sender = thread.fromName;
    if (!thread.subject.isEmpty())
        row.subject = QStringLiteral(" - ") + thread.subject;
    return row;
}

void NexilMessageList::setRows(QList<Row> rows)
{
    m_rows = std::move(rows);
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(int(m_rows.size()));
    for (int r = 0; r < m_rows.size(); ++r) {
        auto *cell = new NMLCellView;
        cell->setText(m_rows[r].sender, m_rows[r].subject);
        cell->setDelegate(this);
        cell->hasLoaded();
        m_table->setCellWidget(r, 0, cell);
    }
    m_table->setUpdatesEnabled(true);
    Q_EMIT rowsShown();
}

int NexilMessageList::rowCount() const
{
    return int(m_rows.size());
}

NMLCellView *NexilMessageList::cellAtRow(int row) const
{
    return qobject_cast<NMLCellView *>(m_table->cellWidget(row, 0));
}

QList<platform::ObjectID> NexilMessageList::threads() const
{
    QList<platform::ObjectID> ids;
    for (const Row &row : m_rows)
        ids.append(row.thread);
    return ids;
}

void NexilMessageList::countTabSelected(std::optional<qint64> ident)
{
    if (ident)
        setSelectedIndex(*ident);
}

platform::ObjectID NexilMessageList::threadOf(NMLCellView *cell) const
{
    for (int r = 0; r < m_rows.size() && r < m_table->rowCount(); ++r) {
        if (m_table->cellWidget(r, 0) == cell)
            return m_rows[r].thread;
    }
    return {};
}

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
    const NexilReply presets = NexilReply::forMessage(
        *primary, [this](const QString &address) { return m_facade.isOwnAddressOrAlias(address); });
    m_neighbours.openReply(presets.to, presets.cc, presets.subject, presets.body, primary, 2);
}

void NexilMessageList::complete(platform::ObjectID id)
{
    const int row = int(threads().indexOf(id));
    if (row < 0 || !m_facade.hideThreadWhileMoving(id))
        return;
    m_moving.insert(id);
    m_rows.removeAt(row);
    m_table->removeRow(row);
    if (NexilMessagesCountTab *tab = m_countTabs.value(m_selectedIndex)) {
        bool number = false;
        const qint64 shown = tab->numberLabel()->text().toLongLong(&number);
        if (number && shown > 0)
            tab->numberLabel()->setText(QString::number(shown - 1));
    }
    // The tabs read the store file: they see the mark once the file has it.
    m_facade.afterStoreWritten([this] { refreshAfterMove(); });

    auto *thread = m_neighbours.mainContext
                       ? dynamic_cast<Thread *>(m_neighbours.mainContext->existingObject(id))
                       : nullptr;
    if (!thread || !m_neighbours.engine)
        return;
    const QPointer<NexilMessageList> self(this);
    // A refused move clears the marks again; the thread returns with the next list.
    m_neighbours.engine->moveMessages(thread->messages(), kCategoryComplete, [self, id](Status) {
        if (self)
            self->m_facade.afterStoreWritten([self, id] {
                if (!self)
                    return;
                self->m_moving.remove(id);
                self->refreshAfterMove();
            });
    });
}

void NexilMessageList::refreshAfterMove()
{
    if (m_delegate)
        m_delegate->refreshNexil();
    else
        refresh();
}

} // namespace tarnwick
