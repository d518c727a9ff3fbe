#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ObjectID.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick::platform {
class AggregateReader;
}

namespace tarnwick {

// The figures of the Nexil pane, worked out afresh from the store file on every call: reply
// time, mail per day over a 60-day window, today's organisation rate and mass-mailing share,
// the newest attachments, and the contacts written to most with alerts about their Inbox mail
// that has waited three days or more. Every operation but alerts() runs on the statistics
// context's queue (context()); alerts() may be read on any thread. Results are values and ids,
// never records. A store that refuses a question gives the statistic its empty value (0,
// (0, minutes), an empty list); so does a missing context.
class ExtStatsService final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    enum class TimeUnit { Minutes, Hours, Days, Weeks, Months };
    struct ReplyTime {
        qint64 value = 0;
        TimeUnit unit = TimeUnit::Minutes;
        bool operator==(const ReplyTime &) const = default;
    };
    struct Alert {
        QString text;
        platform::ObjectID message;
        QString messageId;
    };
    struct ContactRanking {
        platform::ObjectID contact;
        QString email;
        QString name;
        qint64 recentMessages = 0;
        bool highAlert = false;
    };
    struct AttachmentInfo {
        platform::ObjectID attachment;
        platform::ObjectID message;
        QString name;
        QString filepath;
        QString type;
        // Of the message, copied so that the strip reads no record.
        QString messageId;
        QString threadId;
        QString fromName;
        QString fromAddress;
        // The category of the message's folder (0 for a folder of none); -1 without a folder.
        qint64 category = -1;
    };

    // On the statistics context of CoreDataStack's shared instance; an address is the user's
    // own when the coordinator's accounts know it as an address or alias.
    static ExtStatsService &sharedManager();
    // `context` is asked on every call and may answer null; `isOwnAddress` is asked on the
    // context's queue.
    ExtStatsService(std::function<Context()> context,
                    std::function<bool(const QString &address)> isOwnAddress);
    ~ExtStatsService();

    Context context() const { return m_context(); }
    // Seconds since 1 January 2001 UTC, 60 days of 86,400 s before this object was made;
    // fixed, so the window grows while the application runs and the divisor stays 60.
    double sixtyDaysAgo() const { return m_sixtyDaysAgo; }

    ReplyTime replyTimeStats();
    qint64 averageMessagesReceived();
    qint64 averageMessagesSent();
    qint64 orgRateToday();
    // The junk test may mark messages in the statistics context; the marks reach the file
    // with that context's next save.
    qint64 massMailingPercent();
    QList<AttachmentInfo> recentAttachments(int n);
    // Rebuilds the alert list.
    QList<ContactRanking> topContacts(int n);
    // The list of the last topContacts() call, whole.
    QList<Alert> alerts() const;

    // The unit that suits an average reply time and the value rounded in it.
    static ReplyTime replyTimeForMinutes(double minutes);
    static QString unitWord(TimeUnit unit, qint64 value);

private:
    platform::AggregateReader *reader(const Context &context);
    qint64 countMessages(const Context &context, bool sent, double after);

    std::function<Context()> m_context;
    std::function<bool(const QString &)> m_isOwnAddress;
    const double m_sixtyDaysAgo;
    // Made on the context's queue for the coordinator it was made for.
    std::unique_ptr<platform::AggregateReader> m_reader;
    const void *m_readerCoordinator = nullptr;
    mutable std::mutex m_alertsMutex;
    QList<Alert> m_alerts;
};

} // namespace tarnwick
