#include "threadlist/ThreadTableViewController.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/DataStoreService.h"
#include "store/Draft.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "threadlist/ActionBar.h"
#include "threadlist/BlankStatePictures.h"
#include "threadlist/ListFonts.h"
#include "threadlist/SectionHeaderCellView.h"
#include "threadlist/ShellPopovers.h"
#include "threadlist/ThreadCellView.h"
#include "threadlist/ThreadListDelegate.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadRowBuilder.h"
#include "threadlist/ThreadTableView.h"
#include "widgets/NSTextFieldClickable.h"

#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>

namespace tarnwick {

namespace {

using platform::FetchRequest;
using platform::Predicate;
using platform::SortDescriptor;

const QString kIncomplete = QStringLiteral("incomplete");
const QString kCompleted = QStringLiteral("completed");
const QString kTodaysReminders = QStringLiteral("Today's Reminders");
const QStringList kPreviewSwitches = {
    QStringLiteral("noPreviews"), QStringLiteral("noPreviewsForJunk"),
    QStringLiteral("noPreviewsNeverEmailed"), QStringLiteral("noPreviewsNotToMe"),
    QStringLiteral("showUnreadIndicator")};

QColor whiteLevel(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Each word with its first letter in upper case and the rest in lower case.
QString capitalized(const QString &text)
{
    QString out = text.toLower();
    bool start = true;
    for (QChar &c : out) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c.isSpace();
    }
    return out;
}

} // namespace

ThreadTableViewController::ThreadTableViewController(QObject *parent)
    : QObject(parent)
    , m_reader(std::make_shared<ReaderPane>())
    , m_search(std::make_shared<SearchFieldController>())
    , m_popovers(std::make_shared<ThreadListPopovers>())
{
    m_scrollTimer.setSingleShot(true);
    m_scrollTimer.setInterval(500);
    connect(&m_scrollTimer, &QTimer::timeout, this, [this] { getContentsForVisibleThreads(true); });
    m_midnightTimer.setSingleShot(true);
    connect(&m_midnightTimer, &QTimer::timeout, this, [this] {
        regenerateData();
        armMidnightTimer();
    });
    buildView();
    auto *bar = new ActionBar;
    bar->setThreadTableViewController(this);
    bar->setPopovers(m_popovers.get());
    m_actionBar = bar;
}

ActionBar *ThreadTableViewController::actionBar() const
{
    return static_cast<ActionBar *>(m_actionBar.data());
}

ThreadTableViewController::~ThreadTableViewController()
{
    // The store service forgets this delegate by itself. The views may sit in the main window's
    // frames, which can outlive this controller; their painting and buttons call back into it, so
    // they go now.
    delete m_view;
    delete m_actionBar;
}

void ThreadTableViewController::setPopovers(std::shared_ptr<ThreadListPopovers> popovers)
{
    m_popoversGiven = bool(popovers);
    m_popovers = popovers ? std::move(popovers) : std::make_shared<ThreadListPopovers>();
    if (ActionBar *bar = actionBar())
        bar->setPopovers(m_popovers.get());
}

void ThreadTableViewController::buildView()
{
    m_view = new QWidget;
    m_view->setAutoFillBackground(true);
    QPalette white = m_view->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_view->setPalette(white);
    auto *outer = new QVBoxLayout(m_view);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pane = new QWidget(m_view);
    outer->addWidget(m_pane);
    auto *layout = new QVBoxLayout(m_pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(m_pane);
    header->setFixedHeight(45);
    m_titleTextField = new QLabel(header);
    m_titleTextField->setTextFormat(Qt::PlainText);
    m_titleTextField->setFont(listfonts::helveticaMedium(17));
    m_cancelSearchButton = new QPushButton(QString(QChar(0xf057)), header);
    m_cancelSearchButton->setFlat(true);
    m_cancelSearchButton->setFont(listfonts::icons(16));
    m_cancelSearchButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: rgba(0, 0, 0, 128); }"));
    m_cancelSearchButton->setGeometry(8, 12, 24, 24);
    m_cancelSearchButton->hide();
    connect(m_cancelSearchButton, &QPushButton::clicked, this, [this] { cancelSearch(); });
    m_incompleteToggle = new NSTextFieldClickable(QString(QChar(0xf10c)), header);
    m_completedToggle = new NSTextFieldClickable(QString(QChar(0xf00c)), header);
    for (NSTextFieldClickable *toggle : {m_incompleteToggle, m_completedToggle}) {
        toggle->setFont(listfonts::icons(20));
        toggle->hide();
    }
    m_incompleteToggle->setGeometry(12, 9, 28, 28);
    m_completedToggle->setGeometry(44, 9, 28, 28);
    layout->addWidget(header);

    m_topBarWrapperView = new QWidget(m_pane);
    m_topBarWrapperView->setFixedHeight(45);
    new QVBoxLayout(m_topBarWrapperView);
    m_topBarWrapperView->layout()->setContentsMargins(0, 0, 0, 0);
    m_topBarWrapperView->hide();
    layout->addWidget(m_topBarWrapperView);

    m_model = new ThreadListModel(this);
    m_tableView = new ThreadTableView(m_pane);
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegate(new ThreadListDelegate(
        [this](QPainter &p, const QStyleOptionViewItem &o, int row) { paintRow(p, o, row); },
        m_tableView));
    m_tableView->verticalScrollBar()->setSingleStep(100);
    m_tableView->cellClicked = [this](int row, QPoint point) { return clickAt(row, point); };
    m_tableView->cellHovered = [this](int row, QPoint point) { hoverAt(row, point); };
    m_tableView->setTableViewController(this);
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); });
    for (auto moving :
         {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved})
        connect(m_model, moving, this, [this] { endHover(); });
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { endHover(); });
    connect(m_model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { endHover(); });
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { tableViewBoundsChangeNotificationHandler(); });
    layout->addWidget(m_tableView, 1);

    m_blankStateImageView = new QLabel(m_tableView->viewport());
    m_blankStateImageView->setObjectName(QStringLiteral("BlankStateImage"));
    m_blankStateImageView->setAlignment(Qt::AlignCenter);
    m_blankStateImageView->hide();
    // Centred on whatever room the rows have, also as the window is resized.
    auto *blankFrame = new QVBoxLayout(m_tableView->viewport());
    blankFrame->setContentsMargins(0, 0, 0, 0);
    blankFrame->addWidget(m_blankStateImageView);
    BlankStatePictures::drawAhead(m_blankStateImageView->devicePixelRatioF());
}

