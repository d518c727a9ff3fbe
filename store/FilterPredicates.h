#pragma once

#include "platform/objectstore/Predicate.h"

#include <QString>
#include <QVariant>

namespace tarnwick {

// The thread-list predicates over `Thread`: filters by place, sender and account, the local
// search, and today's, past-due and upcoming reminders. Except the past-due one, each looks
// for a message of the thread that is not marked (`sequenceNumber` 0), so a message hidden
// for its move or waiting to be completed does not make its thread show. Folder paths match
// through FolderPattern; identifiers (addresses) match literally. Pure: read no records, any
// thread; those that involve today take the day when they are built.
class FilterPredicates final {
public:
    using Predicate = platform::Predicate;

    // Threads with a message whose `keyPath` compares with the value and whose mark is 0.
    // Under LIKE the value is a pattern: callers escape what must match literally.
    static Predicate anyUnmarkedMessage(const QString &keyPath, Predicate::Op op,
                                        const QVariant &value,
                                        Predicate::Options options = Predicate::NoOptions);
    // Threads with a message that meets the condition and whose mark is 0.
    static Predicate anyUnmarkedMessage(const Predicate &condition);
    // The same with the operator as text (ComparisonOperator); an unknown operator matches
    // nothing (logged).
    static Predicate anyUnmarkedMessage(const QString &keyPath, const QString &comparisonOperator,
                                        const QVariant &value);

    // The place (a folder path when given, else the category), then the account and the
    // sender when given; each may be met by a different message of the thread.
    static Predicate filter(int category, const QString &folderPath, const QString &sender,
                            const QString &account);
    // Any of the texts in the matching fields (case and diacritics ignored); nothing matches
    // when every text is empty.
    static Predicate search(const QString &all, const QString &subject, const QString &from,
                            const QString &with, const QString &to, const QString &body,
                            const QString &messageId);

    // Folders whose reminder day is today (from its midnight to the next).
    static Predicate todaysReminders();
    // The past-due folders (by category). Counts marked messages too: a thread stays in Past
    // Due while one of its messages there is hidden for a move.
    static Predicate pastDue();
    // Folders whose reminder day lies after today (upcoming) or before it; folders without a
    // day never match.
    static Predicate reminders(bool upcoming);

    FilterPredicates() = delete;
};

} // namespace tarnwick
