#pragma once

#include "tests/support/Wait.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace tarnwick::test {

// Makes `window` the active window, asking again every second until it is. Tests running side
// by side share one display, and a window another test shows meanwhile takes the activation:
// asked for once, it may never come.
inline bool activate(QWidget *window, int timeoutMs = kWindowActivation)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        window->raise();
        window->activateWindow();
        const int step = int(std::min<qint64>(1000, std::max<qint64>(1, deadline.remainingTime())));
        if (QTest::qWaitForWindowActive(window, step))
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

} // namespace tarnwick::test
