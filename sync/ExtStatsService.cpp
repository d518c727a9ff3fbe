/*
 * Works out mail figures from the message store by two routes: SQL through a cached
 * AggregateReader where rows must be joined or averaged, and counts or fetches on the managed
 * object context where a predicate is enough. Dates are handled as seconds since
 * Message::referenceDate(), so "today" and the day windows become plain number comparisons.
 * Ranking the contacts also rebuilds the alert list, so alerts() stays empty until topContacts()
 * has run. That list is guarded by a mutex; the cached reader has no lock and relies on its
 * callers staying on one queue.
 */
#include "sync/ExtStatsService.h"

#include "mail/AccountService.h"
#include "platform/Calendar.h"
#include "platform/objectstore/AggregateReader.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "rules/EmailUtilities.h"
#include "store/Attachment.h"
#include "store/CoreDataStack.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

using platform::Predicate;

constexpr double kDay = 86400.0;
constexpr int kReplies = 30;
// topContacts() examines this many contacts for each place asked for, so n = 5 reads at most 70.
// The surplus makes up for own addresses and for contacts without recent mail, which drop out
// later.
constexpr int kContactsPerRank = 14;
constexpr double kRecentSeconds = 20 * kDay;

// Goes through milliseconds, so fractions of a second survive; a moment before the reference date
// gives a negative number.
double secondsSinceReference(const QDateTime &moment)
{
    return double(Message::referenceDate().msecsTo(moment)) / 1000.0;
}

double startOfToday()
{
    return secondsSinceReference(platform::Calendar::startOfDay(platform::Calendar::now()));
}

// Halves go away from zero.
qint64 nearest(double value)
{
    return qint64(std::llround(value));
}

Predicate messageCompare(const char *key, Predicate::Op op, const QVariant &value)
{
    return Predicate::compare(QString::fromLatin1(key), op, value);
}

} // namespace

ExtStatsService &ExtStatsService::sharedManager()
{
    // Built on first use, which is also the moment that fixes the 60-day window.
    static ExtStatsService instance(
        [] { return CoreDataStack::sharedManager().managedObjectContext(); },
        [](const QString &address) {
            AccountService *accounts = TarnwickService::sharedManager().accountService();
            // Without an account service no address counts as the user's own, so nobody is left
            // out of the ranking.
            return accounts && accounts->accountForAddressOrAlias(address) != nullptr;
        });
    return instance;
}

ExtStatsService::ExtStatsService(std::function<Context()> context,
                                 std::function<bool(const QString &)> isOwnAddress)
    : m_context(std::move(context))
    , m_isOwnAddress(std::move(isOwnAddress))
    , m_sixtyDaysAgo(secondsSinceReference(platform::Calendar::now()) - 60 * kDay)
{
}

// Defined here because the header only forward-declares AggregateReader, and the unique_ptr needs
// the complete type to delete it.
ExtStatsService::~ExtStatsService() = default;

// Hands out the cached reader and reopens it when the context has another coordinator. A failed
// opening leaves both members null, so the next call tries again. The service keeps ownership: the
// pointer must not be held across a later call, which may replace the reader.
platform::AggregateReader *ExtStatsService::reader(const Context &context)
{
    const void *coordinator = context->coordinator().get();
    if (!m_reader || m_readerCoordinator != coordinator) {
        auto opened = platform::AggregateReader::open(context->coordinator());
        m_reader = opened ? std::move(opened.value()) : nullptr;
        m_readerCoordinator = m_reader ? coordinator : nullptr;
    }
    return m_reader.get();
}

// Climbs one unit at a time and rounds only at the end, so the limits are tested on unrounded
// values: 59.6 minutes becomes 60 minutes, not 1 hour, while 90 minutes becomes 1.5 hours and is
// returned as 2 hours.
ExtStatsService::ReplyTime ExtStatsService::replyTimeForMinutes(double minutes)
{
    double value = minutes;
    TimeUnit unit = TimeUnit::Minutes;
    if (value >= 60) {
        value /= 60;
        unit = TimeUnit::Hours;
        if (value >= 24) {
            value /= 24;
            unit = TimeUnit::Days;
            if (value >= 30) {
                // The value is still in days here: 30 days give 4.29, returned as 4 weeks.
                value /= 7;
                unit = TimeUnit::Weeks;
                if (value >= 100) {
                    // Counts four weeks to a month, so 100 weeks, the least that gets here, give
                    // 25 months.
                    value *= 0.25;
                    unit = TimeUnit::Months;
                }
            }
        }
    }
    return {nearest(value), unit};
}

