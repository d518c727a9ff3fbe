#pragma once

#include "facade/EngineReports.h"
#include "platform/objectstore/ObjectID.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace tarnwick {

class AppDelegate;
class TarnwickService;

// The middle column as the shell drives it. This base is the stand-in until the real thread
// list exists: its load() runs the one full sync that the real list's first Inbox refresh
// runs, so the store fills at launch; every other call does nothing. Main thread.
class ThreadListPane {
public:
    virtual ~ThreadListPane() = default;
    // Called once, when the hub and its main window exist and before anything else: the real
    // pane puts its view into its frame of the main window here.
    virtual void attach(AppDelegate &hub) {}

    // Takes the coordinator (held by reference for the life of the shell) and loads.
    virtual void load(TarnwickService &engine);
    // Makes the thread table the first responder of the main window.
    virtual void focusTable() {}
    // The thread table, whose coordinates the selector popovers' rectangles are in; null
    // while there is none (the pane's frame stands in).
    virtual QWidget *threadTable() const { return nullptr; }
    // Hides the search field's suggestions.
    virtual void dismissSearchSuggestions() {}
    // Selects the row of the thread holding the message, once that row is shown.
    virtual void selectThreadRowWithMessageId(const QString &messageId) {}
    // The same for a caller that opens the place holding the message next: an id not among
    // the rows survives a filter change made in the same turn of the event loop, and any
    // later change drops it.
    virtual void selectThreadRowWithMessageIdAcrossFilterChange(const QString &messageId)
    {
        selectThreadRowWithMessageId(messageId);
    }
    // Selects no row of the table.
    virtual void clearSelection() {}
    // Whether a row of the table is selected.
    virtual bool hasSelectedRow() const { return false; }
    // The message whose thread is selected once the rows hold it (or searched for, once, when
    // the rows are all shown without it); empty when none waits.
    virtual QString pendingMessageId() const { return {}; }
    // The category the list shows (1, the Inbox, at launch).
    virtual int filterCategory() const { return 1; }
    // Where dropped threads go: a list or a folder record of the main context, else a
    // category number.
    struct ThreadTarget {
        platform::ObjectID list;
        platform::ObjectID folder;
        int category = 0;
    };
    // Moves the threads (ids of the main context) there without asking; true when a move
    // started. The stand-in moves nothing.
    virtual bool sendThreads(const QList<platform::ObjectID> &threads, const ThreadTarget &target)
    {
        return false;
    }

    // ---- What the sidebar, the search field and notifications call. The stand-in ignores
    // them; the real list replaces its filter with what they name.
    virtual void setNewFilterCategory(int category) {}
    virtual void setNewFilterCategory(int category, const QString &folder, const QString &sender,
                                      const QString &account, const QString &completedFolder,
                                      const QString &incompleteFolder = {},
                                      const QString &searchQuery = {})
    {
    }
    virtual void setNewSearchAllFoldersQuery(const QString &query) {}
    // Narrows what the current filter shows.
    virtual void setNewSearchFilterQuery(const QString &query) {}
    virtual void clearAllSearchQueries() {}
    virtual void cancelSearch() {}
    virtual bool currentlyMatchesNewFilterCategory(int category, const QString &folder,
                                                   const QString &sender, const QString &account,
                                                   const QString &completedFolder,
                                                   const QString &incompleteFolder) const
    {
        return false;
    }
    // Called at once with the title, category, folder, account, completed and incomplete
    // folder of the filter shown.
    using CurrentFilter = std::function<void(
        const QString &title, int category, const QString &folder, const QString &account,
        const QString &completedFolder, const QString &incompleteFolder)>;
    virtual void current(const CurrentFilter &block) const {}

    virtual void willGetNewMessages(const CategoryReport &report) {}
    virtual void didGetNewMessages(const CategoryReport &report) {}
    virtual void didCancelOperations() {}
};

} // namespace tarnwick
