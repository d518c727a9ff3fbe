/*
 * Declares the record that holds a message's texts apart from the message itself, so that it can
 * exist, still without text, once the header is saved.
 */
#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Message;

// The fetched content of one message; deleted with its message.
class MessageBody final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("MessageBody"); }

    // Null until contents are saved, then at least empty; Message::hasStoredContents() reads
    // `body` and `htmlBody` this way.
    QString body() const;
    void setBody(const QString &value);
    QString htmlBody() const;
    void setHtmlBody(const QString &value);
    QString original() const;
    void setOriginal(const QString &value);
    QString generic1() const;
    void setGeneric1(const QString &value);
    QString generic2() const;
    void setGeneric2(const QString &value);
    QString generic3() const;
    void setGeneric3(const QString &value);
    QString generic4() const;
    void setGeneric4(const QString &value);

    Message *message() const;
    void setMessage(Message *value);
};

} // namespace tarnwick