void ThreadTableViewController::setBlankStateImage(const QString &name)
{
    m_blankStateImage = name;
    const QImage picture =
        BlankStatePictures::picture(name, m_blankStateImageView->devicePixelRatioF());
    if (picture.isNull()) {
        m_blankStateImageView->clear();
        return;
    }
    m_blankStateImageView->setPixmap(QPixmap::fromImage(picture));
}

void ThreadTableViewController::setTitleBarTitle(const QString &title)
{
    if (title == m_titleBarTitle)
        return;
    m_titleBarTitle = title;
    Q_EMIT titleBarTitleChanged(title);
}

void ThreadTableViewController::attach(AppDelegate &hub)
{
    if (QLayout *frame = hub.window().threadListPane()->layout())
        frame->addWidget(m_view);
    m_reader = hub.panes().reader;
    m_search = hub.panes().search;
    m_readerPaneView = hub.window().readerPane();
    if (!m_popoversGiven) {
        setPopovers(std::make_shared<ShellPopovers>(hub));
        m_popoversGiven = false;
    }
    QWidget *window = &hub.window();
    connect(this, &ThreadTableViewController::titleBarTitleChanged, window,
            [window](const QString &title) {
                window->setWindowTitle(title.isEmpty() ? QStringLiteral("Tarnwick") : title);
            });
    if (!m_titleBarTitle.isEmpty())
        window->setWindowTitle(m_titleBarTitle);
    AppDelegate *shell = &hub;
    m_selectedCategory = [shell] { return shell->panes().sidebar->selectedCategory(); };
}

