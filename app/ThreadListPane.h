#pragma once

#include "facade/EngineReports.h"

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
    // Hides the search field's suggestions.
    virtual void dismissSearchSuggestions() {}
    // Selects the row of the thread holding the message, once that row is shown.
    virtual void selectThreadRowWithMessageId(const QString &messageId) {}
    // The category the list shows (1, the Inbox, at launch).
    virtual int filterCategory() const { return 1; }

    virtual void willGetNewMessages(const CategoryReport &report) {}
    virtual void didGetNewMessages(const CategoryReport &report) {}
    virtual void didCancelOperations() {}
};

} // namespace tarnwick
