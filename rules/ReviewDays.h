#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

// Reminder days and their folders. A day's folder is "Tarnwick/ReviewOn/MMddyyyy" (generic
// form). The name travels to every other machine of the user through the server, so it is
// always written and read in the Gregorian calendar with ASCII digits, whatever the user's
// calendar and locale; which day a moment falls on follows the user's time zone
// (platform::Calendar). Stateless; any thread.
class ReviewDays final {
public:
    // Nullopt for an invalid moment or a year outside 1-9999, which has no eight-digit name.
    static std::optional<QString> folderPathForDay(QDate day);
    static std::optional<QString> folderPathForMoment(const QDateTime &moment);
    // The start of the day named by the path's last "/"-component, which must be exactly
    // eight ASCII digits naming a real Gregorian date.
    static std::optional<QDateTime> dayStartForFolderPath(const QString &genericPath);
    static std::optional<QDate> parseDayName(QStringView name);
    // Nullopt for an invalid moment: such a value has no day to start.
    static std::optional<QDateTime> midnightOnDate(const QDateTime &moment);

    ReviewDays() = delete;
};

} // namespace tarnwick
