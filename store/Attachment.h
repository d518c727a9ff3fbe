#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Message;

// One attachment of a message whose data was written to a file; deleted with its message.
// `inlineAttachment` is "YES" for a part shown inside the HTML body.
class Attachment final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("Attachment"); }

    QString attachmentId() const;
    void setAttachmentId(const QString &value);
    QString name() const;
    void setName(const QString &value);
    QString type() const;
    void setType(const QString &value);
    QString inlineAttachment() const;
    void setInlineAttachment(const QString &value);
    QString filepath() const;
    void setFilepath(const QString &value);
    QDateTime dateDownloaded() const;
    void setDateDownloaded(const QDateTime &value);
    QString generic1() const;
    void setGeneric1(const QString &value);
    QString generic2() const;
    void setGeneric2(const QString &value);

    Message *message() const;
    void setMessage(Message *value);
};

} // namespace tarnwick
