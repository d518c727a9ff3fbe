#pragma once

#include "platform/Calendar.h"

#include <QDateTime>

namespace tarnwick {

// The start of the date's day in the user's calendar and time zone; invalid for an invalid
// date. Any thread.
inline QDateTime midnight(const QDateTime &date)
{
    return platform::Calendar::startOfDay(date);
}

} // namespace tarnwick
