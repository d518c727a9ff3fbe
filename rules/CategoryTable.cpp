/*
 * Maps a category number to its title and its folder in an account, and a folder path back to a
 * category. Six categories take their folder from an account field through one table, with a
 * default for all but the Inbox; the two reminder categories compute theirs from today's date. The
 * way back asks folderPath for each fixed category in turn, so both directions share the same
 * defaults, and only then tries to read the path as a reminder day.
 */
#include "CategoryTable.h"

#include "FolderPathForms.h"
#include "ReviewDays.h"
#include "platform/Calendar.h"

#include <array>

namespace tarnwick {

namespace {

// One row joins a category to the account getter that holds its folder. The getters are virtual,
// so a call through the member pointer reaches the account's own override.
struct FixedFolder {
    int category;
    QString (AccountInterface::*field)() const;
    const char *fallback; // null: the account's value is used even when empty
};

// A category added here must also go into kMatchOrder, or folderPath finds its folder while
// categoryForFolderPath does not recognise it.
constexpr FixedFolder kFixedFolders[] = {
    {CategoryInbox, &AccountInterface::inboxFolderPath, nullptr},
    {CategorySetAside, &AccountInterface::reviewFolderPath, "Tarnwick/SetAside"},
    {CategoryArchive, &AccountInterface::completeFolderPath, "Tarnwick/Completed"},
    {CategorySent, &AccountInterface::sentFolderPath, "Tarnwick/Sent"},
    {CategoryDeleted, &AccountInterface::deletedFolderPath, "Tarnwick/Deleted"},
    {CategoryPastDue, &AccountInterface::pastDueFolderPath, "Tarnwick/ReviewOn/PastDue"},
};

// Sent before Inbox: an account whose two fields hold the same path files it as Sent.
constexpr std::array kMatchOrder = {CategorySent,    CategoryInbox,    CategoryArchive,
                                    CategoryDeleted, CategorySetAside, CategoryPastDue};

std::optional<QString> reminderFolder(const QDate &day, const AccountInterface &account)
{
    const auto generic = ReviewDays::folderPathForDay(day);
    if (!generic)
        return std::nullopt;
    return FolderPathForms::genericToLocal(*generic, account.namespacePrefix(),
                                           account.namespaceDelimiter());
}

} // namespace

std::optional<QString> CategoryTable::title(int category)
{
    // The switch is over a plain int, so the compiler gives no warning when a new enum value has
    // no case here; it falls to nullopt.
    switch (category) {
    case CategoryInbox:
        return QStringLiteral("Inbox");
    case CategorySetAside:
        return QStringLiteral("Set Aside");
    case CategoryArchive:
        return QStringLiteral("Archive");
    case CategorySent:
        return QStringLiteral("Sent");
    case CategoryDeleted:
        return QStringLiteral("Deleted");
    case CategoryTodaysReminders:
        return QStringLiteral("Today's Reminders");
    case CategoryCompose:
        return QStringLiteral("Compose");
    case CategoryAdvancedReview:
        return QStringLiteral("Advanced Review");
    case CategoryFolderPath:
        return QStringLiteral("Folder Path");
    case CategoryFolder:
        return QStringLiteral("Folder");
    case CategoryPastDue:
        return QStringLiteral("Past Due");
    case CategoryOther:
        return QStringLiteral("Other");
    case CategoryNewsletter:
        return QStringLiteral("Newsletter");
    case CategoryUpdate:
        return QStringLiteral("Update");
    case CategoryJunk:
        return QStringLiteral("Junk");
    case CategoryMixed:
        return QStringLiteral("Mixed");
    case CategoryUpcomingReminders:
        return QStringLiteral("Upcoming Reminders");
    case CategoryDrafts:
        return QStringLiteral("Drafts");
    case CategoryList:
        return QStringLiteral("List");
    case CategorySearch:
        return QStringLiteral("Search");
    case CategoryNexil:
        return QStringLiteral("Nexil");
    case CategoryVantry:
        return QStringLiteral("Vantry");
    default:
        return std::nullopt;
    }
}

std::optional<QString> CategoryTable::folderPath(int category, const AccountInterface &account)
{
    for (const FixedFolder &fixed : kFixedFolders) {
        if (fixed.category != category)
            continue;
        const QString value = (account.*fixed.field)();
        if (!fixed.fallback || !value.isEmpty())
            return value;
        return QString::fromLatin1(fixed.fallback);
    }
    if (category == CategoryTodaysReminders)
        return reminderFolder(platform::Calendar::today(), account);
    // Tomorrow is the next calendar day: 24 hours from now can be today or the day after
    // tomorrow when the clocks change overnight.
    if (category == CategoryUpcomingReminders)
        return reminderFolder(platform::Calendar::today().addDays(1), account);
    return std::nullopt;
}

int CategoryTable::categoryForFolderPath(const QString &localPath, const AccountInterface &account)
{
    if (localPath.isEmpty())
        return CategoryNone;
    const QString wanted = localPath.toLower();
    for (int category : kMatchOrder) {
        // Defaults count too: with no Sent folder set, "tarnwick/sent" gives CategorySent, but
        // once the account names its own, that path no longer matches as Sent.
        const auto folder = folderPath(category, account);
        if (folder && folder->toLower() == wanted)
            return category;
    }
    // The reminder test reads generic paths, so the local form is converted first. Coming after
    // the loop, it cannot claim a fixed folder whose name happens to be a day.
    const QString generic = FolderPathForms::localToGeneric(localPath, account.namespacePrefix(),
                                                            account.namespaceDelimiter());
    return ReviewDays::dayStartForFolderPath(generic) ? CategoryUpcomingReminders : CategoryNone;
}

} // namespace tarnwick
