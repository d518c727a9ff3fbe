/*
 * Fills and runs the sidebar tree: fixed places, mail accounts with their folders, and review
 * lists, grouped in one outline model. attach() builds the widgets and has to come before load(),
 * which gives up without a model and otherwise fetches accounts and lists and watches the store.
 * Later store changes rebuild rows, while a click goes from the outline's selection model to
 * selectionChanged(), which sets the thread list's filter, swaps the Nexil or Vantry pane in or
 * out and records the choice for the delegate. Drops, list deletion and spinners work on the same
 * rows; a spinner finds its row through m_rowsByKey, which is updated as rows are inserted, opened
 * and closed.
 */
#include "app/TWSourceListViewController.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SegmentedControl.h"
#include "app/SidebarOutlineModel.h"
#include "app/SourceListOutlineView.h"
#include "app/TWPopoverView.h"
#include "app/TWTableCellView.h"
#include "app/ThreadDragData.h"
#include "facade/AccountFacade.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/FetchedResultsController.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/ReviewList.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "widgets/HexColor.h"
#include "widgets/TWProgressIndicator.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace tarnwick {

namespace {

// A folder or list selection uses one of these two numbers plus a record id, see
// setSelectedCategory(). The fixed places use the numbers in the tables below, and validateDrop()
// and updateTabBarForCategory() repeat some of those as plain literals, so a renumbering has to
// touch them too.
constexpr int kCategoryFolder = 10;
constexpr int kCategoryList = 19;
constexpr int kCategoryNexil = 21;
constexpr int kCategoryVantry = 22;
constexpr int kCategoryInbox = 1;
// Width and height of a row's spinner; updateSpinners() also uses it to keep the spinner against
// the right edge of the viewport.
constexpr int kSpinnerSide = 16;

// One fixed sidebar row. The title is read as Latin-1, so it has to stay within that set, and the
// colour is hex digits without a leading '#'.
struct Place {
    const char *title;
    char16_t glyph;
    int category;
    const char *colour;
};

// In the order the Incomplete and Complete groups show them.
constexpr std::array<Place, 7> kIncomplete{{
    {"Nexil", 0xF0E4, kCategoryNexil, "3072b0"},
    {"Inbox", 0xF01C, 1, "333333"},
    {"Today", 0xF0A2, 6, "b03430"},
    {"Set Aside", 0xF090, 2, "3072b0"},
    {"Upcoming", 0xF133, 17, "1e801a"},
    {"Drafts", 0xF040, 18, "333333"},
    {"Vantry", 0xF1EA, kCategoryVantry, "333333"},
}};
constexpr std::array<Place, 3> kComplete{{
    {"Archive", 0xF00C, 3, "333333"},
    {"Sent", 0xF003, 4, "333333"},
    {"Trash", 0xF014, 5, "333333"},
}};

// A folder with a subtree gets the first glyph, a leaf folder the second. The third is the label
// of the button in the band above the outline.
constexpr char16_t kFolderNodeGlyph = 0xF07B;
constexpr char16_t kFolderGlyph = 0xF114;
constexpr char16_t kOpenCloseGlyph = 0xF191;

// The row gets no record id: a fixed place is known by its category number alone, which is also
// its key in m_itemsForLookup.
std::unique_ptr<SidebarItem> placeItem(const Place &place)
{
    auto item = std::make_unique<SidebarItem>();
    item->kind = SidebarItem::Kind::Category;
    item->title = QString::fromLatin1(place.title);
    item->category = place.category;
    item->colour = HexColor::colorWithHexColorString(QString::fromLatin1(place.colour));
    // The Trash is the one place drawn as a picture, named by its title.
    if (item->title == QLatin1String("Trash"))
        item->picture = item->title.toLower();
    else
        item->glyph = QString(QChar(place.glyph));
    return item;
}

// Section -1 is the text after the last slash: "Work/Clients" gives "Clients", and "INBOX", having
// no slash, comes back whole.
QString lastComponent(const QString &genericPath)
{
    return genericPath.isEmpty() ? QString() : genericPath.section(QLatin1Char('/'), -1);
}

// Turns the folder tree into sidebar rows, depth first, keeping the order it is given. Nested rows
// get their parent pointer here; the top rows do not, so the caller has to see to those. An entry
// that is not a node must carry a folder, since its path is read without a test.
std::vector<std::unique_ptr<SidebarItem>>
convertOutline(const std::vector<FolderTree::Item<Folder *>> &outline, const AccountValues &account)
{
    const QString &address = account.emailAddress;
    const QColor colour = HexColor::colorWithHexColorString(QStringLiteral("333333"));
    std::vector<std::unique_ptr<SidebarItem>> items;
    items.reserve(outline.size());
    for (const auto &entry : outline) {
        auto item = std::make_unique<SidebarItem>();
        item->address = address;
        item->colour = colour;
        // A folder the server lists as a mere node of its tree (\Noselect) holds no mail:
        // such a row is neither selected nor dropped on, like a path without a folder.
        if (entry.folder && !entry.folder->noSelect()) {
            item->record = entry.folder->objectID();
            item->path = entry.folder->path();
        }
        // An entry with children stays a node even when it is a real folder too. It then keeps
        // both record and path from above, so it can be selected and dropped on as well as opened.
        if (entry.isNode) {
            item->kind = SidebarItem::Kind::FolderNode;
            item->title = entry.name;
            item->glyph = QString(QChar(kFolderNodeGlyph));
            // Taking item.get() before the row is moved into the vector is fine: moving a
            // unique_ptr leaves the row itself at the same address, so the children's parent
            // pointers hold.
            item->children = convertOutline(entry.children, account);
            for (auto &child : item->children)
                child->parent = item.get();
        } else {
            item->kind = SidebarItem::Kind::Folder;
            // The raw server path may use another delimiter or a prefix, so it is standardized
            // with the account's values before its last part is taken. item->path keeps the raw
            // form, which lookups compare with.
            item->title = lastComponent(
                EmailUtilities::standardizedFolderPath(entry.folder->path(), account));
            item->glyph = QString(QChar(kFolderGlyph));
        }
        items.push_back(std::move(item));
    }
    return items;
}

// An index of -1 stands for an entity the model does not have; it matches no id, so
// contextChanged() needs no special case for it.
bool isEntity(platform::ObjectID id, int entityIndex)
{
    return entityIndex >= 0 && id.entityIndex() == entityIndex;
}

} // namespace

