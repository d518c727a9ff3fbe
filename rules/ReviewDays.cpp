/*
 * Translates between days and folder names of month, day and year digits. Writing and parsing must
 * agree on that layout, since a name written here is read back by parseDayName. Time zone
 * questions are left to platform::Calendar, and a value without a usable day comes back as
 * nullopt.
 */
#include "ReviewDays.h"

#include "platform/Calendar.h"

#include <QDebug>

namespace tarnwick {

namespace {

const QString kReviewOnRoot = QStringLiteral("Tarnwick/ReviewOn/");

} // namespace

std::optional<QString> ReviewDays::folderPathForDay(QDate day)
{
    // A year beyond 9999 would widen the name past the eight characters parseDayName demands.
    if (!day.isValid() || day.year() < 1 || day.year() > 9999)
        return std::nullopt;
    // QDate's own accessors are Gregorian; asprintf writes ASCII digits in any locale.
    return kReviewOnRoot + QString::asprintf("%02d%02d%04d", day.month(), day.day(), day.year());
}

std::optional<QString> ReviewDays::folderPathForMoment(const QDateTime &moment)
{
    return folderPathForDay(platform::Calendar::dayOf(moment));
}

std::optional<QDate> ReviewDays::parseDayName(QStringView name)
{
    if (name.size() != 8)
        return std::nullopt;
    // Compared by range because QChar::isDigit also accepts digits of other scripts, for which the
    // subtraction below would give wrong values.
    for (QChar c : name) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const auto number = [name](qsizetype from, qsizetype length) {
        int value = 0;
        for (QChar c : name.sliced(from, length))
            value = value * 10 + (c.unicode() - u'0');
        return value;
    };
    // "03152024" gives year 2024, month 3, day 15. "02302024" passes the digit test but is no real
    // date, so isValid rejects it.
    const QDate day(number(4, 4), number(0, 2), number(2, 2));
    if (!day.isValid())
        return std::nullopt;
    return day;
}

std::optional<QDateTime> ReviewDays::dayStartForFolderPath(const QString &genericPath)
{
    const qsizetype slash = genericPath.lastIndexOf(u'/');
    // Rejects a path with no slash and one that ends in a slash. The folders before the last slash
    // are not checked.
    if (slash < 0 || slash + 1 >= genericPath.size())
        return std::nullopt;
    const auto day = parseDayName(QStringView(genericPath).sliced(slash + 1));
    if (!day)
        return std::nullopt;
    const QDateTime start = platform::Calendar::startOfDay(*day);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

std::optional<QDateTime> ReviewDays::midnightOnDate(const QDateTime &moment)
{
    if (!moment.isValid()) {
        qWarning() << "Invalid date value: value of" << moment << "is invalid";
        return std::nullopt;
    }
    const QDateTime start = platform::Calendar::startOfDay(moment);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

} // namespace tarnwick
