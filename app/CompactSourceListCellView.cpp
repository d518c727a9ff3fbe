/*
 * Shows one glyph of the compact sidebar and handles the pointer over it: resting there brings up
 * a short tip, and a press closes the tip, offers a menu where the category has one, then runs the
 * click callback. Folder and list menus are built anew from the store at each press, and a pick is
 * passed to the full sidebar through the hub. Menu items are tied to an object ID or a name, not
 * to a pointer to a stored object, and the object is looked up again when the item is picked.
 */
#include "app/CompactSourceListCellView.h"

#include "app/AppDelegate.h"
#include "app/TWPopoverView.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/ReviewList.h"
#include "sync/TarnwickService.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

namespace tarnwick {

namespace {

const QString kMenuTitle = QStringLiteral("Contextual menu");

// Names from the store shown as they are: no "&" becomes an accelerator.
QString plainMenuText(const QString &text)
{
    // The replacement works on a copy. "R&D" becomes "R&&D", which the menu draws as "R&D".
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

CompactSourceListCellView::CompactSourceListCellView(AppDelegate *hub, QWidget *parent)
    : QWidget(parent)
    , m_hub(hub)
    , m_textField(new QLabel(this))
{
    setObjectName(QStringLiteral("List"));
    setAttribute(Qt::WA_Hover);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Inside the table the inherited role would be the table's text colour.
    m_textField->setForegroundRole(QPalette::WindowText);
    m_textField->setAlignment(Qt::AlignCenter);
    m_textField->setTextFormat(Qt::PlainText);
    layout->addWidget(m_textField);
}

CompactSourceListCellView::~CompactSourceListCellView()
{
    closePopover();
}

void CompactSourceListCellView::enterEvent(QEnterEvent *event)
{
    // Entering is what allows tips again; after a press none shows until the pointer leaves and
    // comes back.
    m_doNotShowPopover = false;
    QWidget::enterEvent(event);
}

void CompactSourceListCellView::leaveEvent(QEvent *event)
{
    m_doNotShowPopover = true;
    closePopover();
    QWidget::leaveEvent(event);
}

// popUpMenu returns once the menu is closed, so a picked folder or list is opened first and the
// row's callback runs after it, even when the menu was dismissed without a pick.
void CompactSourceListCellView::mousePressEvent(QMouseEvent *event)
{
    m_doNotShowPopover = true;
    closePopover();
    // A guard: the menu runs its own event loop, in which the sidebar may go away.
    QPointer<CompactSourceListCellView> self(this);
    popUpMenu(event);
    if (!self)
        return;
    event->accept();
    if (m_clicked)
        m_clicked();
}

bool CompactSourceListCellView::event(QEvent *event)
{
    // Resting on the row: our tip stands in for the plain tool tip.
    if (event->type() == QEvent::ToolTip) {
        showPopover();
        return true;
    }
    return QWidget::event(event);
}

void CompactSourceListCellView::closePopover()
{
    // Deletion is put off to the event loop, so the popover may still be handling an event.
    // Clearing the pointer lets showPopover make a new tip and makes a second call do nothing.
    if (m_popoverVC) {
        m_popoverVC->close();
        m_popoverVC->deleteLater();
    }
    m_popoverVC = nullptr;
}

void CompactSourceListCellView::showPopover()
{
    if (m_toolTipText.isEmpty() || m_popoverVC || m_doNotShowPopover)
        return;
    auto *popover = new TWPopoverView(this);
    // A tip takes no input: the next click goes to the row beneath, not to closing the tip.
    popover->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    popover->setEmailService(m_hub ? m_hub->emailHandler() : nullptr);
    popover->setPopoverType(TWPopoverView::ShortTip);
    popover->setTooltipTitle(m_toolTipText);
    m_popoverVC = popover;
    popover->showRelativeToRect(rect(), this, TWPopoverView::LeftEdge);
}

QMap<QString, platform::ObjectID> CompactSourceListCellView::listsByName() const
{
    // Stays empty when the hub, the engine, the store or the query gives nothing; callers then
    // simply find no list.
    QMap<QString, platform::ObjectID> lists;
    TarnwickService *engine = m_hub ? m_hub->emailHandler() : nullptr;
    DataStoreService *store = engine ? engine->dataStoreService() : nullptr;
    const auto visible = store ? store->allListsInMoc({}) : std::nullopt;
    if (!visible)
        return lists;
    for (ReviewList *list : *visible)
        lists.insert(list->name(), list->objectID());
    return lists;
}

// Null means there is no menu to show: no engine or category, a failed fetch, a category other
// than folders and lists, or nothing to put in it. popUpMenu then returns at once and the press is
// a plain click.
std::unique_ptr<QMenu> CompactSourceListCellView::buildMenu()
{
    auto menu = std::make_unique<QMenu>(kMenuTitle);
    // Its keys are the actions of the last menu, which died with it; they have to go before new
    // actions are entered.
    m_folderPathDictionary.clear();
    TarnwickService *engine = m_hub ? m_hub->emailHandler() : nullptr;
    if (!engine || !m_categoryType)
        return nullptr;

    if (*m_categoryType == kFolders) {
        const auto context = engine->managedObjectContext();
        if (!context)
            return nullptr;
        auto fetched = context->fetch(platform::FetchRequest(
            Account::entityName(), {}, {platform::SortDescriptor{QStringLiteral("accountName")}}));
        if (!fetched)
            return nullptr;
        QList<Account *> accounts;
        for (platform::ManagedObject *object : fetched.value()) {
            if (auto *account = dynamic_cast<Account *>(object))
                accounts.append(account);
        }
        // One account puts its folders straight in the menu; with two or more, each gets a
        // submenu, in the order of account names. No account leaves the menu empty, and the check
        // at the end returns null.
        if (accounts.size() == 1) {
            addFolderItems(*menu, accounts.first()->objectID());
        } else {
            for (Account *account : accounts) {
                QMenu *submenu = menu->addMenu(plainMenuText(account->accountName()));
                submenu->setObjectName(kMenuTitle);
                addFolderItems(*submenu, account->objectID());
            }
        }
    } else if (*m_categoryType == kLists) {
        const QMap<QString, platform::ObjectID> lists = listsByName();
        // QMap's order is the case-sensitive order of the names.
        for (auto it = lists.begin(); it != lists.end(); ++it) {
            QAction *item = menu->addAction(plainMenuText(it.key()));
            // The lookup in didSelectList needs the true name: for "R&D" the item's text is "R&&D"
            // and would not match.
            item->setData(it.key());
            // With the cell as context, the connection is cut if the cell goes away while the menu
            // is open.
            connect(item, &QAction::triggered, this, [this, item] { didSelectList(item); });
        }
    }
    if (menu->actions().isEmpty())
        return nullptr;
    return menu;
}

// Uses the hub, engine and context untested, so it may be called only after buildMenu has found
// them. An account that is gone adds nothing.
void CompactSourceListCellView::addFolderItems(QMenu &menu, platform::ObjectID accountId)
{
    const auto context = m_hub->emailHandler()->managedObjectContext();
    auto *account = dynamic_cast<Account *>(context->existingObject(accountId));
    if (!account)
        return;
    const QList<Folder *> all = account->folders();
    std::vector<Folder *> folders =
        EmailUtilities::allNonTWFoldersFromFolders(std::vector<Folder *>(all.begin(), all.end()));
    // A folder the server lists only as a node of its tree holds no mail to show.
    std::erase_if(folders, [](Folder *folder) { return folder->noSelect(); });
    std::vector<std::pair<QString, platform::ObjectID>> items;
    items.reserve(folders.size());
    for (Folder *folder : folders)
        items.emplace_back(folder->path(), folder->objectID());
    // Compares character codes: "Work" comes before "Work/2024", and "Zoo" before "archive", since
    // capitals have lower codes.
    std::sort(items.begin(), items.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[path, id] : items) {
        QAction *item = menu.addAction(plainMenuText(path));
        m_folderPathDictionary.insert(item, id);
        connect(item, &QAction::triggered, this, [this, item] { didSelectFolder(item); });
    }
}

void CompactSourceListCellView::popUpMenu(QMouseEvent *event)
{
    // The menu has no parent and this pointer alone owns it, so it lives until exec returns even
    // if the cell is destroyed meanwhile.
    std::unique_ptr<QMenu> menu = buildMenu();
    if (!menu)
        return;
    menu->exec(event->globalPosition().toPoint());
}

void CompactSourceListCellView::didSelectFolder(QAction *item)
{
    // Resolved again at pick time, since the folder may have gone while the menu was open; a
    // missing folder or account ends in a quiet return.
    const platform::ObjectID id = m_folderPathDictionary.value(item);
    TarnwickService *engine = m_hub ? m_hub->emailHandler() : nullptr;
    const auto context = engine ? engine->managedObjectContext() : nullptr;
    auto *folder =
        context && !id.isNull() ? dynamic_cast<Folder *>(context->existingObject(id)) : nullptr;
    Account *account = folder ? folder->account() : nullptr;
    if (!account)
        return;
    // Two accounts can hold the same path, so the account's name goes along.
    m_hub->panes().sidebar->openFolderPath(folder->path(), account->accountName());
}

void CompactSourceListCellView::didSelectList(QAction *item)
{
    // Reads the lists afresh, so a name that disappeared while the menu was open finds no entry
    // and nothing is selected.
    const platform::ObjectID list = listsByName().value(item->data().toString());
    if (list.isNull() || !m_hub)
        return;
    m_hub->panes().sidebar->selectList(list);
}

} // namespace tarnwick