QWidget *ThreadTableViewController::threadTable() const
{
    return m_tableView;
}

void ThreadTableViewController::setReader(std::shared_ptr<ReaderPane> reader)
{
    m_reader = reader ? std::move(reader) : std::make_shared<ReaderPane>();
}

void ThreadTableViewController::setSearchFieldController(
    std::shared_ptr<SearchFieldController> search)
{
    m_search = search ? std::move(search) : std::make_shared<SearchFieldController>();
}

void ThreadTableViewController::setSelectedCategoryProvider(std::function<int()> provider)
{
    m_selectedCategory = std::move(provider);
}

int ThreadTableViewController::selectedCategory() const
{
    return m_selectedCategory ? m_selectedCategory() : 0;
}

bool ThreadTableViewController::boolDefault(const QString &key) const
{
    return m_defaults && m_defaults->boolValue(key);
}

void ThreadTableViewController::load(TarnwickService &engine)
{
    m_engine = &engine;
    m_store = engine.dataStoreService();
    m_context = engine.managedObjectContext();
    m_defaults = &m_store->userDefaults();
    const platform::ManagedObjectModel &model = m_context->coordinator()->model();
    for (auto [entity, name] : {std::pair{&m_threadEntity, Thread::entityName()},
                                std::pair{&m_messageEntity, Message::entityName()},
                                std::pair{&m_attachmentEntity, Attachment::entityName()}}) {
        const platform::EntityDescription *description = model.entityNamed(name);
        *entity = description ? description->index() : -1;
    }
    m_threadHasFiles.clear();
    m_fileChanges = m_context->addChangesObserver(
        [this](const platform::ContextChanges &changes) { forgetFilesOfChangedThreads(changes); });
    m_hasSearchedServerFor.clear();
    m_disableAttachmentPreview = boolDefault(QStringLiteral("disableAttachmentPreview"));
    // Read as they stand now: a switch the user turned on in an earlier run shows from the
    // first paint, not only after the next change of a default.
    for (const QString &key : kPreviewSwitches)
        m_previewSwitches[key] = boolDefault(key);
    m_showUnreadIndicator = m_previewSwitches.value(QStringLiteral("showUnreadIndicator"));

    m_filterToggleStateChart.setEnterState(
        kIncomplete, [this] { setTextColor(m_incompleteToggle, whiteLevel(0.33)); });
    m_filterToggleStateChart.setExitState(
        kIncomplete, [this] { setTextColor(m_incompleteToggle, whiteLevel(0.66)); });
    m_filterToggleStateChart.setEnterState(
        kCompleted, [this] { setTextColor(m_completedToggle, whiteLevel(0.33)); });
    m_filterToggleStateChart.setExitState(
        kCompleted, [this] { setTextColor(m_completedToggle, whiteLevel(0.66)); });
    m_filterToggleStateChart.exitAllStates();
    m_incompleteToggle->onClick([this] { didPressIncompleteButton(); });
    m_completedToggle->onClick([this] { didPressCompleteButton(); });

    // The Inbox's refresh is the first sync since launch.
    setNewFilterCategory(CategoryInbox);
    m_store->setDelegate(this);

    connect(
        m_defaults, &platform::UserDefaults::valueChanged, this, [this] { defaultsChanged(); },
        Qt::QueuedConnection);
    addBottomBar();
}

void ThreadTableViewController::focusTable()
{
    m_tableView->setFocus();
}

// ---- Filter ------------------------------------------------------------------------------

void ThreadTableViewController::setNewFilterCategory(int category)
{
    setNewFilterCategory(category, {}, {}, {}, {}, {}, {});
}

void ThreadTableViewController::setNewSearchAllFoldersQuery(const QString &query)
{
    setNewFilterCategory(0, {}, {}, {}, {}, {}, query);
}

