#pragma once

#include "rules/AccountInterface.h"
#include "rules/CategoryType.h"

#include <QString>

#include <optional>

namespace tarnwick {

// The category table: titles, the folder of a category in an account and the category of a
// folder. Reminder categories depend on the day, read from platform::Calendar's clock.
// Stateless; any thread (the account is read on the caller's thread).
class CategoryTable final {
public:
    // Nullopt for 0 and for any number outside 1-22.
    static std::optional<QString> title(int category);
    // The folder of a category in local form, or nullopt for a category without a folder.
    // The Inbox is the account's own value even when empty; the other fixed categories fall
    // back to their generic default, unconverted.
    static std::optional<QString> folderPath(int category, const AccountInterface &account);
    // 0 when nothing matches; a reminder day's folder (today's included) and any folder whose
    // last component names a day give CategoryUpcomingReminders.
    static int categoryForFolderPath(const QString &localPath, const AccountInterface &account);

    CategoryTable() = delete;
};

} // namespace tarnwick
