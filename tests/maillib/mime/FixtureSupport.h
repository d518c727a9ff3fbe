/*
 * Loads test messages by name from TW_MIME_FIXTURES; a file that fails to open gives an empty
 * array.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarnwick::maillib::test {

inline QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(TW_MIME_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace tarnwick::maillib::test