void ThreadTableViewController::clearAllSearchQueries()
{
    setNewFilterCategory(CategoryInbox);
}

void ThreadTableViewController::cancelSearch()
{
    // Opening the Inbox is the sidebar's to show; the list follows it here.
    setNewFilterCategory(CategoryInbox);
}

void ThreadTableViewController::setNewFilterCategory(int category, const QString &folder,
                                                     const QString &sender, const QString &account,
                                                     const QString &completedFolder,
                                                     const QString &incompleteFolder,
                                                     const QString &searchQuery)
{
    // What a popover was opened for belongs to the place the user leaves; left open it would
    // keep the keys from the window.
    m_popovers->closePopovers();
    if (!m_engine)
        return;
    // The latest change wins: the queries of one still loading are replaced below, and their
    // answers, and the build they would start, are dropped when they come.
    ++m_filterChange;
    m_waitingCount = 0;
    // Nothing of the pane is painted until the new rows are built, a few turns of the event
    // loop later: until then it shows the place being left as it was, not its rows scrolled to
    // the top under the new title, nor the loading spinner.
    m_pane->setUpdatesEnabled(false);
    // A message waiting to be selected belongs to what the user looked at; the search run to
    // find it keeps it, and so does the change its caller makes right after asking.
    const bool survives = std::exchange(m_pendingIdSurvivesFilterChange, false);
    if (!survives && (searchQuery.isEmpty() ||
                      searchQuery != QStringLiteral("mid:") + m_selectThreadWithMessageId))
        m_selectThreadWithMessageId.clear();
    m_searchingRowShown = false;
    m_searchFilterQuery.clear();
    m_narrowing.reset();
    m_maxNumberOfMessagesShown = 75;
    m_arrayController.reset();
    m_todaysRemindersArrayController.reset();
    m_upcomingArrayController.reset();
    m_pastDueArrayController.reset();
    m_searchArrayController.reset();

    // The arguments may be this controller's own fields (a list side switch passes them).
    const std::array<QString, 6> values{folder,          sender,           account,
                                        completedFolder, incompleteFolder, searchQuery};
    m_filterCategory = category;
    m_filterFolder = values[0];
    m_filterSender = values[1];
    m_filterAccount = values[2];
    m_completedFolder = values[3];
    m_incompleteFolder = values[4];
    m_searchQuery = values[5];
    // Cells are set up for the filter they are shown in.
    m_threadCells.clear();
    m_headerCells.clear();

    m_tableView->setFocus();
    if (!m_searchQuery.isEmpty())
        setupSearchArrayController();
    else
        m_search->clearSearchField();

    switch (category) {
    case CategoryTodaysReminders:
        setupTodayArrayController();
        setupPastDueArrayController();
        setupDraftsArrayController();
        setTitles();
        setBlankStateImage(QStringLiteral("BlankStateToday"));
        break;
    case CategoryUpcomingReminders:
        setupUpcomingArrayController();
        setupDraftsArrayController();
        setTitles();
        setBlankStateImage(QStringLiteral("BlankStateUpcoming"));
        break;
    case CategoryDrafts:
        setupDraftsArrayController();
        setTitles();
        setBlankStateImage(QStringLiteral("BlankStateInbox"));
        break;
    default:
        if (m_searchQuery.isEmpty())
            setupPrimaryArrayController();
        if (category == CategoryInbox)
            setupTodayArrayController();
        setupDraftsArrayController();
        setTitles();
        setBlankStateImage(category == CategoryArchive    ? QStringLiteral("BlankStateComplete")
                           : category == CategorySetAside ? QStringLiteral("BlankStateSetAside")
                                                          : QStringLiteral("BlankStateInbox"));
    }
    if (!m_searchQuery.isEmpty())
        setBlankStateImage(QStringLiteral("BlankStateSearch"));

    m_tableView->viewport()->update();
    m_tableView->scrollToTop();
    // The rows are still the last filter's until the new queries have fetched; the build of
    // the new ones asks for their contents when the scroll timer it restarts fires.
    m_scrollTimer.stop();

    if (!m_completedFolder.isEmpty() || !m_incompleteFolder.isEmpty()) {
        if (!m_topBar)
            addIncompleteCompleteBar();
        m_topBar->show();
        m_topBarWrapperView->show();
    } else {
        if (m_topBar)
            m_topBar->hide();
        m_topBarWrapperView->hide();
        setupBottomBarTopBorder();
    }
    refresh();
    updateBlankState();
    // What the status line says of the item's sync comes with the sync handlers.
    m_engine->beginObservingCategory(category, m_filterFolder, m_filterAccount);
    const bool completeOff = category == CategoryArchive || !m_incompleteFolder.isEmpty();
    m_reader->disableCompleteAction(completeOff);
    if (ActionBar *bar = actionBar())
        bar->disableCompleteAction(completeOff);
    armMidnightTimer();
    if (m_waitingCount == 0) {
        // Nothing to wait for (the drafts are fetched at once): the rows are those shown now,
        // and the spinner of a change this one replaced goes.
        hideOverlay();
        m_pane->setUpdatesEnabled(true);
    }
}

