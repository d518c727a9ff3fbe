/*
 * Puts the real sidebar into ShellFixture and gives tests the means to read and click it. A test
 * constructs SidebarFixture with a function that yields the engine, calls launch(), then looks
 * rows up by title in the outline model and acts on them through the tree view. What the sidebar
 * asks of the thread list lands in `filters`, while sync reports go to the shell's `progress` log.
 * Looked-up items belong to the model, so look them up again after the tree may have changed.
 */
#pragma once

// The real full sidebar in the shell, over the real store of a throwaway data home, with the
// thread list, reader and the extra panes recording what the sidebar asks of them.

#include "EngineSupport.h"
#include "ShellFixture.h"
#include "app/SidebarOutlineModel.h"
#include "app/TWSourceListViewController.h"

#include <QTest>

namespace tarnwick::test {

// Counts through a pointer into the fixture, so the count can be read without reaching the pane
// and outlasts it.
class RecordingExtraPane final : public ExtraPane {
public:
    explicit RecordingExtraPane(int *refreshes)
        : m_refreshes(refreshes)
    {
    }
    void refreshStats() override { ++*m_refreshes; }

private:
    int *m_refreshes;
};

class SidebarFixture {
public:
    // `syncs`: whether the list's launch sync runs (only with accounts on a server).
    explicit SidebarFixture(std::function<TarnwickService &()> engine, bool syncs = false)
    {
        // Replaces the list that ShellFixture made, so its `progress` log has to be connected
        // again; the list uses that pointer unchecked.
        shell.threadList = std::make_shared<RecordingThreadList>(shell.log, syncs);
        shell.threadList->progress = &shell.progress;
        shell.threadList->filters = &filters;
        sidebar = std::make_shared<TWSourceListViewController>();
        sidebar->setNexilFactory([this] {
            ++nexilMade;
            return std::make_unique<RecordingExtraPane>(&nexilRefreshes);
        });
        sidebar->setVantryFactory([this] {
            ++vantryMade;
            return std::make_unique<RecordingExtraPane>(&nexilRefreshes);
        });
        // make() prefers this pane to the recording sidebar, so it must be set before launch().
        shell.sidebarPane = sidebar;
        shell.setup.engine = std::move(engine);
        shell.defaults->setValue("hasShownOnboarding7", true);
    }
    ~SidebarFixture()
    {
        sidebar.reset();
        // Ends the shell while `filters` and the counters still exist. They are declared after
        // `shell`, so they would otherwise be destroyed first, with the panes still pointing at
        // them.
        shell.shell.reset();
    }

    // Launches and waits until the first start-up selection has run.
    void launch()
    {
        shell.make();
        shell.launch();
        shell.window().resize(1200, 800);
        shell.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window()));
        // The start-up selections end once the accounts and the lists arrived.
        ASSERT_TRUE(waitUntil([&] {
            // A recorded filter call shows that the selection also reached the thread list, not
            // just the outline.
            return selectedTitle() == QLatin1String("Inbox") && !filters.calls.isEmpty() &&
                   isExpanded(model().group(SidebarOutlineModel::Accounts)) &&
                   isExpanded(model().group(SidebarOutlineModel::Lists));
        }));
    }

    SidebarOutlineModel &model() const { return *sidebar->model(); }
    QTreeView &outline() const { return *sidebar->outlineView(); }

    // Searches depth first, each row before its children, and returns the first match or null. The
    // group rows themselves are not compared. An account Work holding a folder Work yields the
    // account.
    SidebarItem *find(const QString &title, SidebarItem *from = nullptr) const
    {
        if (!from) {
            for (int group = 0; group < SidebarOutlineModel::GroupCount; ++group) {
                if (SidebarItem *found =
                        find(title, model().group(SidebarOutlineModel::Group(group))))
                    return found;
            }
            return nullptr;
        }
        for (const auto &child : from->children) {
            if (child->title == title)
                return child.get();
            if (SidebarItem *found = find(title, child.get()))
                return found;
        }
        return nullptr;
    }
    QStringList titles(const SidebarItem *parent) const
    {
        QStringList list;
        for (const auto &child : parent->children)
            list.append(child->title);
        return list;
    }
    QStringList groupTitles(SidebarOutlineModel::Group group) const
    {
        return titles(model().group(group));
    }
    // Empty unless exactly one row is selected.
    QString selectedTitle() const
    {
        const QModelIndexList rows = outline().selectionModel()->selectedRows();
        return rows.size() == 1 ? model().itemAt(rows.first())->title : QString();
    }
    bool isExpanded(const SidebarItem *item) const
    {
        return outline().isExpanded(model().indexOf(item));
    }
    void click(const SidebarItem *item)
    {
        const QModelIndex index = model().indexOf(item);
        // Expands collapsed parents and brings the row into view; without that, visualRect() may
        // give no clickable place.
        outline().scrollTo(index);
        QTest::mouseClick(outline().viewport(), Qt::LeftButton, {},
                          outline().visualRect(index).center());
    }

    ShellFixture shell;
    CallLog filters;
    std::shared_ptr<TWSourceListViewController> sidebar;
    int nexilMade = 0;
    int vantryMade = 0;
    int nexilRefreshes = 0;
};

} // namespace tarnwick::test
