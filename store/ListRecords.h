#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Predicate.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

class Account;
class Message;
class ReviewList;

// The user's lists: each is a `ReviewList` keyed by the generic path of its Incomplete folder
// ("Tarnwick/ReviewLists/<name>/Incomplete"). Every call runs on the queue of the context it
// is given; nothing here saves.
class ListRecords final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    // Neither hidden nor deleted.
    static platform::Predicate predicateForVisibleLists();
    // The visible lists in fetch order; nullopt when the fetch fails.
    static std::optional<QList<ReviewList *>> allLists(const Context &context);

    // The path of the list a user typed: "/", "." and "\" become "-", so the name is always
    // one path component. Empty for an empty name.
    static QString listPathForName(const QString &name);
    // The list for the name, found or new; null for an empty name.
    static ReviewList *createReviewListWithName(const QString &name, const Context &context);
    // The list with exactly this path, found or new (with an empty deleted mark).
    static ReviewList *createReviewListWithPath(const QString &listPath, const Context &context);
    static QList<ReviewList *> listsWithPath(const QString &listPath, const Context &context);
    // The list whose Incomplete or Completed folder the path names. The path is generic, or
    // local to `account` when one is given; either way "." and the account's delimiter
    // separate components. Null when no list matches.
    static ReviewList *existingReviewListWithPath(const QString &path, const Context &context,
                                                  const Account *account = nullptr);
    // The list whose folder holds the message, or null.
    static ReviewList *listMessageIsIn(Message *message, const Context &context);

    // Marks the list deleted ("YES123") or live (the empty text); answers whether the list
    // exists in the context.
    static bool setListDeleted(ReviewList *list, bool deleted, const Context &context);
    // Whether any folder record lies at or under the list's root folder.
    static std::optional<bool> listHasFolders(ReviewList *list, const Context &context);

    ListRecords() = delete;
};

} // namespace tarnwick
