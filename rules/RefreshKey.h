#pragma once

#include <QString>

namespace tarnwick {

// The text that names a sync target for the coordinator's counters and progress reports and
// for the views that show them: a category (all accounts), a list (all accounts), or one
// folder of one account. Always upper case. Stateless; any thread.
class RefreshKey final {
public:
    static QString forTarget(int category, const QString &folderPath,
                             const QString &accountAddress);
    // The key followed by "-" and the counter type ("moving", "syncWrapper"), or the plain key
    // when the type is empty.
    static QString forTarget(int category, const QString &folderPath, const QString &accountAddress,
                             const QString &type);

    RefreshKey() = delete;
};

} // namespace tarnwick
