#pragma once

#include "facade/NexilFacade.h"
#include "nexil/NMCellViewDelegate.h"
#include "nexil/NMCountTabProtocol.h"
#include "nexil/NexilNeighbours.h"
#include "platform/objectstore/ObjectID.h"

#include <QMap>
#include <QSet>
#include <QWidget>

#include <array>

class QTableView;

namespace tarnwick {

class NMLCellView;
class NexilMessagesCountTab;
class NexilRefreshDelegate;

// The message box of the Nexil pane: a QWidget with five count tabs over a one-column table of
// the selected tab's threads (sender and subject), each row with open, reply and complete. The
// rows are painted from a list model; the one row under the mouse gets an action cell with real
// buttons, so a long list builds no widget per row.
// Lists and counts come from the facade as ids, texts and figures and apply when they arrive; a
// row action looks its thread up by id in the main context (a thread gone by then does nothing). A
// completed thread leaves the table and its tab's figure at once and stays out of later lists until
// the store file has caught up with the move. Main thread.
class NexilMessageList final : public QWidget,
                               public NMCountTabProtocol,
                               public NMCellViewDelegate {
    Q_OBJECT
public:
    struct Category {
        qint64 category;
        const char *label;
    };
    static constexpr std::array<Category, 5> categories{
        {{1, "new msgs"}, {3, "completed"}, {2, "set aside"}, {6, "due"}, {11, "past due"}}};
    static constexpr qint64 kNoTab = 100;
    static constexpr int kRowHeight = 32;

    struct Row {
        platform::ObjectID thread;
        QString sender;
        QString subject;
    };

    NexilMessageList(NexilFacade &facade, NexilNeighbours neighbours, QWidget *parent = nullptr);
    ~NexilMessageList() override;

    void setDelegate(NexilRefreshDelegate *delegate) { m_delegate = delegate; }
    // The first call selects "new msgs"; later ones fetch the selected tab again; both recount
    // every tab.
    void refresh();
    void refreshTableView();
    void refreshCountTabs();
    // Registers a tab under the index that `identifier` spells in decimal digits; any other
    // identifier, or an index without a category, leaves the tab untouched.
    void registerCountTab(const QString &identifier, NexilMessagesCountTab *tab);
    NexilMessagesCountTab *countTab(qint64 index) const { return m_countTabs.value(index); }

    qint64 selectedIndex() const { return m_selectedIndex; }
    // Every call counts, also one with the index already selected.
    void setSelectedIndex(qint64 index);

    QTableView *tableView() const { return m_table; }
    int rowCount() const;
    // The row's text as one line, sender first.
    QString rowText(int row) const;
    // Lays the action cell over the row, as the mouse entering it does; none past the end.
    NMLCellView *showCellAtRow(int row);
    QList<platform::ObjectID> threads() const;

    // NMCountTabProtocol
    void countTabSelected(std::optional<qint64> ident) override;
    // NMCellViewDelegate: each acts after the click has been handled.
    void openMessage(NMLCellView *cell) override;
    void replyToMessage(NMLCellView *cell) override;
    void completeMessage(NMLCellView *cell) override;

Q_SIGNALS:
    // The rows of a fetch are shown.
    void rowsShown();

private:
    class RowModel;
    class RowPainter;

    void loadMessagesForSelectedTab();
    void showThreads(NexilFacade::Tab tab, const QList<NexilFacade::TabRow> &threads);
    void setRows(QList<Row> rows);
    static Row rowFor(const NexilFacade::TabRow &thread);
    platform::ObjectID threadOf(NMLCellView *cell) const;
    void placeCell(int row);
    void hideCell();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void open(platform::ObjectID thread);
    void reply(platform::ObjectID thread);
    void complete(platform::ObjectID thread);
    void refreshAfterMove();

    NexilFacade &m_facade;
    NexilNeighbours m_neighbours;
    NexilRefreshDelegate *m_delegate = nullptr;
    QMap<qint64, NexilMessagesCountTab *> m_countTabs;
    qint64 m_selectedIndex = kNoTab;
    RowModel *m_model;
    QTableView *m_table;
    NMLCellView *m_cell;
    // The row the action cell lies over; -1 while it is hidden.
    int m_cellRow = -1;
    // Completed threads the statistics context may still list.
    QSet<platform::ObjectID> m_moving;
};

} // namespace tarnwick
