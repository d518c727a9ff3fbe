#pragma once

#include "app/TWSourceListViewControllerDelegate.h"
#include "facade/EngineReports.h"
#include "platform/objectstore/ObjectID.h"

#include <QString>

namespace tarnwick {

class AppDelegate;
class TarnwickService;

// The full sidebar as the shell drives it. This base is the stand-in until the real sidebar
// exists: it remembers the category last opened, tells its delegate, and does nothing else.
// Main thread.
class SidebarPane {
public:
    virtual ~SidebarPane() = default;
    // Called once, when the hub and its main window exist and before anything else: the real
    // pane puts its view into its frame of the main window here.
    virtual void attach(AppDelegate &hub) {}

    virtual void load(TarnwickService &engine) {}
    // Opens category 1, 6, 2 or 17 for segment 0, 1, 2 or 3.
    virtual void segmentSelectionChanged(int segment);
    virtual void openCategory(int category)
    {
        m_selectedCategory = category;
        if (m_delegate)
            m_delegate->selectionDidChange();
    }
    // The category of the selected item; 0 when none is.
    virtual int selectedCategory() const { return m_selectedCategory; }
    // Lays the full or compact sidebar out; `toggle` is false at launch, where the stored
    // choice is only applied.
    virtual void openSources(bool toggle) {}
    // Takes the Nexil and Vantry panes away so that the message views show.
    virtual void removeExtraViewControllers() {}
    // Clears every selection of the sidebars and takes the extra panes away.
    virtual void deselect() {}
    // Selects the folder at the local path in the account of that name, when it has one.
    virtual void openFolderPath(const QString &path, const QString &accountName) {}
    // Selects the list (a record of the main context) as a click on its row does.
    virtual void selectList(platform::ObjectID list) {}
    // The view that follows the selection (the compact sidebar); null for none. Not owned.
    void setDelegate(TWSourceListViewControllerDelegate *delegate) { m_delegate = delegate; }
    TWSourceListViewControllerDelegate *delegate() const { return m_delegate; }

    virtual void willGetNewMessages(const CategoryReport &report) {}
    virtual void didGetNewMessages(const CategoryReport &report) {}
    virtual void didCancelOperations() {}

private:
    int m_selectedCategory = 0;
    TWSourceListViewControllerDelegate *m_delegate = nullptr;
};

} // namespace tarnwick
