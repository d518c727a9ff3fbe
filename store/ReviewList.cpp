#include "store/ReviewList.h"

namespace tarnwick {

QString ReviewList::listPath() const
{
    return textValue(QStringLiteral("listPath"));
}

void ReviewList::setListPath(const QString &value)
{
    setTextValue(QStringLiteral("listPath"), value);
}

int ReviewList::hidden() const
{
    return int(integerValue(QStringLiteral("hidden")));
}

void ReviewList::setHidden(int value)
{
    setIntegerValue(QStringLiteral("hidden"), value);
}

QString ReviewList::deletedString() const
{
    return textValue(QStringLiteral("deletedString"));
}

void ReviewList::setDeletedString(const QString &value)
{
    setTextValue(QStringLiteral("deletedString"), value);
}

} // namespace tarnwick
