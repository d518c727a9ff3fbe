/*
 * Turns a list's name, path or message into its ReviewList record by queries on listPath; a new
 * record is inserted only when a create call finds none. Names become paths in listPathForName()
 * and messages are looked up by their folder's path. The lookups share fetchLists(), which logs a
 * failed fetch. Messages and lists handed in go through RecordHandOver::makeSafe() for the given
 * context first, and a null result counts as missing.
 */
#include "store/ListRecords.h"

#include "platform/objectstore/FetchRequest.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Folder.h"
#include "store/FolderPattern.h"
#include "store/Message.h"
#include "store/RecordHandOver.h"
#include "store/ReviewList.h"

#include <QDebug>
#include <QStringList>

namespace tarnwick {

using platform::Predicate;

namespace {

// predicateForVisibleLists() tests for the same text that setListDeleted() writes; with another
// text, lists already marked in a store would come back into view.
const QString kDeletedMark = QStringLiteral("YES123");

// A null context gives an empty answer without setting `failed`, so a caller that must tell the
// two apart checks the context itself, as allLists() does.
QList<ReviewList *> fetchLists(const Predicate &where, const ListRecords::Context &context,
                               bool *failed = nullptr)
{
    QList<ReviewList *> lists;
    if (!context)
        return lists;
    auto found = context->fetch(platform::FetchRequest(ReviewList::entityName(), where));
    if (!found) {
        qWarning().noquote() << "store: lists could not be fetched:" << found.error().description;
        if (failed)
            *failed = true;
        return lists;
    }
    for (platform::ManagedObject *record : found.value()) {
        if (auto *list = dynamic_cast<ReviewList *>(record))
            lists.append(list);
    }
    return lists;
}

} // namespace

Predicate ListRecords::predicateForVisibleLists()
{
    return !Predicate::compare(QStringLiteral("hidden"), Predicate::Op::Equal, 1) &&
           !Predicate::compare(QStringLiteral("deletedString"), Predicate::Op::Equal, kDeletedMark);
}

std::optional<QList<ReviewList *>> ListRecords::allLists(const Context &context)
{
    bool failed = false;
    QList<ReviewList *> lists = fetchLists(predicateForVisibleLists(), context, &failed);
    if (failed || !context)
        return std::nullopt;
    return lists;
}

// Dots must go as well as slashes because existingReviewListWithPath() splits at both:
// "Q1/Q2.final" becomes "Tarnwick/ReviewLists/Q1-Q2-final/Incomplete". Names that differ only in
// these characters, such as "a/b" and "a.b", share one list.
QString ListRecords::listPathForName(const QString &name)
{
    if (name.isEmpty())
        return {};
    QString component = name;
    component.replace(u'/', u'-');
    component.replace(u'.', u'-');
    component.replace(u'\\', u'-');
    return QStringLiteral("Tarnwick/ReviewLists/%1/Incomplete").arg(component);
}

ReviewList *ListRecords::createReviewListWithName(const QString &name, const Context &context)
{
    const QString listPath = listPathForName(name);
    return listPath.isEmpty() ? nullptr : createReviewListWithPath(listPath, context);
}

// The query does not include predicateForVisibleLists(), so hidden and deleted lists are found
// too.
QList<ReviewList *> ListRecords::listsWithPath(const QString &listPath, const Context &context)
{
    return fetchLists(
        Predicate::compare(QStringLiteral("listPath"), Predicate::Op::Equal, listPath), context);
}

ReviewList *ListRecords::createReviewListWithPath(const QString &listPath, const Context &context)
{
    if (!context || listPath.isEmpty())
        return nullptr;
    const QList<ReviewList *> existing = listsWithPath(listPath, context);
    if (!existing.isEmpty())
        return existing.first();
    auto *list = insertRecord<ReviewList>(*context);
    if (list) {
        list->setListPath(listPath);
        list->setDeletedString(QString(""));
    }
    return list;
}

ReviewList *ListRecords::existingReviewListWithPath(const QString &path, const Context &context,
                                                    const Account *account)
{
    if (!context || path.isEmpty())
        return nullptr;
    // Separators are folded before the Completed folder is mapped to its Incomplete sibling:
    // split at "/" alone, a dotted path has no parent and its pattern would match every list.
    QString generic = account ? EmailUtilities::standardizedFolderPath(path, *account) : path;
    // "Tarnwick.ReviewLists.Work.Completed" splits into four components, the last is replaced, and
    // the query looks for "Tarnwick/ReviewLists/Work/Incomplete". Empty components are dropped, so
    // a leading or doubled separator changes nothing.
    generic.replace(u'.', u'/');
    QStringList components = generic.split(u'/', Qt::SkipEmptyParts);
    if (!components.isEmpty() && generic.endsWith(QLatin1String("Completed")))
        components.last() = QStringLiteral("Incomplete");
    const Predicate where =
        FolderPattern::like(QStringLiteral("listPath"), components.join(u'/'),
                            FolderPattern::Extent::Prefix, Predicate::NoOptions);
    const QList<ReviewList *> lists = fetchLists(where, context);
    return lists.isEmpty() ? nullptr : lists.first();
}

ReviewList *ListRecords::listMessageIsIn(Message *message, const Context &context)
{
    message = RecordHandOver::makeSafe(message, context);
    const Folder *folder = message ? message->folder() : nullptr;
    if (!folder)
        return nullptr;
    // The account goes along so that a folder path in the account's own form is first put into the
    // generic form that listPath uses.
    return existingReviewListWithPath(folder->path(), context, folder->account());
}

bool ListRecords::setListDeleted(ReviewList *list, bool deleted, const Context &context)
{
    list = RecordHandOver::makeSafe(list, context);
    if (!list || !context || !context->existingObject(list->objectID()))
        return false;
    list->setDeletedString(deleted ? kDeletedMark : QString(""));
    return true;
}

// nullopt means the answer is unknown, after a null list, a null context or a failed count, and
// must not be read as "no folders". An empty root path gives a plain false without a query.
std::optional<bool> ListRecords::listHasFolders(ReviewList *list, const Context &context)
{
    list = RecordHandOver::makeSafe(list, context);
    if (!list || !context)
        return std::nullopt;
    const QString root = list->rootFolderPath();
    if (root.isEmpty())
        return false;
    // A sibling whose name merely starts the same ("Workshop" for the list "Work") does not
    // keep the list alive.
    const Predicate where =
        FolderPattern::like(QStringLiteral("path"), root, FolderPattern::Extent::FolderAndBelow,
                            Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
    auto counted = context->count(platform::FetchRequest(Folder::entityName(), where));
    if (!counted) {
        qWarning().noquote() << "store: folders of a list could not be counted:"
                             << counted.error().description;
        return std::nullopt;
    }
    return counted.value() > 0;
}

} // namespace tarnwick
