#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarnwick {

// The data of threads dragged out of the thread list: the row ids of the Thread records, as
// plain decimal numbers, one a line. Ids rather than row numbers, so that a list that changes
// during the drag (new mail arriving) never moves other threads.
struct ThreadDragData {
    static QString mimeType() { return QStringLiteral("application/x-tarnwick-threads"); }

    static QByteArray encode(const QList<qint64> &rowIds)
    {
        QByteArray data;
        for (qint64 id : rowIds)
            data += QByteArray::number(id) + '\n';
        return data;
    }
    // Lines that are not a positive number are skipped.
    static QList<qint64> decode(const QByteArray &data)
    {
        QList<qint64> ids;
        for (const QByteArray &line : data.split('\n')) {
            bool ok = false;
            const qint64 id = line.trimmed().toLongLong(&ok);
            if (ok && id > 0)
                ids.append(id);
        }
        return ids;
    }
};

} // namespace tarnwick
