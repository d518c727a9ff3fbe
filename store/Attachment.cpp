/*
 * Gives typed access to one stored attachment's fields, each getter and setter sharing a key in
 * the StoreRecord base. AttachmentFiles fills the descriptive fields first and sets the file path
 * and download date only once the file is written.
 */
#include "store/Attachment.h"

#include "store/Message.h"

namespace tarnwick {

QString Attachment::attachmentId() const
{
    return textValue(QStringLiteral("attachmentId"));
}

void Attachment::setAttachmentId(const QString &value)
{
    setTextValue(QStringLiteral("attachmentId"), value);
}

QString Attachment::name() const
{
    return textValue(QStringLiteral("name"));
}

// For a text/calendar part, AttachmentFiles::recordWritten later replaces the part's file name
// with "invite.ics".
void Attachment::setName(const QString &value)
{
    setTextValue(QStringLiteral("name"), value);
}

QString Attachment::type() const
{
    return textValue(QStringLiteral("type"));
}

void Attachment::setType(const QString &value)
{
    setTextValue(QStringLiteral("type"), value);
}

QString Attachment::inlineAttachment() const
{
    return textValue(QStringLiteral("inlineAttachment"));
}

void Attachment::setInlineAttachment(const QString &value)
{
    setTextValue(QStringLiteral("inlineAttachment"), value);
}

QString Attachment::filepath() const
{
    return textValue(QStringLiteral("filepath"));
}

// Expects the encoded file URL from AttachmentFiles::fileUrl, not a plain path: ownedByAnother and
// recordNames find records by this exact text, so another spelling would leave the file looking
// unowned.
void Attachment::setFilepath(const QString &value)
{
    setTextValue(QStringLiteral("filepath"), value);
}

QDateTime Attachment::dateDownloaded() const
{
    return dateValue(QStringLiteral("dateDownloaded"));
}

void Attachment::setDateDownloaded(const QDateTime &value)
{
    setDateValue(QStringLiteral("dateDownloaded"), value);
}

QString Attachment::generic1() const
{
    return textValue(QStringLiteral("generic1"));
}

void Attachment::setGeneric1(const QString &value)
{
    setTextValue(QStringLiteral("generic1"), value);
}

QString Attachment::generic2() const
{
    return textValue(QStringLiteral("generic2"));
}

void Attachment::setGeneric2(const QString &value)
{
    setTextValue(QStringLiteral("generic2"), value);
}

Message *Attachment::message() const
{
    return toOneRecord<Message>(QStringLiteral("message"));
}

void Attachment::setMessage(Message *value)
{
    setToOne(QStringLiteral("message"), value);
}

} // namespace tarnwick
