#include "store/MessageSaver.h"

#include "maillib/mime/MessageParser.h"
#include "platform/Dispatch.h"
#include "platform/objectstore/Predicate.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/FolderRecords.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/QuoteStripper.h"
#include "store/RecordHandOver.h"
#include "store/RecordLookup.h"
#include "store/Thread.h"
#include "store/ThreadingService.h"
#include "store/UidQueries.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace tarnwick {

using platform::Predicate;

namespace {

constexpr qint64 kReferenceMsecs = 978307200000LL; // 2001-01-01T00:00:00Z

// Links as a reader would recognise them: with a scheme, "www." hosts, and bare host names
// followed by a path. Brackets end a link, so "(link)" leaves "()" behind.
const QRegularExpression &linkPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(
            QStringLiteral("(?:\\b[a-z][a-z0-9+.-]*://|\\bmailto:|\\bwww\\.)[^\\s<>()\"]+"
                           "|\\b[a-z0-9-]+(?:\\.[a-z0-9-]+)*\\.[a-z]{2,}/[^\\s<>()\"]*"),
            QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        return re;
    }();
    return pattern;
}

QString withoutLinks(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    qsizetype from = 0;
    QRegularExpressionMatchIterator links = linkPattern().globalMatch(text);
    while (links.hasNext()) {
        const QRegularExpressionMatch link = links.next();
        kept += QStringView(text).mid(from, link.capturedStart() - from);
        from = link.capturedEnd();
    }
    kept += QStringView(text).mid(from);
    return kept;
}

// The raw message as UTF-8 text, or a null text when it is not valid UTF-8.
QString utf8Original(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return {};
    return text;
}

Contact *contactFor(const QString &mailbox, const MessageSaver::Context &context)
{
    if (mailbox.isEmpty())
        return nullptr;
    return RecordLookup::getOrCreate<Contact>(QStringLiteral("email"), mailbox.toLower(), context);
}

} // namespace

MessageSaver::MessageSaver(QString applicationFilesDirectory)
    : m_attachmentFiles(std::move(applicationFilesDirectory))
{
}

SavedMessages MessageSaver::saveMessages(const QList<maillib::MessageHeader> &headers,
                                         const QString &folderPath, Account *account,
                                         const Context &context) const
{
    SavedMessages saved;
    if (!context)
        return saved;
    if (platform::DispatchQueue::main().isCurrent())
        qWarning() << "store: headers are being saved on the main thread";
    Account *local = RecordHandOver::makeSafe(account, context);
    Folder *folder = FolderRecords::folderForPath(folderPath, local, true, 0, false, context);
    if (!folder)
        return saved;

    QList<maillib::MessageHeader> sorted = headers;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const maillib::MessageHeader &a, const maillib::MessageHeader &b) {
                         return a.uid > b.uid;
                     });

    // One question for the whole batch.
    QVariantList uids;
    uids.reserve(sorted.size());
    for (const maillib::MessageHeader &header : sorted)
        uids.append(qlonglong(header.uid));
    const Account *folderAccount = folder->account();
    const Predicate where =
        Predicate::in(QStringLiteral("uid"), uids) &&
        Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal, folder->path()) &&
        Predicate::compare(QStringLiteral("folder.account.address"), Predicate::Op::Equal,
                           folderAccount ? folderAccount->address() : QString()) &&
        !Predicate::compare(QStringLiteral("moved"), Predicate::Op::Like, QStringLiteral("YES"));
    QSet<quint32> stored;
    if (auto fetched = context->fetch(platform::FetchRequest(Message::entityName(), where))) {
        for (platform::ManagedObject *record : fetched.value()) {
            if (const auto *message = dynamic_cast<const Message *>(record))
                stored.insert(message->uid());
        }
    }

    for (const maillib::MessageHeader &header : sorted) {
        if (stored.contains(header.uid))
            continue;
        Message *message = insertRecord<Message>(*context);
        if (!message)
            continue;
        saveMessage(&header, nullptr, message, folder, local, context);
        // A batch that lists one UID twice makes one record.
        stored.insert(header.uid);
        saved.savedHeaders.append(header);
        saved.savedMessages.append(message);
    }
    return saved;
}

Message *MessageSaver::saveMessageContents(const maillib::MessageParser &parsed, quint32 uid,
                                           const QString &folderPath, Account *account,
                                           const Context &context) const
{
    if (!context)
        return nullptr;
    Account *local = RecordHandOver::makeSafe(account, context);
    Folder *folder = FolderRecords::folderForPath(folderPath, local, true, 0, false, context);
    const QList<Message *> messages = UidQueries::messagesWithUid(uid, folder, context);
    if (messages.isEmpty())
        return nullptr;
    Message *message = messages.first();
    saveMessage(nullptr, &parsed, message, folder, local, context);
    return message;
}

