#pragma once

#include "threadlist/ThreadListRow.h"

#include <QList>

#include <optional>

namespace tarnwick {

class Draft;
class Thread;

// Builds the thread list's rows from what its live queries hold: search results by day with
// the search-on-server row, drafts by day, or the reminder sections followed by the dated
// threads, stopping each section at the page limit. Records are of the main context and read
// on the main thread; a thread whose primary message is gone is left out.
class ThreadRowBuilder final {
public:
    struct Input {
        int category = 0;
        qint64 limit = 75;
        // Present when the section's query exists (an empty list is an existing, empty query).
        std::optional<QList<Thread *>> search;
        bool searchSentToServer = false;
        QList<Draft *> drafts;
        std::optional<QList<Thread *>> today;
        bool todayCollapsed = false;
        std::optional<QList<Thread *>> pastDue;
        std::optional<QList<Thread *>> upcoming;
        std::optional<QList<Thread *>> primary;
    };
    struct Output {
        ThreadListRows rows;
        bool moreMessagesExist = false;
    };

    static Output build(const Input &input);

    // The reminder day of an upcoming thread: midnight of the day its primary message's
    // folder names; nullopt when the folder names none.
    static std::optional<QDateTime> reminderDay(Thread *thread);
    // Threads without a reminder day are dropped; the rest by day, the later-sent first
    // within a day.
    static QList<Thread *> upcomingOrder(const QList<Thread *> &threads);
};

} // namespace tarnwick