QString ExtStatsService::unitWord(TimeUnit unit, qint64 value)
{
    // Zero takes the singular form as 1 does, giving "hr" for both; minutes have a single form.
    const bool plural = value >= 2;
    switch (unit) {
    case TimeUnit::Minutes:
        return QStringLiteral("min");
    case TimeUnit::Hours:
        return plural ? QStringLiteral("hrs") : QStringLiteral("hr");
    case TimeUnit::Days:
        return plural ? QStringLiteral("dys") : QStringLiteral("day");
    case TimeUnit::Weeks:
        return plural ? QStringLiteral("wks") : QStringLiteral("wk");
    case TimeUnit::Months:
        return plural ? QStringLiteral("mos") : QStringLiteral("mnth");
    }
    return {};
}

// Averages the gap between a reply and the message it answers over at most 30 of the newest
// replies. When none of them has its original in the store, the answer is 0 minutes.
ExtStatsService::ReplyTime ExtStatsService::replyTimeStats()
{
    const Context context = m_context();
    platform::AggregateReader *read = context ? reader(context) : nullptr;
    if (!read)
        return {};
    // Each of the newest replies with the earliest stored copy of the message it answers.
    auto rows = read->rows(
        "SELECT r.{Message.senderDate}, (SELECT MIN(o.{Message.senderDate}) FROM {Message} o "
        "WHERE o.{Message.messageId} = r.{Message.inReplyToMessageId}) "
        "FROM {Message} r WHERE r.{Message.sent} = 1 AND r.{Message.inReplyToMessageId} IS NOT "
        "NULL AND r.{Message.inReplyToMessageId} != '' "
        "ORDER BY r.{Message.senderDate} DESC LIMIT ?",
        {kReplies});
    if (!rows)
        return {};
    qint64 count = 0;
    double total = 0;
    for (const platform::AggregateReader::Row &row : rows.value()) {
        // MIN over no rows is NULL: the answered message is not stored, so this reply adds to
        // neither the total nor the divisor.
        if (!row[1].isValid())
            continue;
        ++count;
        // Seconds to minutes: a reply sent 5,400 s after its original adds 90.
        total += (row[0].toDouble() - row[1].toDouble()) / 60.0;
    }
    // With one pair the total is already the average, and with none the test avoids dividing by
    // zero.
    return replyTimeForMinutes(count > 1 ? total / double(count) : total);
}

// Counts strictly after the given moment; a count that fails is reported as 0, just like an empty
// store.
qint64 ExtStatsService::countMessages(const Context &context, bool sent, double after)
{
    auto counted = context->count(platform::FetchRequest(
        Message::entityName(), messageCompare("sent", Predicate::Op::Equal, sent ? 1 : 0) &&
                                   messageCompare("senderDate", Predicate::Op::Greater, after)));
    return counted ? counted.value() : 0;
}

qint64 ExtStatsService::averageMessagesReceived()
{
    const Context context = m_context();
    // The quotient is rounded to whole messages: 90 in the window give 1.5 and so 2 a day, while
    // 29 give 0.
    return context ? nearest(double(countMessages(context, false, m_sixtyDaysAgo)) / 60.0) : 0;
}

qint64 ExtStatsService::averageMessagesSent()
{
    const Context context = m_context();
    return context ? nearest(double(countMessages(context, true, m_sixtyDaysAgo)) / 60.0) : 0;
}

// The share of mail received since midnight that is no longer in a folder of category 1: with 20
// received and 5 still there, (20 - 5) / 20 gives 75.
qint64 ExtStatsService::orgRateToday()
{
    const Context context = m_context();
    if (!context)
        return 0;
    const double today = startOfToday();
    auto received = context->count(platform::FetchRequest(
        Message::entityName(),
        messageCompare("sent", Predicate::Op::Equal, 0) &&
            messageCompare("senderDate", Predicate::Op::GreaterOrEqual, today)));
    auto inInbox = context->count(platform::FetchRequest(
        Message::entityName(), messageCompare("senderDate", Predicate::Op::GreaterOrEqual, today) &&
                                   messageCompare("folder.category", Predicate::Op::Equal, 1)));
    if (!received || !inInbox)
        return 0;
    const double d = double(received.value());
    // The divisor is at least 1, so a day without mail gives 0 and not a division by zero.
    return nearest((d - double(inInbox.value())) / std::max(d, 1.0) * 100.0);
}

// Loads the records instead of counting them, because the junk test needs the Message itself.
// Three junk messages among eight give 37.5, returned as 38.
qint64 ExtStatsService::massMailingPercent()
{
    const Context context = m_context();
    if (!context)
        return 0;
    auto fetched = context->fetch(platform::FetchRequest(
        Message::entityName(),
        messageCompare("sent", Predicate::Op::Equal, 0) &&
            messageCompare("senderDate", Predicate::Op::GreaterOrEqual, startOfToday()),
        {{QStringLiteral("senderDate"), false}}));
    if (!fetched)
        return 0;
    qint64 junk = 0;
    for (platform::ManagedObject *record : fetched.value()) {
        auto *message = dynamic_cast<Message *>(record);
        if (message && EmailUtilities::isAnyKindOfJunk(*message))
            ++junk;
    }
    // Divides by the number of fetched records, including any that the cast above passed over.
    const double n = double(fetched.value().size());
    return nearest(double(junk) / std::max(n, 1.0) * 100.0);
}