void ThreadTableViewController::armMidnightTimer()
{
    // One shot at each next local midnight: a repeating day-long interval drifts, and is an
    // hour off on days a clock change makes 23 or 25 hours long.
    const QDateTime now = platform::Calendar::now();
    const QDateTime midnight =
        platform::Calendar::startOfDay(platform::Calendar::dayOf(now).addDays(1));
    m_midnightTimer.start(
        int(std::clamp<qint64>(now.msecsTo(midnight), 1, 86'400'000 + 3'600'000)));
}

bool ThreadTableViewController::currentlyMatchesNewFilterCategory(
    int category, const QString &folder, const QString &sender, const QString &account,
    const QString &completedFolder, const QString &incompleteFolder) const
{
    const auto same = [](const QString &a, const QString &b) {
        return a == b || (a.isEmpty() && b.isEmpty());
    };
    return category == m_filterCategory && same(folder, m_filterFolder) &&
           same(account, m_filterAccount) && same(sender, m_filterSender) &&
           same(completedFolder, m_completedFolder) && same(incompleteFolder, m_incompleteFolder);
}

void ThreadTableViewController::current(const CurrentFilter &block) const
{
    if (block)
        block(m_titleTextField->text(), int(m_filterCategory), m_filterFolder, m_filterAccount,
              m_completedFolder, m_incompleteFolder);
}

QList<const ThreadTableViewController::Results *>
ThreadTableViewController::activeArrayControllers() const
{
    QList<const Results *> active;
    for (const auto *slot :
         {&m_arrayController, &m_pastDueArrayController, &m_upcomingArrayController,
          &m_todaysRemindersArrayController, &m_searchArrayController}) {
        if (*slot)
            active << slot->get();
    }
    return active;
}

