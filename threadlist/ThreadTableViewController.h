#pragma once

#include "app/ThreadListPane.h"
#include "platform/objectstore/FetchedResultsController.h"
#include "platform/objectstore/Predicate.h"
#include "rules/StateChart.h"
#include "store/DataStoreServiceDelegate.h"
#include "threadlist/SectionHeaderDelegate.h"
#include "threadlist/ThreadListBottomBarViewController.h"
#include "threadlist/ThreadListTopBarViewController.h"

#include <QDate>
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
class QMenu;
class QMimeData;
class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class QWidget;

namespace tarnwick {

class ActionBar;
class DataStoreService;
class Draft;
class DraftCellView;
class OverlayView;
class NSTextFieldClickable;
class ReaderPane;
class SearchFieldController;
class SectionHeaderCellView;
class TarnwickService;
class Message;
class Thread;
class ThreadCellView;
class ThreadListModel;
class ThreadListPopovers;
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
// asked for while an earlier one is loading replaces it. The queries run, the rows are built
// and the pane is painted in turns of the event loop of their own. Main thread; records are
// read only there.
class ThreadTableViewController final : public QObject,
                                        public ThreadListPane,
                                        public SectionHeaderDelegate,
                                        public ThreadListBottomBarViewControllerDelegate,
                                        public ThreadListTopBarViewControllerDelegate,
                                        public DataStoreServiceDelegate {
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
    void setPopovers(std::shared_ptr<ThreadListPopovers> popovers);
    ThreadListPopovers &popovers() const { return *m_popovers; }
    // The bar of hot-key buttons the reader shows above its page; owned by the list.
    ActionBar *actionBar() const;
    // A user-defaults switch (unset is off).
    bool boolSetting(const QString &key) const { return boolDefault(key); }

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
    // The list's title with the sync status; the main window shows it as its title.
    QString titleBarTitle() const { return m_titleBarTitle; }
    // The picture shown while the list holds no row: one of our resources, by name.
    QString blankStateImageName() const { return m_blankStateImage; }

    // ---- Rows
    void generateData();
    void regenerateData();
    const ThreadListModel &model() const { return *m_model; }
    bool moreMessagesExist() const { return m_moreMessagesExist; }
    qint64 maxNumberOfMessagesShown() const { return m_maxNumberOfMessagesShown; }
    int heightOfRow(int row) const;
    // Whether the thread's messages hold a stored file, as its row's height asks; answered
    // from what was found before until the thread, its messages or their files change.
    bool threadHasFiles(Thread *thread) const;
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

    // ---- Selection (ThreadTableViewControllerActions.cpp)
    bool tableViewShouldSelectRow(int row) const;
    void tableViewSelectionDidChange();
    // The most recently selected row; -1 for none.
    int selectedRow() const;
    QList<int> selectedRows() const;
    // The row of the context menu whose action runs now; -1 otherwise.
    int clickedRow() const { return m_clickedRow; }
    // The row of the last press of the pointer in the table; -1 below the rows.
    void setLastClickedRow(int row) { m_lastClickedRow = row; }
    int lastClickedRow() const { return m_lastClickedRow; }
    // Where the reader pane sits: confirmations of several threads are anchored on it.
    void setReaderView(QWidget *view) { m_readerPaneView = view; }
    void selectRow(int row);
    void selectNextRow();
    void selectNextRowAfter(int row);
    void selectThreadRowWithMessageId(const QString &messageId) override;
    void selectThreadRowWithMessageIdAcrossFilterChange(const QString &messageId) override;
    void clearSelection() override;
    bool hasSelectedRow() const override;
    bool selectThreadRowWithMessageIdNow(const QString &messageId);
    void selectThreadRowAfterNextLoadWithMessageId(const QString &messageId);
    QString pendingMessageId() const override { return m_selectThreadWithMessageId; }
    void doubleClicked(int row);
    Draft *draftAtRow(int row) const;
    QRect flippedRectForRow(int row) const;

    // ---- Actions: where threads go.
    struct MoveTarget {
        enum class Kind { None, List, Folder, Category, Path, Date };
        Kind kind = Kind::None;
        platform::ObjectID record; // List, Folder
        int category = 0;
        QString path;
        QDate date;
        static MoveTarget list(platform::ObjectID id) { return {Kind::List, id, 0, {}, {}}; }
        static MoveTarget folder(platform::ObjectID id) { return {Kind::Folder, id, 0, {}, {}}; }
        static MoveTarget toCategory(int c) { return {Kind::Category, {}, c, {}, {}}; }
        static MoveTarget toPath(const QString &p) { return {Kind::Path, {}, 0, p, {}}; }
        static MoveTarget toDate(const QDate &d) { return {Kind::Date, {}, 0, {}, d}; }
    };
    void completeOpenMessage(bool ask);
    void setAsideOpenMessage(bool ask);
    void deleteOpenMessage(bool ask);
    void openReviewOnDateMenuAtDays(int days, bool showCalendar);
    void openListMenu();
    void openFolderMenu();
    void completeMessageAtRow(int row, bool verify);
    void setAsideMessageAtRow(int row, bool verify);
    void deleteMessageAtRow(int row, bool verify);
    // Moves the row's thread to the category, after the question titled `prompt` when asked to.
    void moveThreadAtRow(int row, bool verify, const QString &prompt, int category);
    void openReviewOnDateMenuAtRow(int row, int days, bool showCalendar);
    void openListMenuAtRow(int row);
    void openListMenuAtRow(int row, const QList<int> &rows);
    void openFolderMenuAtRow(int row);
    bool sendThreadsAtIndexes(const QList<int> &rows, const MoveTarget &target);
    bool sendThreadsAtIndexes(const QList<int> &rows, MoveTarget target, bool verify,
                              const QString &prompt);
    bool sendThreads(const QList<platform::ObjectID> &threads, const ThreadTarget &target) override;
    // Moves those of the threads that the list still shows, hiding them first.
    bool sendThreads(const QList<platform::ObjectID> &threads, const MoveTarget &target);
    void removeThread(Thread *thread, int row);
    // Hides the threads for their move and takes their rows out at once.
    void removeThreads(const QList<Thread *> &threads);
    void deleteAllFromServerPermanently();
    // The row context menu's actions.
    void completeMessageFromMenu();
    void setAsideMessageFromMenu();
    void deleteMessageFromMenu();
    void reviewMessageFromMenu();
    void moveToFolderFromMenu();
    void moveToListFromMenu();
    void replyFromMenu(int replyType);
    // The context menu for the row (its items validated); null where there is none.
    QMenu *menuForRow(int row);
    QMenu *contextMenu() const { return m_menu; }

    // ---- Drafts
    void openDraft(Draft *draft, bool preview);
    bool openOpenMessage();
    bool openLastClickedRow();
    void deleteDraft();

    // ---- Status (ThreadTableViewControllerStatus.cpp)
    bool isGoodTimeToSave() override;
    bool isScrolling() const { return m_scrollTimer.isActive(); }
    bool isHoveringCheckCircle();
    void refresh();
    void willGetNewMessages(const CategoryReport &report) override;
    void didGetNewMessages(const CategoryReport &report) override;
    void didCancelOperations() override;
    bool isShowingCategory(int category, const QString &folder, const QString &account) const;
    bool hasSearchedServerFor(const QString &query) const;
    void searchServerFor(const QString &query);
    void showOverlay();
    void hideOverlay();
    QWidget *overlayView() const { return m_overlayView; }
    static QString sanitizeFileNameString(const QString &name);
    // The drag of the rows: the thread ids, and .eml files of their stored sources written
    // into our own folder and offered by address.
    QMimeData *mimeDataForRows(const QList<int> &rows);
    // Where dragged message files are written.
    static QString dragFilesFolder();
    // The table gained (true) or lost the keyboard.
    void tableFocusChanged(bool focused);

Q_SIGNALS:
    void titleBarTitleChanged(const QString &title);

private:
    struct Section;
    using Slot = std::unique_ptr<Results> ThreadTableViewController::*;

    void buildView();
    void setTitles();
    void setTitleBarTitle(const QString &title);
    void setBlankStateImage(const QString &name);
    std::unique_ptr<Results> makeThreadController(const platform::Predicate &predicate);
    void fetchLater(Results *results, std::function<void(Results &)> prepare);
    // Builds the rows; once nothing is left to wait for, the pane is painted again.
    void buildRows();
    // Turn by turn from `from`, for the change of place `change` (dropped once another
    // follows); the last turn lets the pane be painted.
    void prepareRowsShownFirst(quint64 change, int from);
    void setupPrimaryArrayController();
    void setupSearchArrayController();
    void setupTodayArrayController();
    void setupPastDueArrayController();
    void setupUpcomingArrayController();
    void setupDraftsArrayController();
    void resultsChanged(const Results *results, const Results::Changes &changes);
    void previewMarkersChanged();
    bool incrementWaitingForArrayControllersCount(int delta);
    void updateBlankState();
    void setSyncedTexts(int category, const QString &folder, const QString &account);
    void resolvePendingSelection();
    void buildMenu();
    void moveMessagesOf(Thread *thread, const MoveTarget &target);
    QList<Message *> messagesOf(Thread *thread) const;
    bool rowHoldsThread(platform::ObjectID id) const;
    int rowOfThread(platform::ObjectID id) const;
    bool actsOnSelection() const;
    void showAgainIfRefused(const QList<Thread *> &threads);
    static bool isLeaving(Thread *thread);
    void asClickedRow(const std::function<void()> &action);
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
    // The threads among `threads` with a message hidden while it moves; nothing when the store
    // could not tell.
    std::optional<QSet<platform::ObjectID>>
    threadsWithMessagesMoving(const QList<Thread *> &threads) const;
    void pruneCells();
    void forgetFilesOfChangedThreads(const platform::ContextChanges &changes);
    void rowsInserted(int first, int last);
    void hoverAt(int row, const QPoint &point);
    // The hovered row's cell is told the pointer left. Before rows come or go too: the hover
    // is kept by row, and a row inserted above it (a sync arriving) would leave the cell the
    // pointer was over hovered for good, its circle lit and timed writes of the store held.
    void endHover();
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
    std::shared_ptr<ThreadListPopovers> m_popovers;
    // Whether the popovers came from outside; the shell's replace only the stand-in.
    bool m_popoversGiven = false;
    QPointer<QWidget> m_actionBar; // an ActionBar
    int m_clickedRow = -1;
    int m_lastClickedRow = -1;
    QPointer<QWidget> m_readerPaneView;
    bool m_searchingRowShown = false;
    QString m_selectThreadWithMessageId;
    // Set while the id just asked for may outlive the filter change that follows it in the
    // same event-loop turn; cleared by that change or at the turn's end.
    bool m_pendingIdSurvivesFilterChange = false;
    // Message ids a "mid:" search already ran for: one search per id.
    QSet<QString> m_searchedMessageIds;
    platform::ObjectID m_selectDraft;
    QPointer<QWidget> m_overlayView;
    QMenu *m_menu = nullptr;
    int m_menuRow = -1;

    std::unique_ptr<Results> m_arrayController;
    std::unique_ptr<Results> m_todaysRemindersArrayController;
    std::unique_ptr<Results> m_pastDueArrayController;
    std::unique_ptr<Results> m_upcomingArrayController;
    std::unique_ptr<Results> m_searchArrayController;
    std::unique_ptr<Results> m_draftsArrayController;
    int m_waitingCount = 0;
    // Counts the filter changes: a query's answer, or a build, asked for under an earlier
    // change is dropped.
    quint64 m_filterChange = 0;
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
    // Badge pictures by their look, shared by the rows (see ThreadCellView::Owner).
    std::shared_ptr<QHash<QString, QPixmap>> m_badgePictures =
        std::make_shared<QHash<QString, QPixmap>>();
    QHash<QString, std::shared_ptr<SectionHeaderCellView>> m_headerCells;
    int m_hoveredRow = -1;
    // Cells were dropped: every row is measured and drawn again after the next build.
    bool m_remeasureAtNextBuild = false;
    // threadHasFiles() by thread: kept across changes of place, which show the same threads
    // again, and forgotten for a thread the main context reports a change of, or of one of
    // its messages or their attachments; forgotten entirely where such a change cannot be
    // traced to its thread.
    mutable QHash<platform::ObjectID, bool> m_threadHasFiles;
    int m_threadEntity = -1;
    int m_messageEntity = -1;
    int m_attachmentEntity = -1;
    // Ends before the context it observes goes.
    platform::ObservationToken m_fileChanges;

    QPointer<QWidget> m_view;
    // Everything the pane shows, inside m_view: a filter change holds its paints until the new
    // rows are built. Held on the view itself, which tests and benchmarks show as a window of
    // its own, a window stopped repainting for good.
    QWidget *m_pane = nullptr;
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