// Takes the newest attachments by the date of their message, with n as the fetch limit. The list
// can be shorter than n, since a record that is no Attachment is skipped without a replacement.
QList<ExtStatsService::AttachmentInfo> ExtStatsService::recentAttachments(int n)
{
    const Context context = m_context();
    if (!context || n <= 0)
        return {};
    // An absent mark matches no literal, so it counts as not inline.
    auto fetched = context->fetch(
        platform::FetchRequest(Attachment::entityName(),
                               !Predicate::compare(QStringLiteral("inlineAttachment"),
                                                   Predicate::Op::Equal, QStringLiteral("YES")),
                               {{QStringLiteral("message.senderDate"), false}}, n));
    if (!fetched)
        return {};
    QList<AttachmentInfo> answer;
    for (platform::ManagedObject *record : fetched.value()) {
        auto *attachment = dynamic_cast<Attachment *>(record);
        if (!attachment)
            continue;
        const Message *message = attachment->message();
        AttachmentInfo info{attachment->objectID(),
                            message ? message->objectID() : platform::ObjectID(),
                            attachment->name(), attachment->filepath(), attachment->type()};
        // An attachment without a message is still listed, with empty message fields and category
        // -1.
        if (message) {
            info.messageId = message->messageId();
            if (const Thread *thread = message->thread())
                info.threadId = thread->threadId();
            info.fromName = message->fromName();
            info.fromAddress = message->fromAddress();
            if (const Folder *folder = message->folder())
                info.category = folder->category();
        }
        answer.append(info);
    }
    return answer;
}

