/*
 * Builds one debug line from a message and its place in the source, and sends it to standard
 * output as UTF-8.
 */
#include "DebugLine.h"

#include <QFileInfo>

#include <cstdio>

namespace tarnwick {

QString debugLineText(const QString &message, const char *file, const char *function, int line)
{
    // completeBaseName drops only the last extension: "a/Foo.test.cpp" gives "Foo.test".
    const QString source = QFileInfo(QString::fromUtf8(file ? file : "")).completeBaseName();
    return source + u'.' + QString::fromUtf8(function ? function : "") + u'[' +
           QString::number(line) + QLatin1String("]: ") + message;
}

void logDebugLine(const QString &message, const char *file, const char *function, int line)
{
    const QByteArray bytes = (debugLineText(message, file, function, line) + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace tarnwick
