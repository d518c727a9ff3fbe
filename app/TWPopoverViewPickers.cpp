/*
 * Supplies the names the pickers offer, judges which new names may be made, and turns a committed
 * name into a record for the opener's callback. Lists and folders each have a map from name or
 * path to record id, filled at first use and read by both the offers and the commits. A commit
 * whose name is in the map finishes at once with the existing record. For another name the record
 * is created and saved in the queued context, and its id alone travels back to the main queue. The
 * commits do not call isAcceptableNewName() themselves, so the name has to be checked before it
 * reaches them.
 */
#include "app/TWPopoverView.h"
#include "platform/Dispatch.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/EmailUtilities.h"
#include "rules/TextUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/ReviewList.h"
#include "sync/TarnwickService.h"

#include <QRegularExpression>

#include <algorithm>

// The list and folder pickers' names, what may be created, and the commits that create.

namespace tarnwick {

namespace {

// The map hands its keys over in case-sensitive order, and the stable sort keeps that order
// between names that differ only in case: "ARCHIVE", "Work", "archive" becomes "ARCHIVE",
// "archive", "Work".
QStringList sortedKeys(const QMap<QString, platform::ObjectID> &map)
{
    QStringList keys = map.keys();
    std::stable_sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return keys;
}

// Both sides pass through the same capitalisation before the prefix test, and the matches are
// returned in their stored spelling and in the order of `sorted`.
QStringList typeAhead(const QStringList &sorted, const QString &text)
{
    const QString typed = capitalizedString(text);
    QStringList matches;
    for (const QString &name : sorted) {
        if (capitalizedString(name).startsWith(typed))
            matches.append(name);
    }
    return matches;
}

} // namespace

// ---- Names and paths

QStringList TWPopoverView::listNames()
{
    if (!m_listsByNames) {
        // The map is created before the engine is asked, so an empty or failed read also counts as
        // read and is not repeated by the next call.
        m_listsByNames.emplace();
        if (m_engine && m_engine->dataStoreService()) {
            const auto lists = m_engine->dataStoreService()->allListsInMoc(nullptr);
            for (ReviewList *list : lists.value_or(QList<ReviewList *>())) {
                // Names are the keys: of two lists with the same name, the one inserted later is
                // the one the picker leads to.
                if (list)
                    m_listsByNames->insert(list->name(), list->objectID());
            }
        }
    }
    return sortedKeys(*m_listsByNames);
}

// Works like listNames(), but from the account's record in the main context; without an account
// the result is empty. The keys are generic paths, so commitFolder() can look up exactly the text
// that was offered.
QStringList TWPopoverView::folderPaths()
{
    if (!m_foldersByPaths) {
        m_foldersByPaths.emplace();
        if (Account *account = accountInMain()) {
            const QList<Folder *> all = account->folders();
            const std::vector<Folder *> visible = EmailUtilities::allNonTWFoldersFromFolders(
                std::vector<Folder *>(all.begin(), all.end()));
            for (Folder *folder : visible) {
                // A node of the server's tree holds no mail: nothing can be moved there.
                if (!folder->noSelect())
                    m_foldersByPaths->insert(folder->genericFolderPath(), folder->objectID());
            }
        }
    }
    return sortedKeys(*m_foldersByPaths);
}

QStringList TWPopoverView::listNamesForTypedText(const QString &text)
{
    return typeAhead(listNames(), text);
}

QStringList TWPopoverView::folderPathsForTypedText(const QString &text)
{
    return typeAhead(folderPaths(), text);
}

// Unlike the typed-text lookups this compares case as it stands: "Wo" offers "Work" but not
// "work". Empty text offers nothing, since every name begins with it.
QStringList TWPopoverView::completions(const QString &text)
{
    if (text.isEmpty())
        return {};
    QStringList matches;
    for (const QString &name : (m_type == ListPicker ? listNames() : folderPaths())) {
        if (name.startsWith(text))
            matches.append(name);
    }
    return matches;
}

// Rules for both types come first, then those for folder paths. Only the first component is held
// against the reserved name, in any case: "tarnwick/Notes" is refused, "Notes/Tarnwick" passes.
bool TWPopoverView::isAcceptableNewName(const QString &name, int type)
{
    if (name.trimmed().isEmpty())
        return false;
    // Besides line breaks and NUL this refuses "*" and "%", which are wildcards in IMAP's LIST
    // command.
    for (const QChar c : name) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0) ||
            c == QLatin1Char('*') || c == QLatin1Char('%'))
            return false;
    }
    if (type != FolderPicker)
        return true;
    // A generic path separates its components with "/" and ".".
    const QStringList components = name.split(QRegularExpression(QStringLiteral("[/.]")));
    // Splitting keeps empty parts, so "Work//Old" gives "Work", "" and "Old" and is refused, as is
    // a path with a separator at either end.
    for (const QString &component : components) {
        if (component.trimmed().isEmpty() || component == QLatin1String(".") ||
            component == QLatin1String(".."))
            return false;
    }
    // The application's own tree is filed by the application alone.
    return components.first().compare(QLatin1String("Tarnwick"), Qt::CaseInsensitive) != 0;
}

