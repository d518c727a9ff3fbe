/*
 * Turns the lists of the live queries into one flat list of rows. A search replaces everything
 * else, drafts come next, and otherwise the reminder sections are followed by the dated threads.
 * Dated rows get a header whenever the day differs from the one before, so the input must already
 * be ordered by day; only upcoming threads are sorted here. One counter is passed through the
 * thread sections, and its flag becomes moreMessagesExist.
 */
#include "threadlist/ThreadRowBuilder.h"

#include "platform/Calendar.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Draft.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"

#include <algorithm>

namespace tarnwick {

namespace {

const QString kTodaysReminders = QStringLiteral("Today's Reminders");
const QString kPastDueReminders = QStringLiteral("Past Due Reminders");

// Returns the primary message only if it and its thread are undeleted and it still has a context;
// callers skip the thread on null.
Message *livePrimary(Thread *thread)
{
    if (!thread || thread->isDeleted())
        return nullptr;
    Message *primary = thread->primaryMessage();
    if (!primary || primary->isDeleted() || !primary->context())
        return nullptr;
    return primary;
}

// The counter runs across sections; each section ends once a thread found the limit reached.
struct Counter {
    qint64 limit;
    qint64 shown = 0;
    bool more = false;
    // After a thread was added: true when its section must end.
    bool reached()
    {
        // The thread is already among the rows when this is asked, so a section can show one past
        // the limit. With limit 2 and two sections of five threads, the first shows three and
        // stops with shown at 2; the second shows one and stops.
        if (shown >= limit) {
            more = true;
            return true;
        }
        ++shown;
        return false;
    }
};

void addUndated(const QList<Thread *> &threads, ThreadListRows &rows, Counter &counter)
{
    for (Thread *thread : threads) {
        if (!livePrimary(thread))
            continue;
        rows << ThreadListRow::thread(thread->objectID());
        if (counter.reached())
            return;
    }
}

} // namespace

std::optional<QDateTime> ThreadRowBuilder::reminderDay(Thread *thread)
{
    Message *primary = livePrimary(thread);
    if (!primary)
        return std::nullopt;
    Folder *folder = primary->folder();
    if (!folder || !folder->account())
        return std::nullopt;
    // The path is brought to its standard form for the account first, as the date is read from
    // that form.
    const QString generic =
        EmailUtilities::standardizedFolderPath(folder->path(), *folder->account());
    return EmailUtilities::dateForReviewByDateFolderPath(generic);
}

QList<Thread *> ThreadRowBuilder::upcomingOrder(const QList<Thread *> &threads)
{
    struct Entry {
        Thread *thread;
        QDateTime day;
        double sent;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(threads.size()));
    for (Thread *thread : threads) {
        // A reminder day means livePrimary() succeeded, so the primary message can be read without
        // a check.
        if (auto day = reminderDay(thread))
            entries.push_back({thread, *day, thread->primaryMessage()->senderDate()});
    }
    // Threads with the same day and send time keep the order they came in.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.day != b.day)
            return a.day < b.day;
        return a.sent > b.sent;
    });
    QList<Thread *> ordered;
    ordered.reserve(qsizetype(entries.size()));
    for (const Entry &entry : entries)
        ordered << entry.thread;
    return ordered;
}

ThreadRowBuilder::Output ThreadRowBuilder::build(const Input &input)
{
    Output out;
    Counter counter{input.limit};
    ThreadListRows &rows = out.rows;

    if (input.search) {
        // An invalid previous day makes the first dated thread open with a header. Days 5, 5, 6
        // then give header 5, two threads, header 6, one thread.
        QDateTime previous;
        for (Thread *thread : *input.search) {
            Message *primary = livePrimary(thread);
            if (!primary)
                continue;
            QDateTime when = primary->day();
            if (!when.isValid())
                when = primary->senderDateAsDate();
            const QDateTime day = platform::Calendar::startOfDay(when);
            if (day != previous)
                rows << ThreadListRow::dayHeader(day);
            previous = day;
            rows << ThreadListRow::thread(thread->objectID());
            if (counter.reached())
                break;
        }
        if (!input.searchSentToServer)
            rows << ThreadListRow::searchOnServer();
        out.moreMessagesExist = counter.more;
        return out;
    }

    if (input.category == CategoryDrafts) {
        QDateTime previous;
        for (Draft *draft : input.drafts) {
            if (!draft || draft->isDeleted())
                continue;
            // A draft without a valid timestamp stands under today.
            const QDateTime stamp =
                draft->timestamp().isValid() ? draft->timestamp() : platform::Calendar::now();
            const QDateTime day = platform::Calendar::startOfDay(stamp);
            if (day != previous)
                rows << ThreadListRow::dayHeader(day);
            previous = day;
            rows << ThreadListRow::draft(draft->objectID());
        }
        // Drafts are not counted: the undeleted ones are shown whatever the limit, and
        // moreMessagesExist stays false.
        return out;
    }

    if (input.today && !input.today->isEmpty()) {
        rows << ThreadListRow::sectionTitle(kTodaysReminders);
        // Only the inbox collapses this section. The summary counts the threads as the query holds
        // them, without checking their primary messages, and takes nothing from the limit.
        if (input.category == CategoryInbox && input.todayCollapsed)
            rows << ThreadListRow::summary(kTodaysReminders, input.today->size());
        else
            addUndated(*input.today, rows, counter);
    }
    if (input.pastDue && !input.pastDue->isEmpty()) {
        rows << ThreadListRow::sectionTitle(kPastDueReminders);
        addUndated(*input.pastDue, rows, counter);
    }
    if (input.upcoming && !input.upcoming->isEmpty()) {
        QDateTime previous;
        for (Thread *thread : upcomingOrder(*input.upcoming)) {
            // upcomingOrder() dropped the threads without a reminder day, so the value is there.
            const QDateTime day = *reminderDay(thread);
            if (day != previous)
                rows << ThreadListRow::dayHeader(day);
            previous = day;
            rows << ThreadListRow::thread(thread->objectID());
            if (counter.reached())
                break;
        }
    }
    if (input.primary && !input.primary->isEmpty()) {
        if (input.category == CategoryDeleted)
            rows << ThreadListRow::emptyTrash();
        QDateTime previous;
        for (Thread *thread : *input.primary) {
            Message *primary = livePrimary(thread);
            if (!primary)
                continue;
            QDateTime when = primary->senderDateAsDate();
            if (!when.isValid())
                when = thread->lastUpdated();
            const QDateTime day = platform::Calendar::startOfDay(when);
            if (day != previous)
                rows << ThreadListRow::dayHeader(day);
            previous = day;
            rows << ThreadListRow::thread(thread->objectID());
            if (counter.reached())
                break;
        }
    }
    out.moreMessagesExist = counter.more;
    return out;
}

} // namespace tarnwick