// Ranks in stages: take the contacts written to most, drop the user's own addresses, read the
// recent mail of the rest in one query, weigh the scores by it and keep the best n. A contact
// without recent mail yields no row in that query and so cannot appear, which means fewer than n
// entries may come back.
QList<ExtStatsService::ContactRanking> ExtStatsService::topContacts(int n)
{
    struct Recent {
        platform::ObjectID id;
        QString messageId;
        QString sender;
        double senderDate = 0;
        bool inInbox = false;
        bool answered = false;
    };
    struct Ranked {
        ContactRanking entry;
        qint64 score = 0;
        QList<Recent> recent;
    };

    // Collected apart from m_alerts and swapped in at the end, so a reader on another thread sees
    // the old list or the new one, not a half-built one.
    QList<Alert> alerts;
    QList<ContactRanking> result;
    const Context context = m_context();
    platform::AggregateReader *read = context && n > 0 ? reader(context) : nullptr;
    // Also taken when n is 0 or less. Each early exit clears the alerts, so that they do not
    // outlast the ranking they belonged to.
    if (!read) {
        std::lock_guard lock(m_alertsMutex);
        m_alerts.clear();
        return result;
    }
    const QDateTime now = platform::Calendar::now();
    // Whole seconds on both sides, as the recent-mail rule compares them.
    const qint64 recentAfter = qint64(secondsSinceReference(now) - kRecentSeconds);
    // The contacts written to most; the user's own addresses keep their places in this window
    // but are left out before their mail is read, which is often most of the store's.
    auto candidates = read->rows("SELECT id, {Contact.email}, {Contact.name}, "
                                 "IFNULL({Contact.countOfMessagesTo}, 0) FROM {Contact} "
                                 "ORDER BY {Contact.countOfMessagesTo} DESC LIMIT ?",
                                 {qlonglong(kContactsPerRank) * n});
    if (!candidates) {
        std::lock_guard lock(m_alertsMutex);
        m_alerts.clear();
        return result;
    }
    QList<platform::AggregateReader::Row> others;
    for (const platform::AggregateReader::Row &row : candidates.value()) {
        if (!m_isOwnAddress || !m_isOwnAddress(row[1].toString()))
            others.append(row);
    }
    // Most written to first, then by row, as the ranking breaks ties.
    std::stable_sort(others.begin(), others.end(), [](const auto &a, const auto &b) {
        // SQL leaves contacts with equal counts in no fixed order; the row id settles it.
        const qint64 x = a[3].toLongLong(), y = b[3].toLongLong();
        return x != y ? x > y : a[0].toLongLong() < b[0].toLongLong();
    });
    // json_each gives each element's array position as its key, so k.key in the query below is an
    // index into `others`. That list must not be reordered or shortened from here on.
    QJsonArray ids;
    for (const platform::AggregateReader::Row &row : others)
        ids.append(row[0].toLongLong());
    // Each kept contact's recent mail, newest first, in the order of `ids`. Answers are looked
    // for through the index on inReplyToMessageId (the unary + keeps SQLite from choosing the
    // thread's): most mail has none, so no row is read for it.
    auto rows = read->rows(
        "SELECT k.key, m.id, m.{Message.messageId}, m.{Message.fromName}, "
        "m.{Message.fromAddress}, m.{Message.senderDate}, f.{Folder.category}, "
        "EXISTS(SELECT 1 FROM {Message} a WHERE +a.{Message.thread} = m.{Message.thread} AND "
        "a.{Message.inReplyToMessageId} = m.{Message.messageId}) "
        "FROM json_each(?) k "
        "JOIN {Contact.messagesTo} l ON l.{Contact.messagesTo.self} = k.value "
        "JOIN {Message} m ON m.id = l.{Contact.messagesTo.other} "
        "LEFT JOIN {Folder} f ON f.id = m.{Message.folder} "
        "WHERE CAST(m.{Message.senderDate} AS INTEGER) > ? "
        "ORDER BY k.key, m.{Message.senderDate} DESC",
        {QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)), recentAfter});
    if (!rows) {
        std::lock_guard lock(m_alertsMutex);
        m_alerts.clear();
        return result;
    }
    // The SQL returns bare row ids; an ObjectID also needs the index of its entity in the model.
    const int contactEntity =
        context->coordinator()->model().entityNamed(QStringLiteral("Contact"))->index();
    const int messageEntity =
        context->coordinator()->model().entityNamed(QStringLiteral("Message"))->index();

    QList<Ranked> kept;
    // No valid index is -1, so the first accepted row opens an entry.
    qint64 current = -1;
    for (const platform::AggregateReader::Row &row : rows.value()) {
        const qint64 index = row[0].toLongLong();
        if (index < 0 || index >= others.size())
            continue;
        // The rows come sorted by k.key, so a changed index means the next contact begins. This
        // also guarantees that kept.last() below exists and is the right contact.
        if (index != current) {
            current = index;
            const platform::AggregateReader::Row &contact = others[index];
            Ranked ranked;
            ranked.entry.contact = platform::ObjectID(contactEntity, contact[0].toLongLong());
            ranked.entry.email = contact[1].toString();
            ranked.entry.name = contact[2].toString();
            ranked.score = contact[3].toLongLong();
            kept.append(ranked);
        }
        // The sender shown is the name, or the address when the name is empty. A message without a
        // folder has a NULL category, which reads as 0 and so not as the Inbox.
        const QString fromName = row[3].toString();
        kept.last().recent.append(
            {platform::ObjectID(messageEntity, row[1].toLongLong()), row[2].toString(),
             fromName.isEmpty() ? row[4].toString() : fromName, row[5].toDouble(),
             row[6].toLongLong() == 1, row[7].toLongLong() != 0});
    }
    // Weighs mail written by recent mail, with a factor of at least 3: 10 written and 2 recent
    // score 30, while 4 written and 12 recent score 48 and rank higher.
    for (Ranked &ranked : kept)
        ranked.score *= std::max<qint64>(3, ranked.recent.size());
    // Being stable, the sort leaves equal scores in their earlier order, most written to first.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Ranked &a, const Ranked &b) { return a.score > b.score; });

    const double nowSeconds = secondsSinceReference(now);
    for (const Ranked &ranked : kept) {
        if (result.size() >= n)
            break;
        ContactRanking entry = ranked.entry;
        for (const Recent &message : ranked.recent) {
            if (!message.inInbox || message.answered || message.sender.isEmpty())
                continue;
            // Rounded before the test, so a message counts as three days old from 2.5 days on.
            const qint64 days = nearest((nowSeconds - message.senderDate) / 60 / 60 / 24);
            if (days < 3)
                continue;
            alerts.append({QStringLiteral("You have a message from %1 that has been waiting for "
                                          "a reply or organization for %2 days.")
                               .arg(message.sender)
                               .arg(days),
                           message.id, message.messageId});
            // Counts only the messages that raised an alert, not all the recent mail that went
            // into the score.
            ++entry.recentMessages;
        }
        entry.highAlert = entry.recentMessages > 0;
        result.append(entry);
    }
    // Declared after `alerts`, the lock is released first, so the swapped-out old list is freed
    // without holding the mutex.
    std::lock_guard lock(m_alertsMutex);
    m_alerts.swap(alerts);
    return result;
}

QList<ExtStatsService::Alert> ExtStatsService::alerts() const
{
    // The returned copy is made while the lock is held.
    std::lock_guard lock(m_alertsMutex);
    return m_alerts;
}

} // namespace tarnwick
