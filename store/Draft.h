#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick {

// One unsent message of a compose window, keyed by `threadId`; never sent to a server as a draft.
// `replyType` holds the compose kind as text ("kReply", ...).
class Draft final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("Draft"); }

    QString from() const;
    void setFrom(const QString &value);
    QString to() const;
    void setTo(const QString &value);
    QString cc() const;
    void setCc(const QString &value);
    QString bcc() const;
    void setBcc(const QString &value);
    QString subject() const;
    void setSubject(const QString &value);
    QString body() const;
    void setBody(const QString &value);
    QString generic1() const;
    void setGeneric1(const QString &value);
    QString generic2() const;
    void setGeneric2(const QString &value);
    QDateTime timestamp() const;
    void setTimestamp(const QDateTime &value);
    int outbox() const;
    void setOutbox(int value);
    QString inReplyTo() const;
    void setInReplyTo(const QString &value);
    QString threadId() const;
    void setThreadId(const QString &value);
    QString replyType() const;
    void setReplyType(const QString &value);
    QString signature() const;
    void setSignature(const QString &value);
    QString generic3() const;
    void setGeneric3(const QString &value);
    QString generic4() const;
    void setGeneric4(const QString &value);

    // The attached file paths, kept in `generic2` joined by ","; commas and "%" inside a path
    // are escaped, so every path comes back whole.
    QStringList attachments() const;
    void setAttachments(const QStringList &paths);
};

} // namespace tarnwick