void ThreadTableViewController::setTitles()
{
    m_incompleteToggle->hide();
    m_completedToggle->hide();
    m_titleTextField->show();
    QString title;
    if (m_filterCategory != 0)
        title = EmailUtilities::stringTitleForCategory(int(m_filterCategory)).value_or(QString());
    if (title.isEmpty() && !m_filterFolder.isEmpty())
        title = capitalized(m_filterFolder);
    if (!m_filterAccount.isEmpty()) {
        const auto accounts = DataStoreService::resultsForRequestOfEntity(
            Account::entityName(), QStringLiteral("address"), m_filterAccount, {}, m_context);
        Account *account =
            accounts && !accounts->isEmpty() ? dynamic_cast<Account *>(accounts->first()) : nullptr;
        if (account) {
            if (!m_filterFolder.isEmpty()) {
                if (Folder *folder =
                        DataStoreService::folderForPath(m_filterFolder, account, false, m_context))
                    title = capitalized(folder->genericFolderPath());
            }
            if (!account->accountName().isEmpty())
                title = QStringLiteral("%1 \u2013 %2").arg(title, account->accountName());
        }
    }
    if (!m_searchQuery.isEmpty()) {
        title = QStringLiteral("Search \u2013 %1").arg(m_searchQuery);
        m_cancelSearchButton->show();
        m_titleTextField->setGeometry(36, 7, 288, 31);
    } else {
        m_cancelSearchButton->hide();
        m_titleTextField->setGeometry(12, 7, 312, 31);
    }
    if (!title.isEmpty())
        m_titleTextField->setText(title);
    if (!m_completedFolder.isEmpty() || !m_incompleteFolder.isEmpty()) {
        m_incompleteToggle->show();
        m_completedToggle->show();
        m_titleTextField->hide();
        m_filterToggleStateChart.transitionToState(m_completedFolder.isEmpty() ? kCompleted
                                                                               : kIncomplete);
        if (auto lists = m_store->allListsInMoc(nullptr)) {
            for (ReviewList *list : *lists) {
                if (list->listPath() == m_filterFolder || list->listPath() == m_incompleteFolder) {
                    m_titleTextField->setText(list->name());
                    break;
                }
            }
        }
    }
    if (!m_searchFilterQuery.isEmpty())
        m_titleTextField->setText(
            QStringLiteral("%1 \u2013 %2").arg(m_titleTextField->text(), m_searchFilterQuery));
    setTitleBarTitle(m_titleTextField->text());
}

void ThreadTableViewController::didPressIncompleteButton()
{
    if (m_incompleteFolder.isEmpty())
        return;
    setNewFilterCategory(int(m_filterCategory), m_incompleteFolder, m_filterSender, m_filterAccount,
                         m_filterFolder, {}, {});
}

void ThreadTableViewController::didPressCompleteButton()
{
    if (m_completedFolder.isEmpty())
        return;
    setNewFilterCategory(int(m_filterCategory), m_completedFolder, m_filterSender, m_filterAccount,
                         {}, m_filterFolder, {});
}

void ThreadTableViewController::setNewSearchFilterQuery(const QString &query)
{
    m_searchFilterQuery = query;
    incrementWaitingForArrayControllersCount(1);
    // The narrowing applies to the threads the queries hold now; nothing is fetched again.
    const Predicate predicate = TarnwickService::searchPredicateForRawString(query);
    QPointer<ThreadTableViewController> self(this);
    m_context->perform([self, predicate, query, change = m_filterChange] {
        // A filter change since forgot the narrowing and counts only its own queries.
        if (!self || self->m_filterChange != change)
            return;
        if (self->m_searchFilterQuery == query)
            self->m_narrowing = predicate;
        self->incrementWaitingForArrayControllersCount(-1);
        self->buildRows();
    });
    setTitles();
}

// ---- Live queries --------------------------------------------------------------------------

std::unique_ptr<ThreadTableViewController::Results>
ThreadTableViewController::makeThreadController(const Predicate &predicate)
{
    FetchRequest request(Thread::entityName(), predicate,
                         {SortDescriptor{QStringLiteral("primaryMessage.senderDate"), false}});
    auto results = std::make_unique<Results>(m_context, request);
    Results *raw = results.get();
    results->setChangeHandler([this, raw](const Results::Changes &changes) {
        // Reports come on the main context's queue, which is the main thread.
        resultsChanged(raw, changes);
    });
    return results;
}

void ThreadTableViewController::fetchLater(Results *results, std::function<void(Results &)> prepare)
{
    incrementWaitingForArrayControllersCount(1);
    QPointer<ThreadTableViewController> self(this);
    m_context->perform([self, results, prepare = std::move(prepare), change = m_filterChange] {
        // A later filter change has replaced this query (the pointer may be freed) and counts
        // only its own.
        if (!self || self->m_filterChange != change)
            return;
        const auto active = self->activeArrayControllers();
        if (active.contains(results)) {
            if (prepare)
                prepare(*results);
            results->performFetch();
        }
        if (self->m_waitingCount > 1) {
            self->incrementWaitingForArrayControllersCount(-1);
            return;
        }
        // The rows are built once, when the last of the change's queries has fetched: a build
        // after each of them would lay out lists that no one sees. And in a turn of the event
        // loop of its own, still counted as waiting: the queries, the build and the paint each
        // take some milliseconds, and input and timers are served between them rather than
        // after all three.
        self->m_context->perform([self, change] {
            if (!self || self->m_filterChange != change)
                return;
            self->incrementWaitingForArrayControllersCount(-1);
            self->buildRows();
        });
    });
}

