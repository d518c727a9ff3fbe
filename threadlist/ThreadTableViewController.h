#pragma once

#include "app/ThreadListPane.h"
#include "platform/objectstore/FetchedResultsController.h"
#include "platform/objectstore/Predicate.h"
#include "rules/StateChart.h"
#include "threadlist/SectionHeaderDelegate.h"
#include "threadlist/ThreadListBottomBarViewController.h"
#include "threadlist/ThreadListTopBarViewController.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class QLabel;
class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class QWidget;

namespace tarnwick {

class DataStoreService;
class DraftCellView;
class NSTextFieldClickable;
class ReaderPane;
class SearchFieldController;
class SectionHeaderCellView;
class TarnwickService;
class Thread;
class ThreadCellView;
class ThreadListModel;
class ThreadTableView;
struct ThreadListRow;

namespace platform {
class ManagedObjectContext;
class UserDefaults;
} // namespace platform

// The middle column: what one filter (a category, a folder or list side of an account, a
// sender, a search) shows, as painted rows under day and section headers, following the store
// live through one query per section over the main context. Every filter change goes through
// one funnel that replaces the queries, the titles, the blank state and the bars; a change
// asked for while fetches are pending is dropped. Main thread; records are read only there.
class ThreadTableViewController final : public QObject,
                                        public ThreadListPane,
                                        public SectionHeaderDelegate,
                                        public ThreadListBottomBarViewControllerDelegate,
                                        public ThreadListTopBarViewControllerDelegate {
    Q_OBJECT
public:
    using Results = platform::FetchedResultsController;

    explicit ThreadTableViewController(QObject *parent = nullptr);
    ~ThreadTableViewController() override;

    // ---- The shell's pane
    void attach(AppDelegate &hub) override;
    void load(TarnwickService &engine) override;
    void focusTable() override;
    QWidget *threadTable() const override;
    int filterCategory() const override { return int(m_filterCategory); }

    // Neighbours, when there is no hub (tests): null keeps the stand-ins.
    void setReader(std::shared_ptr<ReaderPane> reader);
    void setSearchFieldController(std::shared_ptr<SearchFieldController> search);
    void setSelectedCategoryProvider(std::function<int()> provider);

    // ---- Filter
    void setNewFilterCategory(int category) override;
    void setNewFilterCategory(int category, const QString &folder, const QString &sender,
                              const QString &account, const QString &completedFolder,
                              const QString &incompleteFolder = {},
                              const QString &searchQuery = {}) override;
    void setNewSearchAllFoldersQuery(const QString &query) override;
    void setNewSearchFilterQuery(const QString &query) override;
    void clearAllSearchQueries() override;
    void cancelSearch() override;
    bool currentlyMatchesNewFilterCategory(int category, const QString &folder,
                                           const QString &sender, const QString &account,
                                           const QString &completedFolder,
                                           const QString &incompleteFolder) const override;
    void current(const CurrentFilter &block) const override;
    QString filterFolder() const { return m_filterFolder; }
    QString searchQuery() const { return m_searchQuery; }
    // Primary, past-due, upcoming, today's-reminders and search queries that exist.
    QList<const Results *> activeArrayControllers() const;
    int waitingForArrayControllersCount() const { return m_waitingCount; }
    QString titleBarTitle() const { return m_titleBarTitle; }
    QString blankStateImageName() const { return m_blankStateImage; }

    // ---- Rows
    void generateData();
    void regenerateData();
    const ThreadListModel &model() const { return *m_model; }
    bool moreMessagesExist() const { return m_moreMessagesExist; }
    qint64 maxNumberOfMessagesShown() const { return m_maxNumberOfMessagesShown; }
    int heightOfRow(int row) const;
    Thread *threadAtRow(int row) const;
    // The row's cell, made and filled when `create` and missing; null for rows that have none.
    ThreadCellView *threadCellAtRow(int row, bool create);
    SectionHeaderCellView *headerCellAtRow(int row, bool create);
    // The text of a summary, empty-trash or search-on-server row.
    QString plainRowText(int row) const;
    void tableViewBoundsChangeNotificationHandler();
    void refreshVisibleCells();

    // ---- Collapsible sections
    void collapseSection(const QString &title) override;
    void expandSection(const QString &title) override;
    bool sectionIsCollapsed(const QString &title) const override;

    // ---- Bars
    void didPressRefresh() override;
    void didPressCollapseMessages() override;
    void didPressOpenCloseThreadView() override;
    void didPressIncompleteButton() override;
    void didPressCompleteButton() override;
    ThreadListBottomBarViewController *bottomBar() const { return m_bottomBar; }
    ThreadListTopBarViewController *topBar() const { return m_topBar; }

    // ---- Views
    QWidget *view() const { return m_view; }
    ThreadTableView *tableView() const { return m_tableView; }
    QLabel *titleTextField() const { return m_titleTextField; }
    NSTextFieldClickable *incompleteToggleTextField() const { return m_incompleteToggle; }
    NSTextFieldClickable *completedToggleTextField() const { return m_completedToggle; }
    QPushButton *cancelSearchButton() const { return m_cancelSearchButton; }
    QLabel *blankStateImageView() const { return m_blankStateImageView; }
    void paintRow(QPainter &painter, const QStyleOptionViewItem &option, int row);

    // ---- Bodies come with the "working the list" work; until then they do nothing.
    void refresh() {}
    void completeMessageAtRow(int row, bool verify) {}

private:
    struct Section;
    using Slot = std::unique_ptr<Results> ThreadTableViewController::*;

    void buildView();
    void setTitles();
    std::unique_ptr<Results> makeThreadController(const platform::Predicate &predicate);
    void fetchLater(Results *results, std::function<void(Results &)> prepare);
    void setupPrimaryArrayController();
    void setupSearchArrayController();
    void setupTodayArrayController();
    void setupPastDueArrayController();
    void setupUpcomingArrayController();
    void setupDraftsArrayController();
    void resultsChanged(const Results *results, const Results::Changes &changes);
    void previewMarkersChanged();
    void incrementWaitingForArrayControllersCount(int delta);
    void updateBlankState();
    void defaultsChanged();
    void armMidnightTimer();
    void getContentsForVisibleThreads(bool downloadNew);
    std::pair<int, int> visibleRows() const;
    void reloadRows(const QList<int> &rows);
    void fillThreadCell(ThreadCellView &cell, Thread *thread);
    void addBottomBar();
    void addIncompleteCompleteBar();
    void setupBottomBarTopBorder();
    QList<Thread *> threadsOf(const Results *results) const;
    void pruneCells();
    void rowsInserted(int first, int last);
    void hoverAt(int row, const QPoint &point);
    bool clickAt(int row, const QPoint &point);
    void completeCell(ThreadCellView *cell);
    int selectedCategory() const;
    bool boolDefault(const QString &key) const;

    // The filter.
    qint64 m_filterCategory = 0;
    QString m_filterFolder;
    QString m_filterSender;
    QString m_filterAccount;
    QString m_completedFolder;
    QString m_incompleteFolder;
    QString m_searchQuery;
    QString m_searchFilterQuery;
    std::optional<platform::Predicate> m_narrowing;

    TarnwickService *m_engine = nullptr;
    DataStoreService *m_store = nullptr;
    std::shared_ptr<platform::ManagedObjectContext> m_context;
    platform::UserDefaults *m_defaults = nullptr;
    std::shared_ptr<ReaderPane> m_reader;
    std::shared_ptr<SearchFieldController> m_search;
    std::function<int()> m_selectedCategory;

    std::unique_ptr<Results> m_arrayController;
    std::unique_ptr<Results> m_todaysRemindersArrayController;
    std::unique_ptr<Results> m_pastDueArrayController;
    std::unique_ptr<Results> m_upcomingArrayController;
    std::unique_ptr<Results> m_searchArrayController;
    std::unique_ptr<Results> m_draftsArrayController;
    int m_waitingCount = 0;
    qint64 m_maxNumberOfMessagesShown = 75;
    bool m_moreMessagesExist = false;
    QSet<QString> m_collapseSections;
    QDateTime m_loadMoreTimer;
    QTimer m_scrollTimer;
    QTimer m_midnightTimer;
    QStringList m_hasSearchedServerFor;
    StateChart m_filterToggleStateChart;
    QString m_titleBarTitle;
    QString m_blankStateImage;
    // The last values seen of the switches that change how rows look.
    bool m_disableAttachmentPreview = false;
    QHash<QString, bool> m_previewSwitches;
    bool m_showUnreadIndicator = false;

    QHash<qint64, std::shared_ptr<ThreadCellView>> m_threadCells;
    QHash<QString, std::shared_ptr<SectionHeaderCellView>> m_headerCells;
    int m_hoveredRow = -1;
    // Cells were dropped: every row is measured and drawn again after the next build.
    bool m_remeasureAtNextBuild = false;

    QPointer<QWidget> m_view;
    ThreadListModel *m_model = nullptr;
    ThreadTableView *m_tableView = nullptr;
    QLabel *m_titleTextField = nullptr;
    NSTextFieldClickable *m_incompleteToggle = nullptr;
    NSTextFieldClickable *m_completedToggle = nullptr;
    QPushButton *m_cancelSearchButton = nullptr;
    QLabel *m_blankStateImageView = nullptr;
    QWidget *m_topBarWrapperView = nullptr;
    ThreadListBottomBarViewController *m_bottomBar = nullptr;
    ThreadListTopBarViewController *m_topBar = nullptr;
};

} // namespace tarnwick