// The timer gathers bursts of folder changes. Each start() begins the wait again, so the account
// rows are rebuilt once, kFolderDebounceMs after the last change of a burst.
TWSourceListViewController::TWSourceListViewController()
{
    m_accountUpdateTimer.setSingleShot(true);
    m_accountUpdateTimer.setInterval(kFolderDebounceMs);
    connect(&m_accountUpdateTimer, &QTimer::timeout, this,
            [this] { generateAccountData(AccountChange::Folders); });
}

TWSourceListViewController::~TWSourceListViewController()
{
    m_changes.reset();
    // The panes' views belong to the main window while shown: take them out first.
    m_nexil.reset();
    m_vantry.reset();
    delete m_popover;
}

// Builds the widgets inside the window's sidebar pane and wires their signals. The hub is kept by
// pointer, so it has to outlive this controller's use of it. No rows are filled in here; that is
// left to load().
void TWSourceListViewController::attach(AppDelegate &hub)
{
    m_hub = &hub;
    QWidget *frame = hub.window().sidebarPane();
    m_view = new QWidget(frame);
    m_view->setObjectName(QStringLiteral("SourceListView"));
    // The pane may already have a layout, and a widget can hold just one, so a new one is made
    // only when there is none.
    if (!frame->layout()) {
        auto *layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    frame->layout()->addWidget(m_view);

    m_model = new SidebarOutlineModel(this);
    m_outline = new SourceListOutlineView(*this, m_view);
    m_cells = new TWTableCellView(m_outline);
    m_outline->setItemDelegate(m_cells);
    // The model has to be set before the next connection: setModel() is what gives the view its
    // selection model, and a later setModel() would replace it and leave this connection on the
    // old one.
    m_outline->setModel(m_model);
    connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                // Rows under a collapsed parent are not shown yet: they register when it opens.
                SidebarItem *owner = m_model->itemAt(parent);
                if (owner && m_outline->isExpanded(parent)) {
                    for (int row = first; row <= last; ++row)
                        registerKeys(owner->children[std::size_t(row)].get());
                }
                // Put off to the event loop so that the tree has dealt with the new rows before
                // their rectangles are asked for.
                QTimer::singleShot(0, this, [this] { updateSpinners(); });
            });
    // Removal makes the persistent indexes of the removed rows invalid, and updateSpinners() hides
    // a spinner whose row has gone.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this] { QTimer::singleShot(0, this, [this] { updateSpinners(); }); });
    // A refresh key belongs to the row shown last for it, as an account row and its Inbox
    // folder's row share one: the folder's while the account is open, else the account's.
    connect(m_outline, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (SidebarItem *item = m_model->itemAt(index)) {
            for (const auto &child : item->children)
                registerKeys(child.get());
        }
        updateSpinners();
    });
    // Once closed, a row takes its key back from the child that held it, so a running spinner
    // moves from the Inbox folder to its account instead of vanishing with the child.
    connect(m_outline, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (SidebarItem *item = m_model->itemAt(index)) {
            const QString key = item->refreshKey();
            if (!key.isEmpty())
                m_rowsByKey.insert(key, QPersistentModelIndex(index));
        }
        updateSpinners();
    });
    // The group number serves as the top-level row number here, so the order of the enum has to
    // match the order of the model's rows.
    for (int group = 0; group < SidebarOutlineModel::GroupCount; ++group)
        m_outline->setFirstColumnSpanned(group, {}, true);

    m_openClose = new QToolButton(m_view);
    m_openClose->setObjectName(QStringLiteral("OpenCloseButton"));
    m_openClose->setAutoRaise(true);
    const QFont icon = TWTableCellView::iconFont(20);
    // The lambda runs at once and supplies the fallback: the application's default font at 10
    // points, used when the icon font did not resolve to FontAwesome.
    m_openClose->setFont(icon.family() == QLatin1String("FontAwesome") ? icon : [] {
        QFont system;
        system.setPointSize(10);
        return system;
    }());
    m_openClose->setText(QString(QChar(kOpenCloseGlyph)));
    QPalette palette = m_openClose->palette();
    palette.setColor(QPalette::ButtonText,
                     HexColor::colorWithHexColorString(QStringLiteral("333333")));
    m_openClose->setPalette(palette);
    m_openClose->setToolTip(tr("Compact sidebar"));
    connect(m_openClose, &QToolButton::clicked, this, [this] {
        if (m_hub)
            m_hub->openSources(true);
    });
    // Three widgets are watched, each for its own reason: the sidebar view for the band, the
    // viewport for spinner positions, and the central widget for the size of an open pane.
    m_view->installEventFilter(this);
    m_outline->viewport()->installEventFilter(this);
    m_hub->window().centralWidget()->installEventFilter(this);
    layoutBand();
}

