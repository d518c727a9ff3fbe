/*
 * Builds the conditions behind the thread lists as Predicate values and runs none of them. Most
 * builders end in the anyUnmarkedMessage overload that takes a whole condition; it turns "some
 * message of the thread meets this" into a count over the thread's messages. Parts joined
 * afterwards are separate counts, so what must hold for one and the same message has to be joined
 * before it goes in. Input that cannot be used, such as an unknown operator or a day without valid
 * bounds, gives a predicate that matches nothing.
 */
#include "store/FilterPredicates.h"

#include "platform/Calendar.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/ComparisonOperator.h"
#include "store/FolderPattern.h"

#include <QDebug>
#include <QList>

namespace tarnwick {

using platform::Predicate;

namespace {

const QString kMessages = QStringLiteral("messages");
constexpr Predicate::Options kCaseAndDiacritics =
    Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;

// Makes one count for each key path and joins them with OR, so a hit in a single field is enough.
Predicate anyContaining(const QStringList &keyPaths, const QString &text)
{
    QList<Predicate> parts;
    for (const QString &keyPath : keyPaths)
        parts.append(FilterPredicates::anyUnmarkedMessage(keyPath, Predicate::Op::Contains, text,
                                                          kCaseAndDiacritics));
    return Predicate::orOf(parts);
}

} // namespace

Predicate FilterPredicates::anyUnmarkedMessage(const QString &keyPath, Predicate::Op op,
                                               const QVariant &value, Predicate::Options options)
{
    return anyUnmarkedMessage(Predicate::compare(keyPath, op, value, options));
}

Predicate FilterPredicates::anyUnmarkedMessage(const Predicate &condition)
{
    // The mark test sits inside the count, so the message that meets the condition must itself be
    // unmarked. With message A matching but marked 3, and message B unmarked but not matching, the
    // count is 0 and the thread stays out.
    return Predicate::count(
        kMessages,
        condition && Predicate::compare(QStringLiteral("sequenceNumber"), Predicate::Op::Equal, 0),
        Predicate::Op::Greater, 0);
}

Predicate FilterPredicates::anyUnmarkedMessage(const QString &keyPath,
                                               const QString &comparisonOperator,
                                               const QVariant &value)
{
    // The text yields options as well as an operator, and both are passed on. An unknown operator
    // must not simply drop the condition, as that would widen the list instead of emptying it.
    const auto parsed = ComparisonOperator::parse(comparisonOperator);
    if (!parsed) {
        qWarning().noquote() << "store: unknown comparison" << comparisonOperator << "on"
                             << keyPath;
        return Predicate::falsePredicate();
    }
    return anyUnmarkedMessage(keyPath, parsed->op, value, parsed->options);
}

Predicate FilterPredicates::filter(int category, const QString &folderPath, const QString &sender,
                                   const QString &account)
{
    // The category is ignored once a folder path is given. The path is matched without regard to
    // case, and subfolders do not count.
    const Predicate place =
        folderPath.isEmpty()
            ? anyUnmarkedMessage(QStringLiteral("folder.category"), Predicate::Op::Equal, category)
            : anyUnmarkedMessage(FolderPattern::like(QStringLiteral("folder.path"), folderPath,
                                                     FolderPattern::Extent::Folder,
                                                     Predicate::CaseInsensitive));
    // The place leads: it is met by the fewest threads (an account's folder among all of the
    // account's mail), and SQLite reads the matches from the first of equal-looking tests.
    QList<Predicate> parts{place};
    // An empty account or sender sets no limit. The address is escaped because LIKE would read a
    // "*" or "?" in it as a wildcard.
    if (!account.isEmpty())
        parts.append(anyUnmarkedMessage(QStringLiteral("folder.account.address"),
                                        Predicate::Op::Like, Predicate::escapeLike(account)));
    if (!sender.isEmpty())
        parts.append(anyUnmarkedMessage(QStringLiteral("fromContact.email"), Predicate::Op::Like,
                                        Predicate::escapeLike(sender)));
    return parts.size() == 1 ? place : Predicate::andOf(parts);
}

Predicate FilterPredicates::search(const QString &all, const QString &subject, const QString &from,
                                   const QString &with, const QString &to, const QString &body,
                                   const QString &messageId)
{
    // The texts are held by reference to the parameters, which is enough because the table does
    // not outlive the call. The rows are alternatives: "anna" in `all` and "report" in `subject`
    // finds threads with "anna" in one of the five fields or "report" in the subject, not just
    // those with both.
    const std::pair<const QString &, QStringList> fields[] = {
        {all, {"subject", "fromAddress", "fromName", "allCc", "allTo"}},
        {body, {"messageBody.body"}},
        {subject, {"subject"}},
        {from, {"fromAddress", "fromName"}},
        {to, {"allCc", "allTo"}},
        {with, {"fromAddress", "fromName", "allCc", "allTo"}},
        {messageId, {"messageId"}},
    };
    QList<Predicate> parts;
    for (const auto &[text, keyPaths] : fields) {
        if (!text.isEmpty())
            parts.append(anyContaining(keyPaths, text));
    }
    return parts.isEmpty() ? Predicate::falsePredicate() : Predicate::orOf(parts);
}

Predicate FilterPredicates::todaysReminders()
{
    // The folder's reminder day (given when the folder is named for a day), not its name:
    // a range on the day's index reaches today's few folders without reading every other.
    const QDate today = platform::Calendar::dayOf(platform::Calendar::now());
    // The start is included and the end is not, so a reminder at the next midnight belongs to
    // tomorrow. The end comes from the next calendar day, not from adding 24 hours, which would
    // miss midnight when the clocks change.
    const QDateTime start = platform::Calendar::startOfDay(today);
    const QDateTime end = platform::Calendar::startOfDay(today.addDays(1));
    if (!start.isValid() || !end.isValid())
        return Predicate::falsePredicate();
    const QString day = QStringLiteral("folder.remindDate");
    // Both bounds go into one condition so that a single folder must lie between them. As two
    // counts, a message in last week's folder and another in next week's would together pass as
    // today.
    return anyUnmarkedMessage(Predicate::compare(day, Predicate::Op::GreaterOrEqual, start) &&
                              Predicate::compare(day, Predicate::Op::Less, end));
}

Predicate FilterPredicates::pastDue()
{
    // The category the store gives each account's past-due folder. Asked as a range: its SQL
    // then passes over messages without a folder, so the folder's category index can lead.
    const QString category = QStringLiteral("folder.category");
    // Both bounds are the same value, so the range holds exactly that category.
    return Predicate::any(
        kMessages,
        Predicate::compare(category, Predicate::Op::GreaterOrEqual, int(CategoryPastDue)) &&
            Predicate::compare(category, Predicate::Op::LessOrEqual, int(CategoryPastDue)));
}

// Both comparisons are strict: a folder whose day equals the computed midnight is in neither list.
Predicate FilterPredicates::reminders(bool upcoming)
{
    const auto midnight = EmailUtilities::midnightOnDate(platform::Calendar::now());
    if (!midnight)
        return Predicate::falsePredicate();
    return anyUnmarkedMessage(QStringLiteral("folder.remindDate"),
                              upcoming ? Predicate::Op::Greater : Predicate::Op::Less, *midnight);
}

} // namespace tarnwick