// ---- Commits

void TWPopoverView::commitList(const QString &name)
{
    // Called for its side effect: it fills the map that is dereferenced below. The lookup is
    // exact, so "work" counts as a new name when only "Work" is known.
    listNames();
    if (const auto known = m_listsByNames->constFind(name); known != m_listsByNames->cend()) {
        auto *list = dynamic_cast<ReviewList *>(
            m_engine->managedObjectContext()->existingObject(known.value()));
        // The id may outlive its record; then the popover stays open and keeps its callback.
        if (!list)
            return;
        // Taking the callback out of the member first means it can run only once, and the local
        // copy is still there after close() without touching the popover again.
        auto selected = std::exchange(m_selectedList, {});
        close();
        if (selected)
            selected(list);
        return;
    }
    DataStoreService *store = m_engine ? m_engine->dataStoreService() : nullptr;
    const auto queued = store ? store->queuedManagedObjectContext() : nullptr;
    const auto main = m_engine ? m_engine->managedObjectContext() : nullptr;
    if (!queued || !main)
        return;
    // Stays set until the main-queue block below clears it; the button text is refreshed at both
    // ends.
    m_committing = true;
    setButtonText();
    // The popover can be destroyed while the queued work is under way, so the blocks hold a
    // guarded pointer, which is tested only back on the main queue.
    const QPointer<TWPopoverView> self(this);
    const QPointer<DataStoreService> guard(store);
    queued->perform([self, guard, store, queued, main, name] {
        platform::ObjectID made;
        // save() gives a false value on success. If creating or saving fails, `made` stays null,
        // and that is how the main-queue block learns of the failure.
        if (ReviewList *list = store->createReviewListWithName(name); list && !queued->save())
            made = list->objectID();
        platform::DispatchQueue::main().async([self, guard, store, main, made] {
            if (!self)
                return;
            self->m_committing = false;
            // A record belongs to its context, so the main context looks up its own one by id
            // instead of receiving the queued context's pointer.
            auto *list =
                made.isNull() ? nullptr : dynamic_cast<ReviewList *>(main->existingObject(made));
            // On failure the popover stays open with its callback in place, so the user can commit
            // again.
            if (!list) {
                self->setButtonText();
                return;
            }
            // `store` is a plain pointer; `guard` tells whether the object behind it still exists.
            if (guard)
                store->saveChangesToMainMoc();
            auto selected = std::exchange(self->m_selectedList, {});
            self->close();
            if (selected)
                selected(list);
        });
    });
}

// Follows the same course as commitList(), with the generic path as key; creating a folder also
// needs an account to put it in.
void TWPopoverView::commitFolder(const QString &path)
{
    folderPaths();
    if (const auto known = m_foldersByPaths->constFind(path); known != m_foldersByPaths->cend()) {
        auto *folder =
            dynamic_cast<Folder *>(m_engine->managedObjectContext()->existingObject(known.value()));
        if (!folder)
            return;
        auto selected = std::exchange(m_selectedFolder, {});
        close();
        if (selected)
            selected(folder);
        return;
    }
    DataStoreService *store = m_engine ? m_engine->dataStoreService() : nullptr;
    const auto queued = store ? store->queuedManagedObjectContext() : nullptr;
    const auto main = m_engine ? m_engine->managedObjectContext() : nullptr;
    if (!queued || !main || m_account.isNull())
        return;
    m_committing = true;
    setButtonText();
    const QPointer<TWPopoverView> self(this);
    const QPointer<DataStoreService> guard(store);
    // Copied on the main thread, so the queued block does not read a member of the popover.
    const platform::ObjectID accountID = m_account;
    queued->perform([self, guard, store, queued, main, accountID, path] {
        platform::ObjectID made;
        // The account is fetched again in the queued context because the new folder is created
        // there beside it. If it no longer exists there, `folder` is null and `made` stays null.
        auto *account = dynamic_cast<Account *>(queued->existingObject(accountID));
        // The server folder itself is made by the move that files mail there.
        if (Folder *folder =
                account ? DataStoreService::createFolderForPath(path, account, 0, false, queued)
                        : nullptr;
            folder && !queued->save())
            made = folder->objectID();
        platform::DispatchQueue::main().async([self, guard, store, main, made] {
            if (!self)
                return;
            self->m_committing = false;
            auto *folder =
                made.isNull() ? nullptr : dynamic_cast<Folder *>(main->existingObject(made));
            // Covers a missing account, a failed creation and a failed save alike: the button
            // returns to its normal text and the popover stays open.
            if (!folder) {
                self->setButtonText();
                return;
            }
            if (guard)
                store->saveChangesToMainMoc();
            // As in commitList(), the callback leaves the member before close() and runs last,
            // when the popover has already closed.
            auto selected = std::exchange(self->m_selectedFolder, {});
            self->close();
            if (selected)
                selected(folder);
        });
    });
}

} // namespace tarnwick
