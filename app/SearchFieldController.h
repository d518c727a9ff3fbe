#pragma once

#include <QString>

class QKeyEvent;
class QObject;
class QWidget;

namespace tarnwick {

class AppDelegate;

// The toolbar search field's controller as the shell and the other windows see it. This base
// is the stand-in until the real one is handed over: it has no suggestions list and uses no
// key. Main thread.
class SearchFieldController {
public:
    virtual ~SearchFieldController() = default;

    // Called once, when the hub and its main window exist: the real controller puts its field
    // where the main window keeps one.
    virtual void attach(AppDelegate &hub) {}

    // The table of the suggestions popover while it exists; null otherwise.
    virtual QWidget *suggestionsTable() const { return nullptr; }
    // Empties the search field and forgets the filter that was current when typing began.
    virtual void clearSearchField() {}
    // `object` is the search field or the suggestions popover; true when the key was used.
    virtual bool capturesEvent(QKeyEvent *event, QObject *object) { return false; }

    // Searches every folder for the query, shows it in the field and clears the sidebar's
    // selection.
    virtual void setNewSearchAllFoldersQuery(const QString &query) {}
    virtual void externallyTriggerSearchForQuery(const QString &query) {}
    // The thread holding the message is selected after the thread list's next load.
    virtual void selectThreadWithMessageId(const QString &messageId) {}
    // Puts the query into the field and starts it as it stands, through the suggestion list
    // (how a "mid:" search for one message starts).
    virtual void searchUnchangedQuery(const QString &query) {}
    // Closes the suggestion list.
    virtual void dismissSuggestions() {}
};

} // namespace tarnwick