void ThreadTableViewController::setupPrimaryArrayController()
{
    if (m_waitingCount > 0)
        return;
    m_arrayController = makeThreadController(DataStoreService::predicateToFilterCategory(
        int(m_filterCategory), m_filterFolder, m_filterSender, m_filterAccount));
    // A page and 20 more: a fetch limited to them returns what a count-then-limit would,
    // without counting every matching thread first.
    const int page = int(m_maxNumberOfMessagesShown + 20);
    fetchLater(m_arrayController.get(), [page](Results &results) {
        FetchRequest request = results.request();
        request.fetchLimit = page;
        results.setRequest(request);
    });
}

void ThreadTableViewController::setupSearchArrayController()
{
    m_searchArrayController =
        makeThreadController(TarnwickService::searchPredicateForRawString(m_searchQuery));
    const int page = int(m_maxNumberOfMessagesShown + 20);
    fetchLater(m_searchArrayController.get(), [page](Results &results) {
        FetchRequest request = results.request();
        request.fetchLimit = page;
        results.setRequest(request);
    });
}

void ThreadTableViewController::setupTodayArrayController()
{
    m_todaysRemindersArrayController =
        makeThreadController(DataStoreService::predicateForTodaysReminders());
    fetchLater(m_todaysRemindersArrayController.get(), {});
}

void ThreadTableViewController::setupPastDueArrayController()
{
    m_pastDueArrayController = makeThreadController(DataStoreService::predicateForPastDue());
    fetchLater(m_pastDueArrayController.get(), {});
}

void ThreadTableViewController::setupUpcomingArrayController()
{
    m_upcomingArrayController = makeThreadController(DataStoreService::predicateForUpcoming());
    fetchLater(m_upcomingArrayController.get(), {});
}

void ThreadTableViewController::setupDraftsArrayController()
{
    FetchRequest request(Draft::entityName(),
                         Predicate::compare(QStringLiteral("outbox"), Predicate::Op::Equal, 0),
                         {SortDescriptor{QStringLiteral("timestamp"), false}});
    m_draftsArrayController = std::make_unique<Results>(m_context, request);
    Results *raw = m_draftsArrayController.get();
    m_draftsArrayController->setChangeHandler(
        [this, raw](const Results::Changes &changes) { resultsChanged(raw, changes); });
    m_draftsArrayController->performFetch();
    // A first fetch reports no change; the drafts list is built from it at once.
    if (m_filterCategory == CategoryDrafts)
        generateData();
}

void ThreadTableViewController::resultsChanged(const Results *results,
                                               const Results::Changes &changes)
{
    if (results == m_draftsArrayController.get()) {
        if (m_filterCategory != CategoryDrafts)
            tableViewBoundsChangeNotificationHandler();
        else
            generateData();
        return;
    }
    if (changes.removed.isEmpty() && changes.inserted.isEmpty() && changes.moved.isEmpty()) {
        previewMarkersChanged();
        return;
    }
    generateData();
    // One report can carry a new thread and another thread's first body (both saved or
    // applied together); the rebuild keeps the rows it already had, so their cells need the
    // same check an update alone gets, or a preview stays empty until the next scroll.
    if (!changes.updated.isEmpty())
        previewMarkersChanged();
}