// Splits the view into the top band and the outline below it. The height is held at zero or more,
// so a view shorter than the band does not produce a negative size.
void TWSourceListViewController::layoutBand()
{
    if (!m_view)
        return;
    const int width = m_view->width();
    const int height = m_view->height();
    m_outline->setGeometry(0, kBandHeight, width, std::max(0, height - kBandHeight));
    // 70 points below the top edge of the view in the flipped sense: the button's top sits
    // 48 points down, inside the band.
    m_openClose->setGeometry(10, kBandHeight - 70 + 43, 22, 22);
}

// Watches without consuming: the base class returns false, so each watched widget still handles
// its own resize.
bool TWSourceListViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_view)
            layoutBand();
        else if (m_outline && watched == m_outline->viewport())
            updateSpinners();
        else if (m_hub && watched == m_hub->window().centralWidget()) {
            for (ExtraPane *pane : {m_nexil.get(), m_vantry.get()}) {
                // A pane whose view has been detached has another parent and is left alone. An
                // attached one keeps its left edge and stretches: at x 58 in a content area of
                // 1200 it becomes 1142 wide.
                if (pane && pane->view() && pane->view()->parentWidget() == watched) {
                    const int x = pane->view()->x();
                    pane->view()->setGeometry(x, 0, m_hub->window().centralWidget()->width() - x,
                                              m_hub->window().centralWidget()->height());
                }
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- Building the outline

void TWSourceListViewController::load(TarnwickService &engine)
{
    // The engine and context are stored even when the method stops below for want of a model, and
    // a repeated call does not build a second set of rows: the places are guarded by
    // m_itemsForLookup, accounts and lists by their controllers.
    m_engine = &engine;
    m_context = engine.managedObjectContext();
    if (!m_context || !m_model)
        return;
    m_rowsByKey.clear();
    generateCategoryData();
    if (m_accounts || m_lists)
        return;
    loadAccounts();
    loadLists();
}

// Adds the fixed places once. m_itemsForLookup doubles as the sign that this has been done.
void TWSourceListViewController::generateCategoryData()
{
    if (!m_itemsForLookup.empty())
        return;
    std::vector<std::unique_ptr<SidebarItem>> incomplete;
    for (const Place &place : kIncomplete)
        incomplete.push_back(placeItem(place));
    std::vector<std::unique_ptr<SidebarItem>> complete;
    for (const Place &place : kComplete)
        complete.push_back(placeItem(place));
    // The lookup keeps plain pointers and has to be filled before the vectors are moved into the
    // model, as they hold no rows afterwards. The model owns the rows, so a place must not be
    // removed from it while its entry stays here.
    for (const auto &item : incomplete)
        m_itemsForLookup[item->category] = item.get();
    for (const auto &item : complete)
        m_itemsForLookup[item->category] = item.get();
    m_model->insertItems(m_model->group(SidebarOutlineModel::Incomplete), 0, std::move(incomplete));
    m_model->insertItems(m_model->group(SidebarOutlineModel::Complete), 0, std::move(complete));

    // Opening the groups and selecting the Inbox waits 100 ms, and m_started limits it to one run.
    QTimer::singleShot(100, this, [this] {
        if (m_started)
            return;
        expand(m_model->group(SidebarOutlineModel::Complete));
        expand(m_model->group(SidebarOutlineModel::Incomplete));
        openCategory(kCategoryInbox);
        m_started = true;
    });
}

// Two sources feed the account rows. The fetch controller reports changes to the set of accounts,
// which add or remove rows; the context observer catches renames and folder changes, which the
// Arranged pass does not apply to rows already present.
void TWSourceListViewController::loadAccounts()
{
    m_accounts = std::make_unique<platform::FetchedResultsController>(
        m_context, platform::FetchRequest(Account::entityName(), {},
                                          {platform::SortDescriptor{"accountName", false}}));
    m_accounts->setChangeHandler([this](const platform::FetchedResultsController::Changes &) {
        generateAccountData(AccountChange::Arranged);
        expandParents(Reporter::Accounts);
    });
    // The handler covers later changes; the first set of rows comes from the direct calls below,
    // which need the fetch to have filled the controller.
    m_accounts->performFetch();
    m_changes = m_context->addChangesObserver(
        [this](const platform::ContextChanges &changes) { contextChanged(changes); });
    generateAccountData(AccountChange::Arranged);
    expandParents(Reporter::Accounts);
}

// Lists need no context observer, because generateListData() rebuilds the whole group on each
// report, names included.
void TWSourceListViewController::loadLists()
{
    m_lists = std::make_unique<platform::FetchedResultsController>(
        m_context, platform::FetchRequest(ReviewList::entityName(),
                                          DataStoreService::predicateForVisibleLists(),
                                          {platform::SortDescriptor{"listPath", false}}));
    m_lists->setChangeHandler([this](const platform::FetchedResultsController::Changes &) {
        generateListData();
        expandParents(Reporter::Lists);
    });
    m_lists->performFetch();
    generateListData();
    expandParents(Reporter::Lists);
}

// Sorts a batch of store changes into renamed accounts, handled at once, and changed folders,
// handled after the timer. A folder update counts only when its path or account changed, so other
// folder updates do not rebuild the tree.
void TWSourceListViewController::contextChanged(const platform::ContextChanges &changes)
{
    const auto &model = m_context->coordinator()->model();
    const auto *folderEntity = model.entityNamed(Folder::entityName());
    const auto *accountEntity = model.entityNamed(Account::entityName());
    const int folderIndex = folderEntity ? folderEntity->index() : -1;
    const int accountIndex = accountEntity ? accountEntity->index() : -1;
    bool folders = false;
    bool names = false;
    for (const auto &id : changes.inserted)
        folders = folders || isEntity(id, folderIndex);
    for (const auto &id : changes.deleted)
        folders = folders || isEntity(id, folderIndex);
    for (auto it = changes.updated.begin(); it != changes.updated.end(); ++it) {
        if (isEntity(it.key(), folderIndex))
            folders = folders || it.value().contains(QStringLiteral("path")) ||
                      it.value().contains(QStringLiteral("account"));
        else if (isEntity(it.key(), accountIndex)) {
            folders = folders || it.value().contains(QStringLiteral("folders"));
            names = names || it.value().contains(QStringLiteral("accountName"));
        }
    }
    if (names)
        generateAccountData(AccountChange::Name);
    // Starting a running timer restarts it: with three batches 50 ms apart, only the last one's
    // wait runs out, provided the wait is longer than 50 ms.
    if (folders)
        m_accountUpdateTimer.start();
}

// Builds an account's folder rows from the current records. The top rows come back without a
// parent pointer, which generateAccountData() sets when it puts them into a new account row.
std::vector<std::unique_ptr<SidebarItem>>
TWSourceListViewController::folderItems(Account &account) const
{
    // The account's values read once, not once per folder.
    AccountValues values;
    values.prefix = account.namespacePrefix();
    values.delimiter = account.namespaceDelimiter();
    values.emailAddress = account.address();
    const QList<Folder *> folders = account.folders();
    const std::vector<Folder *> records(folders.begin(), folders.end());
    return convertOutline(FolderTree::outline(records, values), values);
}

// Brings the account rows in line with the fetched accounts, matching by record id so that
// existing rows survive. A missing account is added whatever the change; on existing rows, Name
// updates the title, Folders replaces the children, and Arranged alters nothing. New accounts go
// to the end, so the order is the fetch order at first load and the order of arrival later.
void TWSourceListViewController::generateAccountData(AccountChange change)
{
    if (!m_accounts)
        return;
    SidebarItem *group = m_model->group(SidebarOutlineModel::Accounts);
    const auto nodeFor = [group](platform::ObjectID id) -> SidebarItem * {
        for (const auto &node : group->children) {
            if (node->record == id)
                return node.get();
        }
        return nullptr;
    };
    QList<platform::ObjectID> arranged;
    for (platform::ManagedObject *object : m_accounts->objects()) {
        auto *account = dynamic_cast<Account *>(object);
        if (!account)
            continue;
        SidebarItem *node = nodeFor(account->objectID());
        // A deleted account can still be among the fetched objects. It loses its row here and is
        // kept out of arranged, so it is not counted either.
        if (account->isDeleted() || !account->context()) {
            m_model->removeItem(node);
            continue;
        }
        arranged.append(account->objectID());
        const QString name = account->accountName();
        if (!node) {
            auto item = std::make_unique<SidebarItem>();
            item->kind = SidebarItem::Kind::Account;
            item->record = account->objectID();
            item->title = name;
            item->picture = QStringLiteral("user");
            item->address = account->address();
            item->inboxPath = account->inboxFolderPath();
            // The folders are attached before the account is inserted, so the whole subtree
            // arrives as one row. Its folders register their refresh keys later, when the account
            // is opened.
            item->children = folderItems(*account);
            for (auto &child : item->children)
                child->parent = item.get();
            std::vector<std::unique_ptr<SidebarItem>> one;
            one.push_back(std::move(item));
            m_model->insertItems(group, int(group->children.size()), std::move(one));
            continue;
        }
        // A null name leaves the old title standing; an empty name that is not null is applied.
        if (change == AccountChange::Name && !name.isNull())
            m_model->setTitle(node, name);
        else if (change == AccountChange::Folders) {
            node->inboxPath = account->inboxFolderPath();
            m_model->replaceChildren(node, folderItems(*account));
        }
    }
    // Walks backwards, so removing a row does not shift those still to be visited. With three
    // rows, i takes 2, 1, 0; testing before the decrement keeps the unsigned counter from running
    // below zero.
    for (std::size_t i = group->children.size(); i-- > 0;) {
        if (!arranged.contains(group->children[i]->record))
            m_model->removeItem(group->children[i].get());
    }
    // expandParents() reads this count, so it has to be current before that call.
    m_numberOfAccounts = arranged.size();
}

// Rebuilds the Lists group from the visible lists, sorted by name without regard to case.
void TWSourceListViewController::generateListData()
{
    if (!m_lists)
        return;
    // Holds the lowered title beside its row, so it is computed once per list and not at each
    // comparison.
    struct Row {
        QString key;
        std::unique_ptr<SidebarItem> item;
    };
    std::vector<Row> rows;
    for (platform::ManagedObject *object : m_lists->objects()) {
        auto *list = dynamic_cast<ReviewList *>(object);
        if (!list)
            continue;
        auto item = std::make_unique<SidebarItem>();
        item->kind = SidebarItem::Kind::List;
        item->record = list->objectID();
        item->title = list->name();
        item->picture = QStringLiteral("list");
        item->path = list->listPath();
        item->completedPath = list->completedFolderPath();
        // Braced initialisers are evaluated from left to right, so the title is read before the
        // row is moved away. Swapping the two members would read through an empty pointer.
        rows.push_back({item->title.toLower(), std::move(item)});
    }
    // Lowered keys put "alpha" before "Beta", where a plain comparison would put the capital
    // first. Being stable, the sort keeps the fetch order for names that differ only in case.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row &a, const Row &b) { return a.key < b.key; });
    std::vector<std::unique_ptr<SidebarItem>> items;
    for (Row &row : rows)
        items.push_back(std::move(row.item));
    m_numberOfLists = qint64(items.size());
    // Rebuilt on every change, to empty as well: a rename re-sorts, and one list deleted while
    // another is created shows the new set.
    m_model->replaceChildren(m_model->group(SidebarOutlineModel::Lists), std::move(items));
}

// Opens the Lists and Accounts groups the first time each has something to show, then goes to the
// Inbox. Several reports may queue several timers before the first fires; the started flags turn
// the later ones into no-ops.
void TWSourceListViewController::expandParents(Reporter reporter)
{
    if (!m_listsStarted && reporter == Reporter::Lists) {
        // With no visible list the store is asked for all its lists. If it has three, none is
        // false and the group waits for a later report; if it has none at all, there is nothing to
        // wait for and the empty group opens.
        bool none = true;
        if (m_numberOfLists <= 0 && m_engine && m_engine->dataStoreService()) {
            const auto lists = m_engine->dataStoreService()->allListsInMoc({});
            none = !lists || lists->isEmpty();
        }
        if (m_numberOfLists > 0 || none) {
            QTimer::singleShot(100, this, [this] {
                if (m_listsStarted)
                    return;
                expand(m_model->group(SidebarOutlineModel::Lists));
                m_listsStarted = true;
                openCategory(kCategoryInbox);
            });
        }
    }
    if (!m_accountsStarted && reporter == Reporter::Accounts) {
        // Accounts are configured but have no rows yet, so a later report has to open the group.
        // With none configured, the empty group opens.
        if (m_numberOfAccounts <= 0 && m_engine &&
            !AccountFacade(*m_engine).imapAccountAddresses().isEmpty())
            return;
        QTimer::singleShot(1000, this, [this] {
            if (m_accountsStarted)
                return;
            expand(m_model->group(SidebarOutlineModel::Accounts));
            m_accountsStarted = true;
            openCategory(kCategoryInbox);
        });
    }
}

// Registers a row and then, where it is open, its children. The order matters: insert() replaces
// an earlier entry, so an open account's Inbox folder takes the shared key from the account row.
void TWSourceListViewController::registerKeys(SidebarItem *item)
{
    if (!item)
        return;
    const QString key = item->refreshKey();
    const QModelIndex index = m_model->indexOf(item);
    if (!key.isEmpty())
        m_rowsByKey.insert(key, QPersistentModelIndex(index));
    if (m_outline->isExpanded(index)) {
        for (const auto &child : item->children)
            registerKeys(child.get());
    }
}

void TWSourceListViewController::expand(SidebarItem *item)
{
    if (m_outline && item)
        m_outline->expand(m_model->indexOf(item));
}

// Gives null for a number that is not a fixed place, such as those used for folders and lists.
SidebarItem *TWSourceListViewController::itemForCategory(int category) const
{
    const auto found = m_itemsForLookup.find(category);
    return found == m_itemsForLookup.end() ? nullptr : found->second;
}

// ---- Selection

void TWSourceListViewController::outlineViewSelectionDidChange()
{
    // One selected row is handled as a sidebar choice. With no row selected the tab bar decides,
    // which is why deselect() resets the tab bar before it clears the outline.
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    if (rows.size() == 1) {
        selectionChanged(m_model->itemAt(rows.first()));
        return;
    }
    if (m_hub)
        segmentSelectionChanged(m_hub->window().segmentedControl()->selectedSegment());
}

// Carries out a sidebar choice: takes down an open pane, brings the message views back, sets the
// thread list's filter, records the selection, then makes the outline and tab bar agree. It is
// reached through the outline's signal or directly, as from selectList(). While m_selecting is set
// it returns at once, which stops the call that its own change to the outline sets off.
void TWSourceListViewController::selectionChanged(SidebarItem *item)
{
    if (!item || !m_hub || m_selecting)
        return;
    const bool hadNexil = m_nexil != nullptr;
    if (m_nexil && m_nexil->view())
        m_nexil->view()->setParent(nullptr);
    if (m_vantry && m_vantry->view())
        m_vantry->view()->setParent(nullptr);
    // The message views are shown first in each case; the Nexil and Vantry branches hide them
    // again.
    hideMessagesViews(false);

    ThreadListPane &threadList = *m_hub->panes().threadList;
    // Only an ordinary place changes this. For folders, lists, accounts and the two panes it stays
    // -1, which leaves the tab bar with no segment chosen.
    int tab = -1;
    switch (item->kind) {
    case SidebarItem::Kind::Folder:
    case SidebarItem::Kind::FolderNode:
        // A node without a folder leaves the filter and the recorded selection as they were, but
        // by leaving the switch and not the method it still clears the tab bar.
        if (item->record.isNull())
            break;
        threadList.setNewFilterCategory(0, item->path, {}, item->address, {});
        setSelectedCategory(kCategoryFolder, item->record, {});
        break;
    // An account row stands for its Inbox, so it is recorded as a folder selection. If the account
    // or its Inbox folder cannot be found, the method ends here and neither outline nor tab bar is
    // touched.
    case SidebarItem::Kind::Account: {
        auto *account = dynamic_cast<Account *>(m_context->existingObject(item->record));
        Folder *inbox = account ? DataStoreService::folderForPath(account->inboxFolderPath(),
                                                                  account, false, m_context)
                                : nullptr;
        if (!inbox)
            return;
        threadList.setNewFilterCategory(0, account->inboxFolderPath(), {}, account->address(), {});
        setSelectedCategory(kCategoryFolder, inbox->objectID(), {});
        break;
    }
    case SidebarItem::Kind::List:
        threadList.setNewFilterCategory(0, item->path, {}, {}, item->completedPath);
        setSelectedCategory(kCategoryList, {}, item->record);
        break;
    case SidebarItem::Kind::Category:
        if (item->category == kCategoryNexil) {
            // Behind the pane the list shows the Inbox.
            if (m_hub->defaults().boolValue(QStringLiteral("closeSources3")))
                m_hub->openSources(true);
            threadList.setNewFilterCategory(kCategoryInbox);
            hideMessagesViews(true);
            showExtraPane(m_nexil, m_nexilFactory);
            setSelectedCategory(kCategoryNexil, {}, {});
        } else if (item->category == kCategoryVantry) {
            // Unlike Nexil, this pane leaves the thread list's filter as it was.
            if (m_hub->defaults().boolValue(QStringLiteral("closeSources3")))
                m_hub->openSources(true);
            hideMessagesViews(true);
            showExtraPane(m_vantry, m_vantryFactory);
            setSelectedCategory(kCategoryVantry, {}, {});
        } else {
            const int category = item->category;
            // The filter changes 10 ms later, after the selection has been recorded and the
            // delegate told. Nexil leaves the list on the Inbox, so going from there to the Inbox
            // (1 and 1) skips the reload, while going to Sent (4 against 1) sets the filter.
            QTimer::singleShot(10, this, [this, category, hadNexil] {
                ThreadListPane &list = *m_hub->panes().threadList;
                if (!(hadNexil && list.filterCategory() == category))
                    list.setNewFilterCategory(category);
            });
            setSelectedCategory(category, {}, {});
            if (hadNexil)
                m_hub->panes().reader->openAfterNexil();
            tab = category;
        }
        break;
    case SidebarItem::Kind::Group:
        return;
    }

    const QModelIndex index = m_model->indexOf(item);
    const QModelIndexList selected = m_outline->selectionModel()->selectedRows();
    if (!(selected.size() == 1 && selected.first() == index)) {
        // A direct call: the outline follows without handling the same item twice.
        m_selecting = true;
        m_outline->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_selecting = false;
    }
    updateTabBarForCategory(tab);
}

// Makes a new pane on each call, and the assignment destroys the one held before. The pane has to
// supply a view, which is used untested. Its left edge overlaps the compact list by 2: with a list
// 60 wide in a content area of 1200, x is 58 and the width 1142.
void TWSourceListViewController::showExtraPane(std::unique_ptr<ExtraPane> &pane,
                                               const PaneFactory &factory)
{
    pane = factory ? factory() : std::make_unique<ExtraPane>();
    QWidget *content = m_hub->window().centralWidget();
    const int x = m_hub->window().compactSourceList()->width() - 2;
    pane->view()->setParent(content);
    pane->view()->setGeometry(x, 0, content->width() - x, content->height());
    // Qt hides a widget when its parent changes, so it has to be shown again, then raised above
    // the siblings it covers.
    pane->view()->show();
    pane->view()->raise();
}

// Keeps an id only for the category it belongs to, so a folder id cannot linger once a list or
// place is chosen. The delegate is told last, when the three fields agree, and on each call, even
// if nothing changed.
void TWSourceListViewController::setSelectedCategory(int category, platform::ObjectID folder,
                                                     platform::ObjectID list)
{
    m_selectedCategory = category;
    m_selectedFolder = category == kCategoryFolder ? folder : platform::ObjectID();
    m_selectedList = category == kCategoryList ? list : platform::ObjectID();
    if (delegate())
        delegate()->selectionDidChange();
}

void TWSourceListViewController::openCategory(int category)
{
    openItem(itemForCategory(category));
}

// Goes through the selection model, so selectionChanged() runs by way of the signal. A row that is
// already the sole selection is not handled again; the thread list just gets the focus.
void TWSourceListViewController::openItem(SidebarItem *item)
{
    const QModelIndex index = m_model ? m_model->indexOf(item) : QModelIndex();
    if (index.isValid() && m_outline) {
        const QModelIndexList selected = m_outline->selectionModel()->selectedRows();
        if (!(selected.size() == 1 && selected.first() == index))
            m_outline->selectionModel()->setCurrentIndex(index,
                                                         QItemSelectionModel::ClearAndSelect);
    }
    if (m_hub)
        m_hub->panes().threadList->focusTable();
}

// Hides or shows the direct child widgets in the splitter's second side, not that side itself, so
// it keeps its place in the layout. Child windows and splitter handles are passed over.
void TWSourceListViewController::hideMessagesViews(bool hidden)
{
    if (!m_hub)
        return;
    QSplitter *split = m_hub->window().sourceListSplitView();
    if (split->count() < 2)
        return;
    for (QObject *child : split->widget(1)->children()) {
        if (auto *widget = qobject_cast<QWidget *>(child);
            widget && !widget->isWindow() && !widget->inherits("QSplitterHandle"))
            widget->setHidden(hidden);
    }
    // Whoever measures the panes next (the reader's width after Nexil) sees them laid out.
    if (auto *messages = qobject_cast<ThreadsSplitView *>(split->widget(1)); messages && !hidden)
        messages->restorePaneWidths();
}

// The position in the array is the segment number: category 6 gives segment 1, 17 gives 3, and 18,
// which is not there, gives -1.
void TWSourceListViewController::updateTabBarForCategory(int category)
{
    static constexpr std::array<int, 4> kSegments{1, 6, 2, 17};
    const auto found = std::find(kSegments.begin(), kSegments.end(), category);
    if (m_hub)
        m_hub->window().segmentedControl()->setSelectedSegment(
            found == kSegments.end() ? -1 : int(found - kSegments.begin()));
}

// The tab bar goes first: clearing the outline runs outlineViewSelectionDidChange(), which reads
// the chosen segment and should find -1.
void TWSourceListViewController::deselect()
{
    updateTabBarForCategory(-1);
    if (m_outline)
        m_outline->selectionModel()->clearSelection();
    if (delegate())
        delegate()->deselect();
    removeExtraViewControllers();
}

// Detaches the pane views without destroying the panes, which m_nexil and m_vantry still own.
// Changing the parent also hides a view, so it does not turn up as a window of its own.
void TWSourceListViewController::removeExtraViewControllers()
{
    for (ExtraPane *pane : {m_nexil.get(), m_vantry.get()}) {
        if (pane && pane->view())
            pane->view()->setParent(nullptr);
    }
    hideMessagesViews(false);
}

// The account is matched by its row title, and its row is opened before the search. The loop does
// not stop at a match, so accounts that share a name are searched in turn.
void TWSourceListViewController::openFolderPath(const QString &path, const QString &accountName)
{
    SidebarItem *group = m_model ? m_model->group(SidebarOutlineModel::Accounts) : nullptr;
    if (!group)
        return;
    for (const auto &node : group->children) {
        if (node->title != accountName)
            continue;
        expand(node.get());
        if (SidebarItem *found = folderForPath(path, node.get()))
            openItem(found);
    }
}

// Calls selectionChanged() directly, so the filter is set again even when the list's row is
// already selected, which openItem() would skip.
void TWSourceListViewController::selectList(platform::ObjectID list)
{
    SidebarItem *group = m_model ? m_model->group(SidebarOutlineModel::Lists) : nullptr;
    if (!group || list.isNull())
        return;
    for (const auto &item : group->children) {
        if (item->record == list) {
            selectionChanged(item.get());
            return;
        }
    }
}

// Searches depth first, opening each node on the way down and closing it if the path is not below
// it. For "Work/Clients/Acme", Work and Clients stay open around the result, while a node searched
// earlier in vain is closed again.
SidebarItem *TWSourceListViewController::folderForPath(const QString &path, SidebarItem *parent)
{
    for (const auto &child : parent->children) {
        if (child->kind == SidebarItem::Kind::FolderNode) {
            expand(child.get());
            if (child->path == path && !child->record.isNull())
                return child.get();
            if (SidebarItem *found = folderForPath(path, child.get()))
                return found;
            m_outline->collapse(m_model->indexOf(child.get()));
        } else if (child->kind == SidebarItem::Kind::Folder && child->path == path) {
            return child.get();
        }
    }
    return nullptr;
}

// ---- Drops

bool TWSourceListViewController::isOwnDrag(const QMimeData *data, const QObject *source) const
{
    if (!data || !data->hasFormat(ThreadDragData::mimeType()) || !m_hub)
        return false;
    // Another process's drag has no source widget; ours comes from the thread list's pane.
    const auto *widget = qobject_cast<const QWidget *>(source);
    const QWidget *threadList = m_hub->window().threadListPane();
    return widget && (widget == threadList || threadList->isAncestorOf(widget));
}

// A child index other than -1 means a gap between rows, which is refused; only drops onto a row
// count. The places that take threads are Inbox (1), Set Aside (2), Archive (3), Trash (5) and
// Today (6). Groups, accounts and the remaining places do not.
bool TWSourceListViewController::validateDrop(const QModelIndex &target, int childIndex) const
{
    const SidebarItem *item = m_model->itemAt(target);
    if (childIndex != -1 || !item)
        return false;
    switch (item->kind) {
    case SidebarItem::Kind::List:
        return true;
    case SidebarItem::Kind::Folder:
    case SidebarItem::Kind::FolderNode:
        return !item->record.isNull();
    case SidebarItem::Kind::Category:
        return item->category == 1 || item->category == 2 || item->category == 3 ||
               item->category == 5 || item->category == 6;
    default:
        return false;
    }
}

// Rebuilds thread ids from the dragged row numbers and passes them to the thread list with one
// target: a list, a place or a folder. Returns false if no dragged thread still exists; otherwise
// the result is that of sendThreads().
bool TWSourceListViewController::acceptDrop(const QMimeData *data, const QObject *source,
                                            const QModelIndex &target, int childIndex)
{
    if (!isOwnDrag(data, source) || !validateDrop(target, childIndex) || !m_context)
        return false;
    const auto *threadEntity = m_context->coordinator()->model().entityNamed(Thread::entityName());
    if (!threadEntity)
        return false;
    QList<platform::ObjectID> threads;
    for (qint64 row : ThreadDragData::decode(data->data(ThreadDragData::mimeType()))) {
        const platform::ObjectID id(threadEntity->index(), row);
        // A thread deleted since the drag began is skipped.
        if (dynamic_cast<Thread *>(m_context->existingObject(id)))
            threads.append(id);
    }
    if (threads.isEmpty())
        return false;
    // validateDrop() has already ruled out a missing item and the kinds not named here, so the
    // last branch is a folder or node with a record.
    const SidebarItem *item = m_model->itemAt(target);
    ThreadListPane::ThreadTarget to;
    if (item->kind == SidebarItem::Kind::List)
        to.list = item->record;
    else if (item->kind == SidebarItem::Kind::Category)
        to.category = item->category;
    else
        to.folder = item->record;
    return m_hub->panes().threadList->sendThreads(threads, to);
}

// ---- List deletion

bool TWSourceListViewController::deleteSelectedRow()
{
    if (!m_outline)
        return false;
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    return rows.size() == 1 && deleteRowAtIndex(rows.first());
}

// Asks before deleting, and only for list rows. True means that the question is on screen, not
// that the list is gone.
bool TWSourceListViewController::deleteRowAtIndex(const QModelIndex &index)
{
    const SidebarItem *item = m_model ? m_model->itemAt(index) : nullptr;
    if (!item || item->kind != SidebarItem::Kind::List || !m_engine)
        return false;
    // Removes the popover of an earlier request, so two questions do not stand open together.
    delete m_popover;
    m_popover = new TWPopoverView(m_outline);
    m_popover->setEmailService(m_engine);
    m_popover->setPopoverType(TWPopoverView::Confirmation);
    m_popover->setConfirmPrompt(tr("Delete"));
    m_popover->setConfirmDetail(tr("All messages will be moved to completed archive"));
    // The callback takes the id and not the row, because generateListData() may replace the rows
    // while the question is open. The record is looked up again on confirmation, and one that has
    // gone by then is not deleted twice.
    const platform::ObjectID list = item->record;
    m_popover->setConfirmedCallback([this, list](bool) {
        if (auto *record = dynamic_cast<ReviewList *>(m_context->existingObject(list)))
            m_engine->deleteList(record);
        // The selected row may go with its list, so the outline returns to the Inbox and opens
        // both groups again, 100 ms after the deletion was requested.
        QTimer::singleShot(100, this, [this] {
            openCategory(kCategoryInbox);
            expand(m_model->group(SidebarOutlineModel::Lists));
            expand(m_model->group(SidebarOutlineModel::Accounts));
        });
    });
    m_popover->showRelativeToRect(m_outline->visualRect(index), m_outline->viewport(),
                                  TWPopoverView::RightEdge);
    return true;
}

// ---- Spinners

void TWSourceListViewController::willGetNewMessages(const CategoryReport &report)
{
    const QString key =
        EmailUtilities::keyForCategory(report.category, report.folder, report.account);
    if (key.isEmpty() || !m_rowsByKey.value(key).isValid() || !m_outline)
        return;
    // The reference points into the map, so a new spinner is stored under its key directly. A
    // second report for the same key finds it there and reuses it.
    QPointer<TWProgressIndicator> &spinner = m_spinners[key];
    if (!spinner) {
        spinner = new TWProgressIndicator(m_outline->viewport());
        spinner->setControlSize(TWProgressIndicator::ControlSize::Small);
    }
    spinner->startAnimation();
    updateSpinners();
}

// Ends the spinner for the key. Starts are not counted, so one finished report ends it however
// many began. Nexil's figures are refreshed even when no spinner was running.
void TWSourceListViewController::didGetNewMessages(const CategoryReport &report)
{
    const QString key =
        EmailUtilities::keyForCategory(report.category, report.folder, report.account);
    if (QPointer<TWProgressIndicator> spinner = m_spinners.take(key))
        delete spinner.data();
    if (m_nexil)
        m_nexil->refreshStats();
}

void TWSourceListViewController::didCancelOperations()
{
    // as_const keeps the loop from detaching the shared container, which would copy it.
    for (const auto &spinner : std::as_const(m_spinners))
        delete spinner.data();
    m_spinners.clear();
}

TWProgressIndicator *TWSourceListViewController::spinnerForKey(const QString &key) const
{
    return m_spinners.value(key).data();
}

// Places each spinner at the right edge of its row, centred on it: in a viewport 220 wide, a row
// centred at y 50 puts it at 204, 42. visualRect() is empty for a row under a closed parent, so
// that spinner is hidden but kept, and it shows again when the row does.
void TWSourceListViewController::updateSpinners()
{
    if (!m_outline)
        return;
    for (auto it = m_spinners.begin(); it != m_spinners.end(); ++it) {
        if (!it.value())
            continue;
        const QPersistentModelIndex row = m_rowsByKey.value(it.key());
        const QRect rect = row.isValid() ? m_outline->visualRect(row) : QRect();
        if (rect.isEmpty()) {
            it.value()->hide();
            continue;
        }
        const int right = m_outline->viewport()->width();
        it.value()->setGeometry(right - kSpinnerSide, rect.center().y() - kSpinnerSide / 2,
                                kSpinnerSide, kSpinnerSide);
        it.value()->show();
    }
}

} // namespace tarnwick
