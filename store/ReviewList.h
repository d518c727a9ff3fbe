#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

// One user list, keyed by `listPath` (the generic path of its Incomplete folder). A list the user
// deleted keeps its record with `deletedString` "YES123".
class ReviewList final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("ReviewList"); }

    QString listPath() const;
    void setListPath(const QString &value);
    int hidden() const;
    void setHidden(int value);
    QString deletedString() const;
    void setDeletedString(const QString &value);

    // Derived from `listPath`; each answers the empty text for a path without "/".
    QString name() const;
    QString rootFolderPath() const;
    QString completedFolderPath() const;
};

} // namespace tarnwick