void MessageSaver::saveMessage(const maillib::MessageHeader *header,
                               const maillib::MessageParser *parsed, Message *message,
                               Folder *folder, Account *account, const Context &context) const
{
    Q_UNUSED(account);
    if (!message || !context)
        return;
    // The store keeps the inverse side of every link in step.
    if (folder && message->folder() != folder)
        message->setFolder(folder);
    if (header)
        fillFromHeader(*header, *message, context);

    if (!parsed) {
        if (!message->messageBody()) {
            MessageBody *body = insertRecord<MessageBody>(*context);
            if (body)
                message->setMessageBody(body);
        }
        return;
    }
    fillContents(*parsed, *message, context);
}

void MessageSaver::fillFromHeader(const maillib::MessageHeader &header, Message &message,
                                  const Context &context) const
{
    message.setFromName(header.from.displayName.isEmpty() ? QString()
                                                          : header.from.displayName.trimmed());
    message.setFromAddress(header.from.mailbox);
    message.setSpecialHeader(QString(""));
    message.setSubject(header.subject.trimmed());
    message.setUid(header.uid);
    if (header.size > 0)
        message.setMessageSize(header.size);
    message.setMessageId(header.messageId);
    message.setSent(message.wasSentByMe());
    message.setIsUnread(!(header.flags & maillib::MessageFlagSeen));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime date = header.date.isValid() && header.date <= now ? header.date : now;
    const double seconds = double(date.toMSecsSinceEpoch() - kReferenceMsecs) / 1000.0;
    message.setSenderDate(seconds);
    message.setSenderDateSpecial(seconds);
    if (const auto midnight = EmailUtilities::midnightOnDate(date))
        message.setDay(*midnight);

    if (!header.inReplyTo.isEmpty())
        message.setInReplyToMessageId(header.inReplyTo.first());

    if (Contact *sender = contactFor(header.from.mailbox, context)) {
        sender->setName(header.from.displayName.isEmpty() ? QString() : header.from.displayName);
        message.setFromContact(sender);
    }

    auto link = [&](const QList<maillib::Address> &addresses, auto addToMessage, QString *text) {
        for (const maillib::Address &address : addresses) {
            if (Contact *contact = contactFor(address.mailbox, context)) {
                if (contact->name().isEmpty() && !address.displayName.isEmpty())
                    contact->setName(address.displayName);
                (message.*addToMessage)(contact);
            }
            if (text)
                *text += address.rfc822Text() + QLatin1Char(',');
        }
    };
    QString allTo("");
    QString allCc("");
    link(header.to, &Message::addToObject, &allTo);
    link(header.cc, &Message::addCcObject, &allCc);
    link(header.bcc, &Message::addBccObject, nullptr);
    link(header.replyTo, &Message::addReplyToObject, nullptr);
    message.setAllTo(allTo);
    message.setAllCc(allCc);

    ThreadingService::threadForMessage(&message, header.references, header.inReplyTo, context);
}

void MessageSaver::fillContents(const maillib::MessageParser &parsed, Message &message,
                                const Context &context) const
{
    MessageBody *body = message.messageBody();
    if (!body) {
        body = insertRecord<MessageBody>(*context);
        if (!body)
            return;
        message.setMessageBody(body);
    }
    body->setHtmlBody(parsed.mainPartMimeType() == QLatin1String("text/plain")
                          ? QString("")
                          : parsed.htmlBodyRendering());
    // The body alone, straight from the parser: cutting header lines off the full rendering
    // would also cut body lines whenever a header value took more lines than expected.
    body->setBody(parsed.plainTextBodyRendering());
    if (const QString original = utf8Original(parsed.data()); !original.isEmpty())
        body->setOriginal(original);

    const QString preview = previewText(parsed.plainTextBodyRendering(), body->body());
    if (!preview.isEmpty())
        message.setPreview(preview);
    if (message.preview().isEmpty())
        message.setPreview(parsed.plainTextBodyRendering());

    message.setAttachmentsCount(int(parsed.attachments().size()));
    if (Thread *thread = message.thread())
        thread->setPreviewString(ThreadingService::changeMarker());
    m_attachmentFiles.saveAttachments(parsed, message, *body, *context);
}

QString MessageSaver::previewText(const QString &bodyRendering, const QString &storedBody)
{
    QString text = bodyRendering;
    if (!storedBody.isEmpty()) {
        text = QuoteStripper::stripQuotedReply(QString(), storedBody, false).top;
        text.replace(QStringLiteral("<br />"), QStringLiteral(" "));
    }
    text = withoutLinks(text);
    text.remove(QStringLiteral("()"));
    if (text.isEmpty())
        return text;
    static const QRegularExpression spaces(QStringLiteral("  +"));
    text.replace(spaces, QStringLiteral(" "));
    return text;
}

} // namespace tarnwick
