/*
 * Finds, creates, classifies and deletes folder records within the caller's context. Paths are
 * turned into the account's local form before they are stored or compared. Lookup and creation
 * both pass through categorizeFolder, which may also revive or create a review list and fill in a
 * reminder day. A plain lookup can therefore leave changes in the context, and the caller decides
 * when to save them.
 */
#include "store/FolderRecords.h"

#include "platform/Calendar.h"
#include "platform/objectstore/FetchRequest.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Folder.h"
#include "store/ListRecords.h"
#include "store/RecordHandOver.h"
#include "store/ReviewList.h"

#include <QDebug>

namespace tarnwick {

using platform::Predicate;

namespace {

const QString kListsRoot = QStringLiteral("Tarnwick/ReviewLists");
const QString kReviewOnRoot = QStringLiteral("Tarnwick/ReviewOn");

// Answers exactly one character, with "/" standing in when the account has no delimiter.
QString delimiterOf(const Account &account)
{
    const QString delimiter = account.namespaceDelimiter();
    return delimiter.isEmpty() ? QStringLiteral("/") : delimiter.left(1);
}

// The local form of a generic root followed by the delimiter, so that only what lies under
// the root (not a sibling whose name merely starts the same) is taken for a child.
QString localRootWithDelimiter(const QString &genericRoot, const Account &account)
{
    return EmailUtilities::folderPath(genericRoot, account) + delimiterOf(account);
}

// The first match wins, so the order of the table decides when two of the account's places share a
// path: a folder that is both the archive and the inbox counts as archive.
int categoryForPath(const QString &path, const Account &account, int defaultCategory)
{
    const std::pair<QString, int> places[] = {
        {account.completeFolderPath(), CategoryArchive},
        {account.sentFolderPath(), CategorySent},
        {account.deletedFolderPath(), CategoryDeleted},
        {account.pastDueFolderPath(), CategoryPastDue},
        {account.reviewFolderPath(), CategorySetAside},
        {account.inboxFolderPath(), CategoryInbox},
    };
    for (const auto &[accountPath, category] : places) {
        // A place the account has not set is empty and must not match anything.
        if (!accountPath.isEmpty() && path == accountPath)
            return category;
    }
    return defaultCategory;
}

// Acts only on a folder below the lists root whose last name is exactly "Incomplete". The suffix
// includes the delimiter, so with "/" a folder called "NotIncomplete" is passed over.
void bringListToLife(Folder &folder, const Account &account, const FolderRecords::Context &context)
{
    const QString path = folder.path();
    const QString suffix = delimiterOf(account) + QStringLiteral("Incomplete");
    if (!path.startsWith(localRootWithDelimiter(kListsRoot, account)) || !path.endsWith(suffix))
        return;
    const QString listPath = EmailUtilities::standardizedFolderPath(path, account);
    const QList<ReviewList *> lists = ListRecords::listsWithPath(listPath, context);
    // Every list with the path is revived, not just the first, and a list that is already live is
    // not written to.
    for (ReviewList *list : lists) {
        if (!list->deletedString().isEmpty())
            list->setDeletedString(QString(""));
    }
    // Creates a list only when none was found; one revived above counts as found, so no second one
    // appears beside it.
    if (lists.isEmpty())
        ListRecords::createReviewListWithPath(listPath, context);
}

void giveReminderDay(Folder &folder, const Account &account)
{
    // A day once set is kept, even if the path would now give another.
    if (folder.remindDate().isValid())
        return;
    if (!folder.path().startsWith(localRootWithDelimiter(kReviewOnRoot, account)))
        return;
    const auto day = EmailUtilities::dateForReviewByDateFolderPath(
        EmailUtilities::standardizedFolderPath(folder.path(), account));
    // A name that yields no date leaves the folder without a day, and the next categorisation
    // tries again.
    if (day)
        folder.setRemindDate(*day);
}

} // namespace

Folder *FolderRecords::folderForPath(const QString &path, Account *account, const Context &context)
{
    // The account is brought into this context first, because its identity and paths are used
    // below. The hand-over can come back null, so the check follows it.
    account = RecordHandOver::makeSafe(account, context);
    if (!account || !context || path.isEmpty())
        return nullptr;
    const QString localPath = EmailUtilities::folderPath(path, *account);
    const Predicate where =
        Predicate::compare(QStringLiteral("account"), Predicate::Op::Equal,
                           QVariant::fromValue(account->objectID())) &&
        Predicate::compare(QStringLiteral("path"), Predicate::Op::Equal, localPath);
    // Asks for one record without a sort order, since path and account together are meant to name
    // a single folder.
    auto found = context->fetch(platform::FetchRequest(Folder::entityName(), where, {}, 1));
    if (!found) {
        qWarning().noquote() << "store: folder lookup failed:" << found.error().description;
        return nullptr;
    }
    Folder *folder =
        found.value().isEmpty() ? nullptr : dynamic_cast<Folder *>(found.value().first());
    // The default here is CategoryNone, so a category passed at creation does not outlast the next
    // lookup unless the path is one of the account's own places.
    return folder ? categorizeFolder(folder, account, CategoryNone, context) : nullptr;
}

Folder *FolderRecords::folderForPath(const QString &path, Account *account, bool create,
                                     int category, bool confirmedExistsOnServer,
                                     const Context &context)
{
    // An existing folder keeps its confirmedExistsOnServer flag; the arguments for category and
    // confirmation apply only to a new one.
    if (Folder *existing = folderForPath(path, account, context))
        return existing;
    return create ? createFolderForPath(path, account, category, confirmedExistsOnServer, context)
                  : nullptr;
}

Folder *FolderRecords::createFolderForPath(const QString &path, Account *account, int category,
                                           bool confirmedExistsOnServer, const Context &context)
{
    account = RecordHandOver::makeSafe(account, context);
    if (!account || !context || path.isEmpty())
        return nullptr;
    auto *folder = insertRecord<Folder>(*context);
    if (!folder)
        return nullptr;
    // The path has to be set before categorizeFolder runs, as the category, the list and the
    // reminder day are all derived from it.
    folder->setPath(EmailUtilities::folderPath(path, *account));
    folder->setAccount(account);
    categorizeFolder(folder, account, category, context);
    folder->setConfirmedExistsOnServer(confirmedExistsOnServer);
    return folder;
}

Folder *FolderRecords::categorizeFolder(Folder *folder, Account *account, int defaultCategory,
                                        const Context &context)
{
    folder = RecordHandOver::makeSafe(folder, context);
    account = RecordHandOver::makeSafe(account, context);
    // Without an account the folder is returned unclassified, and a null folder comes back as
    // null.
    if (!folder || !account)
        return folder;
    const int category = categoryForPath(folder->path(), *account, defaultCategory);
    // Writes only on a difference, so looking up a folder that is already classified does not set
    // the field again.
    if (folder->category() != category)
        folder->setCategory(category);
    bringListToLife(*folder, *account, context);
    giveReminderDay(*folder, *account);
    return folder;
}

// A failed lookup answers false just like a missing folder. The deletion is made in the context
// and, like the other changes, awaits the caller's save.
bool FolderRecords::deleteFolderForPath(const QString &path, Account *account,
                                        const Context &context)
{
    Folder *folder = folderForPath(path, account, context);
    if (!folder)
        return false;
    context->deleteObject(folder);
    return true;
}

QList<Folder *> FolderRecords::allReminderFolders(const QString &accountAddress, bool upcoming,
                                                  const Context &context)
{
    QList<Folder *> folders;
    const auto midnight = EmailUtilities::midnightOnDate(platform::Calendar::now());
    if (!context || !midnight)
        return folders;
    // The account is matched by its address through the relation, so callers need no account
    // record.
    const Predicate where =
        Predicate::compare(QStringLiteral("remindDate"),
                           upcoming ? Predicate::Op::Greater : Predicate::Op::Less, *midnight) &&
        Predicate::compare(QStringLiteral("account.address"), Predicate::Op::Equal, accountAddress);
    // No sort order or limit is given. On failure the caller gets an empty list, the same as when
    // there are no such folders, and only the log tells them apart.
    auto found = context->fetch(platform::FetchRequest(Folder::entityName(), where));
    if (!found) {
        qWarning().noquote() << "store: reminder folders could not be fetched:"
                             << found.error().description;
        return folders;
    }
    for (platform::ManagedObject *record : found.value()) {
        auto *folder = dynamic_cast<Folder *>(record);
        // The test looks at the whole path in lower case, so "PastDue" is dropped in whatever case
        // it is written, and so is a folder beneath it.
        if (folder && !folder->path().toLower().contains(QLatin1String("pastdue")))
            folders.append(folder);
    }
    return folders;
}

} // namespace tarnwick