void ThreadTableViewController::previewMarkersChanged()
{
    const auto [first, last] = visibleRows();
    QList<int> reload;
    QList<int> remeasure;
    for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
        const ThreadListRow *item = m_model->rowAt(row);
        if (!item || item->kind != ThreadListRow::Kind::Thread)
            continue;
        ThreadCellView *cell = threadCellAtRow(row, false);
        Thread *thread = threadAtRow(row);
        if (!cell || !thread)
            continue;
        const bool stripWanted = !m_disableAttachmentPreview && !cell->unimportant();
        const QList<Attachment *> files =
            stripWanted ? thread->attachmentsNoInline() : QList<Attachment *>();
        if (!cell->fileBrowserView().filesMatchFiles(files)) {
            reload << row;
            remeasure << row;
        } else if (m_store->threadIsImportant(thread) && m_tableView->rowHeight(row) < 90) {
            reload << row;
            remeasure << row;
        } else if (cell->previewText().isEmpty()) {
            reload << row;
        }
    }
    if (reload.isEmpty())
        return;
    // Gathered: a save touches many threads at once.
    QTimer::singleShot(10, this, [this, reload, remeasure] {
        reloadRows(reload);
        for (int row : remeasure) {
            if (row < m_model->rowCount())
                m_tableView->setRowHeight(row, heightOfRow(row));
        }
        tableViewBoundsChangeNotificationHandler();
    });
}

// ---- Preferences -------------------------------------------------------------------------

void ThreadTableViewController::defaultsChanged()
{
    bool regenerate = false;
    const bool disable = boolDefault(QStringLiteral("disableAttachmentPreview"));
    if (disable != m_disableAttachmentPreview) {
        m_disableAttachmentPreview = disable;
        regenerate = true;
    }
    bool switched = false;
    for (const QString &key : kPreviewSwitches)
        switched = switched || boolDefault(key) != m_previewSwitches.value(key);
    if (switched) {
        for (const QString &key : kPreviewSwitches)
            m_previewSwitches[key] = boolDefault(key);
        m_showUnreadIndicator = m_previewSwitches.value(QStringLiteral("showUnreadIndicator"));
        regenerate = true;
    }
    if (regenerate)
        regenerateData();
}

void ThreadTableViewController::regenerateData()
{
    QTimer::singleShot(500, this, [this] {
        // The selection comes back after the rebuild with the selection work. The rows are
        // built once the new reminders query has fetched, so they do not flicker out and in.
        m_threadCells.clear();
        m_headerCells.clear();
        m_remeasureAtNextBuild = true;
        setupTodayArrayController();
    });
}

// ---- Bars --------------------------------------------------------------------------------

void ThreadTableViewController::didPressRefresh()
{
    refresh();
}

void ThreadTableViewController::didPressCollapseMessages()
{
    const QString key = QStringLiteral("noPreviewsForJunk");
    m_defaults->setValue(key, !m_defaults->boolValue(key));
    m_defaults->synchronize();
}

void ThreadTableViewController::didPressOpenCloseThreadView()
{
    m_reader->toggleOpenClosed();
}

void ThreadTableViewController::addBottomBar()
{
    m_bottomBar = new ThreadListBottomBarViewController(m_pane);
    m_bottomBar->setDelegate(this);
    m_pane->layout()->addWidget(m_bottomBar);
    setupBottomBarTopBorder();
}

void ThreadTableViewController::addIncompleteCompleteBar()
{
    m_topBar = new ThreadListTopBarViewController(m_topBarWrapperView);
    m_topBar->setDelegate(this);
    m_topBarWrapperView->layout()->addWidget(m_topBar);
    if (m_bottomBar)
        m_bottomBar->showTopBorder(false);
}

void ThreadTableViewController::setupBottomBarTopBorder()
{
    if (!m_bottomBar || (m_topBar && m_topBar->isVisible()))
        return;
    // The bar sits under the table here: the border shows while the rows reach down to it.
    const int rows = m_tableView->verticalHeader()->length();
    m_bottomBar->showTopBorder(rows >= m_tableView->viewport()->height() - 25);
}

} // namespace tarnwick
