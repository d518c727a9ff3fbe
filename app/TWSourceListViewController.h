#pragma once

#include "app/ExtraPane.h"
#include "app/SidebarPane.h"
#include "app/SourceListOutlineView.h"
#include "app/TWPopoverView.h"
#include "platform/objectstore/ObjectID.h"
#include "platform/objectstore/ObservationToken.h"

#include <QHash>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>

class QMimeData;

namespace tarnwick::platform {
class FetchedResultsController;
struct ContextChanges;
class ManagedObjectContext;
} // namespace tarnwick::platform

namespace tarnwick {

class Account;
class SidebarOutlineModel;
class TWProgressIndicator;
class TWTableCellView;
struct SidebarItem;

// The full sidebar: the places, every account with its tree of server folders and the user's
// lists, kept current from live queries of the main context (folder changes gathered for
// 1.0 s). Selecting a row sets the thread list's filter or shows the Nexil or Vantry pane in
// place of the message views; threads dropped on a row move there; a list is deleted after a
// confirmation; a row spins while its folder syncs. Main thread.
class TWSourceListViewController final : public QObject, public SidebarPane {
    Q_OBJECT
public:
    using PaneFactory = std::function<std::unique_ptr<ExtraPane>()>;

    TWSourceListViewController();
    ~TWSourceListViewController() override;

    // The two panes shown in place of the message views; empty panes until set.
    void setNexilFactory(PaneFactory factory) { m_nexilFactory = std::move(factory); }
    void setVantryFactory(PaneFactory factory) { m_vantryFactory = std::move(factory); }

    // ---- The shell's calls
    void attach(AppDelegate &hub) override;
    void load(TarnwickService &engine) override;
    void openCategory(int category) override;
    int selectedCategory() const override { return m_selectedCategory; }
    void removeExtraViewControllers() override;
    void deselect() override;
    void openFolderPath(const QString &path, const QString &accountName) override;
    void selectList(platform::ObjectID list) override;
    void willGetNewMessages(const CategoryReport &report) override;
    void didGetNewMessages(const CategoryReport &report) override;
    void didCancelOperations() override;

    // ---- Selection
    void selectionChanged(SidebarItem *item);
    void openItem(SidebarItem *item);
    void hideMessagesViews(bool hidden);
    void updateTabBarForCategory(int category);
    // The folder (category 10) or list (category 19) selected; null otherwise.
    platform::ObjectID selectedFolder() const { return m_selectedFolder; }
    platform::ObjectID selectedList() const { return m_selectedList; }

    // ---- Drops
    // Threads dragged from this process's own thread list only.
    bool isOwnDrag(const QMimeData *data, const QObject *source) const;
    bool validateDrop(const QModelIndex &target, int childIndex) const;
    bool acceptDrop(const QMimeData *data, const QObject *source, const QModelIndex &target,
                    int childIndex);

    // ---- List deletion; each answers whether the prompt was shown.
    bool deleteSelectedRow();
    bool deleteRowAtIndex(const QModelIndex &index);
    TWPopoverView *popoverViewController() const { return m_popover; }

    // ---- What tests and the panes look at
    SourceListOutlineView *outlineView() const { return m_outline; }
    SidebarOutlineModel *model() const { return m_model; }
    QWidget *view() const { return m_view; }
    QToolButton *openCloseButton() const { return m_openClose; }
    ExtraPane *nexilViewController() const { return m_nexil.get(); }
    ExtraPane *vantryViewController() const { return m_vantry.get(); }
    SidebarItem *itemForCategory(int category) const;
    // The spinner shown for a refresh key, or null.
    TWProgressIndicator *spinnerForKey(const QString &key) const;
    // Re-places the spinners over their rows after the rows moved.
    void updateSpinners();

    // The band above the outline that holds the open/close button.
    static constexpr int kBandHeight = 75;
    // How long folder changes are gathered before the trees are rebuilt.
    static constexpr int kFolderDebounceMs = 1000;

private:
    enum class AccountChange { Arranged, Folders, Name };
    enum class Reporter { Accounts, Lists };

    void generateCategoryData();
    void loadAccounts();
    void loadLists();
    void contextChanged(const platform::ContextChanges &changes);
    void generateAccountData(AccountChange change);
    void generateListData();
    void expandParents(Reporter reporter);
    std::vector<std::unique_ptr<SidebarItem>> folderItems(Account &account) const;
    void registerKeys(SidebarItem *item);
    void outlineViewSelectionDidChange();
    void setSelectedCategory(int category, platform::ObjectID folder, platform::ObjectID list);
    void showExtraPane(std::unique_ptr<ExtraPane> &pane, const PaneFactory &factory);
    void layoutBand();
    void expand(SidebarItem *item);
    SidebarItem *folderForPath(const QString &path, SidebarItem *parent);
    bool eventFilter(QObject *watched, QEvent *event) override;

    AppDelegate *m_hub = nullptr;
    TarnwickService *m_engine = nullptr;
    std::shared_ptr<platform::ManagedObjectContext> m_context;
    QPointer<QWidget> m_view;
    QPointer<SourceListOutlineView> m_outline;
    QPointer<QToolButton> m_openClose;
    SidebarOutlineModel *m_model = nullptr;
    TWTableCellView *m_cells = nullptr;

    std::unique_ptr<platform::FetchedResultsController> m_accounts;
    std::unique_ptr<platform::FetchedResultsController> m_lists;
    platform::ObservationToken m_changes;
    QTimer m_accountUpdateTimer;
    std::map<int, SidebarItem *> m_itemsForLookup;
    qint64 m_numberOfAccounts = 0;
    qint64 m_numberOfLists = 0;
    bool m_started = false;
    bool m_accountsStarted = false;
    bool m_listsStarted = false;

    // Refresh key -> the row made last for it; the spinners shown, by key.
    QHash<QString, QPersistentModelIndex> m_rowsByKey;
    QHash<QString, QPointer<TWProgressIndicator>> m_spinners;

    int m_selectedCategory = 0;
    platform::ObjectID m_selectedFolder;
    platform::ObjectID m_selectedList;
    bool m_selecting = false;
    PaneFactory m_nexilFactory;
    PaneFactory m_vantryFactory;
    std::unique_ptr<ExtraPane> m_nexil;
    std::unique_ptr<ExtraPane> m_vantry;
    QPointer<TWPopoverView> m_popover;
};

} // namespace tarnwick
