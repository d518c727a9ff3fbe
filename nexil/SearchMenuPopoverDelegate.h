#pragma once

#include <QString>

namespace tarnwick {

class TarnwickService;

// What the suggestion list asks of the one who shows it (the search field's controller).
// Main thread.
class SearchMenuPopoverDelegate {
public:
    virtual ~SearchMenuPopoverDelegate() = default;
    virtual void setNewSearchAllFoldersQuery(const QString &query) = 0;
    virtual void selectThreadWithMessageId(const QString &messageId) = 0;
    // Null until the shell has loaded the coordinator.
    virtual TarnwickService *emailService() = 0;
};

} // namespace tarnwick
