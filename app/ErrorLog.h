#pragma once

#include <QDateTime>
#include <QString>

namespace tarnwick {

// The error log "errorlog.txt": one line per logged report, only ever appended to. The file is
// created readable by its owner only, since reports may name accounts and servers; each line
// goes out in one write, so lines of two processes never interleave. A log that cannot be
// written loses the line quietly: the report still reaches the screen. Any thread.
class ErrorLog final {
public:
    static QString fileName() { return QStringLiteral("errorlog.txt"); }

    // The log in this folder, made when missing.
    explicit ErrorLog(const QString &directory);

    // The line for a report: the time in UTC ("2026-12-14 09:00:00 +0000"), " - ", the
    // description text and a newline.
    static QByteArray line(const QDateTime &when, const QString &description);

    // Appends the line for the description at the current time; false when it was lost.
    bool append(const QString &description) const;
    QString path() const { return m_path; }

private:
    QString m_path;
};

} // namespace tarnwick
