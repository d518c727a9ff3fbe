#pragma once

class QKeyEvent;
class QObject;
class QWidget;

namespace tarnwick {

// The toolbar search field's controller as the shell's key routing sees it. This base is the
// stand-in until the real one exists: it has no suggestions list and uses no key. Main thread.
class SearchFieldController {
public:
    virtual ~SearchFieldController() = default;

    // The table of the suggestions popover while it exists; null otherwise.
    virtual QWidget *suggestionsTable() const { return nullptr; }
    // Empties the search field and forgets the filter that was current when typing began.
    virtual void clearSearchField() {}
    // `object` is the search field or the suggestions popover; true when the key was used.
    virtual bool capturesEvent(QKeyEvent *event, QObject *object) { return false; }
};

} // namespace tarnwick
