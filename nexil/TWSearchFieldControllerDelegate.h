#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

class TarnwickService;

// What the search field's controller asks of the thread list. Main thread.
class TWSearchFieldControllerDelegate {
public:
    virtual ~TWSearchFieldControllerDelegate() = default;
    // Calls `block` at once with the title shown above the list (the rest of the filter is
    // not needed here).
    virtual void current(const std::function<void(const QString &title)> &block) = 0;
    virtual void setNewSearchAllFoldersQuery(const QString &query) = 0;
    virtual void selectThreadRowAfterNextLoadWithMessageId(const QString &messageId) = 0;
    virtual void clearAllSearchQueries() = 0;
    virtual TarnwickService *emailService() = 0;
};

} // namespace tarnwick
