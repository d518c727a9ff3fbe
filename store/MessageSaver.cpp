/*
 * Turns parsed mail headers and contents into store records. Headers come in batches:
 * saveMessages() drops those already stored, looks up contacts and threads for the rest together,
 * then fills one new record per UID through fillMessage() and fillFromHeader(). Contents come
 * later for one message: saveMessageContents() finds the record by UID and goes through
 * saveMessage() and fillMessage() to fillContents(). Both ways share fillMessage(), where a null
 * header or a null parser means that half is left alone. The lookups live for one batch and must
 * be built from the same headers that are then filled in.
 */
#include "store/MessageSaver.h"

#include "maillib/mime/MessageParser.h"
#include "platform/Calendar.h"
#include "platform/Dispatch.h"
#include "platform/TextSearch.h"
#include "platform/objectstore/Predicate.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/FolderRecords.h"
#include "store/LinkScanner.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/PreparedContents.h"
#include "store/QuoteStripper.h"
#include "store/RecordHandOver.h"
#include "store/RecordLookup.h"
#include "store/Thread.h"
#include "store/ThreadLookups.h"
#include "store/ThreadingService.h"
#include "store/UidQueries.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace tarnwick {

using platform::Predicate;

namespace {

// 11323 days of 86400000 ms after the Unix epoch. The same instant as Message::referenceDate(); if
// the two differed, stored dates would read back shifted.
constexpr qint64 kReferenceMsecs = 978307200000LL; // 2001-01-01T00:00:00Z

// Every `before` in the text replaced, front to back, in one pass; the text itself, not a
// copy, when there is none (a body can be megabytes).
QString replacedAll(const QString &original, QStringView before, QStringView after)
{
    const QStringView text(original);
    qsizetype at = platform::indexOfShortNeedle(text, before);
    if (at < 0)
        return original;
    QString out;
    // Enough for the replacements made in this file, which are shorter than what they replace, so
    // the text does not have to be moved while it grows.
    out.reserve(text.size());
    qsizetype from = 0;
    for (; at >= 0; at = platform::indexOfShortNeedle(text, before, from)) {
        out += text.sliced(from, at - from);
        out += after;
        // Goes on behind the match, so a match that forms only through a replacement stays: "(())"
        // without "()" gives "()". `before` must not be empty, or this would not move forward.
        from = at + before.size();
    }
    out += text.sliced(from);
    return out;
}

// Runs of two spaces or more become one.
QString withSingleSpaces(const QString &original)
{
    const QStringView text(original);
    const QStringView twoSpaces(u"  ");
    qsizetype at = platform::indexOfShortNeedle(text, twoSpaces);
    if (at < 0)
        return original;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (; at >= 0; at = platform::indexOfShortNeedle(text, twoSpaces, from)) {
        // Copies up to and including the first space of the run. In "a   b" the match is at 1, "a
        // " is copied, and `from` moves past the spaces to "b" at 4.
        out += text.sliced(from, at + 1 - from);
        from = at + 2;
        // Skips the rest of the run. Without it, four spaces would match as two pairs and leave
        // two spaces.
        while (from < text.size() && text[from] == u' ')
            ++from;
    }
    out += text.sliced(from);
    return out;
}

} // namespace

// The contacts a batch of headers names, found with one question for the whole batch and made
// on first use when missing; the same records one lookup per address would give (the first by
// id for an address). When the question fails each address is looked up on its own.
class MessageSaver::BatchContacts {
public:
    BatchContacts(const QList<const maillib::MessageHeader *> &headers, const Context &context)
        : m_context(context)
    {
        QSet<QString> emails;
        for (const maillib::MessageHeader *header : headers) {
            for (const auto *addresses :
                 {&header->to, &header->cc, &header->bcc, &header->replyTo}) {
                for (const maillib::Address &address : *addresses)
                    emails.insert(address.mailbox.toLower());
            }
            emails.insert(header->from.mailbox.toLower());
        }
        // Addresses without a mailbox put an empty string in the set; it names no contact and must
        // not be asked for.
        emails.remove(QString());
        if (emails.isEmpty())
            return;
        QVariantList values;
        values.reserve(emails.size());
        for (const QString &email : std::as_const(emails))
            values.append(email);
        auto fetched = context->fetch(platform::FetchRequest(
            Contact::entityName(), Predicate::in(QStringLiteral("email"), values)));
        // Leaves m_answered false, which sends contactFor() to single lookups. Taking a failed
        // question for an empty answer would make new records for contacts that exist.
        if (!fetched)
            return;
        m_answered = true;
        // In id order, as a lookup by one address: its first is the one the lookup finds.
        for (platform::ManagedObject *record : fetched.value()) {
            if (auto *contact = dynamic_cast<Contact *>(record); contact) {
                // QHash::insert() replaces an existing value, so without this check the last
                // record for an address would win instead of the first.
                if (!m_byEmail.contains(contact->email()))
                    m_byEmail.insert(contact->email(), contact);
            }
        }
    }

    // The mailbox must come from the headers given to the constructor. Once the batch question is
    // answered, an address missing from the map is taken as missing from the store and gets a new
    // record. Null for an empty mailbox or a failed insert.
    Contact *contactFor(const QString &mailbox)
    {
        if (mailbox.isEmpty())
            return nullptr;
        const QString email = mailbox.toLower();
        Contact *contact = nullptr;
        if (!m_answered) {
            contact = RecordLookup::getOrCreate<Contact>(QStringLiteral("email"), email, m_context);
        } else if (auto it = m_byEmail.constFind(email); it != m_byEmail.constEnd()) {
            contact = *it;
        } else {
            contact = insertRecord<Contact>(*m_context);
            if (contact)
                contact->setEmail(email);
            // Remembered at once, so the next header naming this address gets the same record. A
            // failed insert is remembered as null and not tried again in this batch.
            m_byEmail.insert(email, contact);
        }
        if (contact)
            m_touched.insert(contact->objectID());
        return contact;
    }

    const QSet<platform::ObjectID> &touched() const { return m_touched; }

    // Contact::name(), without reading the record again for a contact of the batch known to
    // have one: the same people are named in header after header. Names set through
    // setName() only.
    bool hasName(const Contact *contact)
    {
        // Only contacts known to have a name are remembered; one without is read again, as it may
        // have got a name since.
        if (m_named.contains(contact))
            return true;
        if (contact->name().isEmpty())
            return false;
        m_named.insert(contact);
        return true;
    }
    void setName(Contact *contact, const QString &name)
    {
        contact->setName(name);
        // Clearing a name must also forget the contact here, or hasName() would keep a later
        // address from supplying one.
        if (name.isEmpty())
            m_named.remove(contact);
        else
            m_named.insert(contact);
    }

private:
    Context m_context;
    // Stays false when the batch names no address or the question failed.
    bool m_answered = false;
    QHash<QString, Contact *> m_byEmail;
    QSet<platform::ObjectID> m_touched;
    QSet<const Contact *> m_named;
};

MessageSaver::MessageSaver(QString applicationFilesDirectory)
    : m_attachmentFiles(std::move(applicationFilesDirectory))
{
}

SavedMessages MessageSaver::saveMessages(const QList<maillib::MessageHeader> &headers,
                                         const QString &folderPath, Account *account,
                                         const Context &context) const
{
    if (!context)
        return {};
    // The account may have been handed over from elsewhere, so it goes through makeSafe() for
    // `context` before the folder is looked up with it. A null folder makes the other overload
    // return an empty result.
    Account *local = RecordHandOver::makeSafe(account, context);
    Folder *folder = FolderRecords::folderForPath(folderPath, local, true, 0, false, context);
    return saveMessages(headers, folder, context);
}

SavedMessages MessageSaver::saveMessages(const QList<maillib::MessageHeader> &headers,
                                         Folder *folder, const Context &context) const
{
    SavedMessages saved;
    if (!context || !folder)
        return saved;
    if (platform::DispatchQueue::main().isCurrent())
        qWarning() << "store: headers are being saved on the main thread";

    // A sorted copy, highest UID first. The sort is stable, so of two headers with one UID the one
    // given first stays first and is the one saved.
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
    // A UID means something only within its folder, and two accounts can have folders of the same
    // path, so path and account address are both part of the question. Records marked as moved do
    // not count as stored.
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

    // Points into `sorted`, which must not change until the loop below is done.
    QList<const maillib::MessageHeader *> unstored;
    for (const maillib::MessageHeader &header : sorted) {
        if (!stored.contains(header.uid))
            unstored.append(&header);
    }
    // Built from the unstored headers alone, so a batch that is already stored asks for no
    // contacts.
    BatchContacts contacts(unstored, context);
    ThreadLookups threads(unstored, context);
    for (const maillib::MessageHeader *header : unstored) {
        // `unstored` was chosen before the loop, so a repeated UID is still in it. With 7 stored
        // and 9, 9, 7 sorted, both 9s get this far; the first is saved and the second stops here.
        if (stored.contains(header->uid))
            continue;
        Message *message = insertRecord<Message>(*context);
        if (!message)
            continue;
        fillMessage(header, nullptr, message, folder, contacts, threads, context);
        // A batch that lists one UID twice makes one record.
        stored.insert(header->uid);
        // Appended together, so an index means the same message in both lists. A header whose
        // insert failed is in neither.
        saved.savedHeaders.append(*header);
        saved.savedMessages.append(message);
    }
    saved.contacts = contacts.touched();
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
    // Contents do not create a message: the header has to be saved first, otherwise nothing is
    // stored and the caller gets null.
    if (messages.isEmpty())
        return nullptr;
    Message *message = messages.first();
    // Without a header, the subject, dates and contacts stay as they were saved.
    saveMessage(nullptr, &parsed, message, folder, local, context);
    return message;
}

void MessageSaver::saveMessage(const maillib::MessageHeader *header,
                               const maillib::MessageParser *parsed, Message *message,
                               Folder *folder, Account *account, const Context &context,
                               const PreparedContents *prepared,
                               AttachmentWrites *attachments) const
{
    Q_UNUSED(account);
    if (!message || !context)
        return;
    QList<const maillib::MessageHeader *> headers;
    if (header)
        headers.append(header);
    // With no header the batch is empty, and the contacts ask the store nothing.
    BatchContacts contacts(headers, context);
    ThreadLookups threads(headers, context);
    fillMessage(header, parsed, message, folder, contacts, threads, context, prepared, attachments);
}

void MessageSaver::fillMessage(const maillib::MessageHeader *header,
                               const maillib::MessageParser *parsed, Message *message,
                               Folder *folder, BatchContacts &contacts, ThreadLookups &threads,
                               const Context &context, const PreparedContents *prepared,
                               AttachmentWrites *attachments) const
{
    // The store keeps the inverse side of every link in step.
    if (folder && message->folder() != folder)
        message->setFolder(folder);
    // Comes before the header is read in, because fillFromHeader() asks `threads` whether the
    // message was sent by the user and then has it put in a thread.
    if (folder)
        threads.noteFiled(*message, *folder);
    if (header)
        fillFromHeader(*header, *message, contacts, threads, context);

    if (!parsed) {
        // The new body record keeps null texts, which is how Message::hasStoredContents() sees
        // that nothing was downloaded. An existing body is left as it is.
        if (!message->messageBody()) {
            MessageBody *body = insertRecord<MessageBody>(*context);
            if (body)
                message->setMessageBody(body);
        }
        return;
    }
    fillContents(*parsed, *message, context, prepared, attachments);
}

void MessageSaver::fillFromHeader(const maillib::MessageHeader &header, Message &message,
                                  BatchContacts &contacts, ThreadLookups &threads,
                                  const Context &context) const
{
    message.setFromName(header.from.displayName.isEmpty() ? QString()
                                                          : header.from.displayName.trimmed());
    message.setFromAddress(header.from.mailbox);
    message.setSpecialHeader(QString(""));
    message.setSubject(header.subject.trimmed());
    message.setUid(header.uid);
    // A size of 0 is not written, so one stored earlier survives.
    if (header.size > 0)
        message.setMessageSize(header.size);
    message.setMessageId(header.messageId);
    message.setSent(threads.wasSentByMe(message));
    // Stored the other way round from the server's flag: Seen absent means unread.
    message.setIsUnread(!(header.flags & maillib::MessageFlagSeen));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A missing, invalid or future date is replaced by the present time, so no message is stored
    // as later than now.
    const QDateTime date = header.date.isValid() && header.date <= now ? header.date : now;
    // Whole milliseconds are subtracted first, then divided: 2 January 2001, 00:00:00.500 UTC
    // gives 86400500 ms, stored as 86400.5 seconds.
    const double seconds = double(date.toMSecsSinceEpoch() - kReferenceMsecs) / 1000.0;
    message.setSenderDate(seconds);
    message.setSenderDateSpecial(seconds);
    // Kept in UTC: a local start converted for the record cost the C library a look at the
    // system's zone for each day of each batch.
    if (const QDateTime midnight = platform::Calendar::startOfDayUtc(date); midnight.isValid())
        message.setDay(midnight);

    // The record keeps the first id; threading below gets the whole list.
    if (!header.inReplyTo.isEmpty())
        message.setInReplyToMessageId(header.inReplyTo.first());

    // The sender's header sets the contact's name outright, replacing an earlier one or clearing
    // it. Names from the recipient lists below only fill a gap.
    if (Contact *sender = contacts.contactFor(header.from.mailbox)) {
        contacts.setName(sender,
                         header.from.displayName.isEmpty() ? QString() : header.from.displayName);
        message.setFromContact(sender);
    }

    auto link = [&](const QList<maillib::Address> &addresses, auto addToMessage, QString *text) {
        for (const maillib::Address &address : addresses) {
            // An address without a mailbox links no contact, but its text is still added below.
            if (Contact *contact = contacts.contactFor(address.mailbox)) {
                if (!address.displayName.isEmpty() && !contacts.hasName(contact))
                    contacts.setName(contact, address.displayName);
                (message.*addToMessage)(contact);
            }
            if (text) {
                address.appendRfc822Text(*text);
                *text += QLatin1Char(',');
            }
        }
    };
    // Empty rather than null, so a message without recipients is stored with empty texts.
    QString allTo("");
    QString allCc("");
    // The order matters for names: a contact without one takes the first display name met, To
    // before Cc, Bcc and Reply-To.
    link(header.to, &Message::addToObject, &allTo);
    link(header.cc, &Message::addCcObject, &allCc);
    link(header.bcc, &Message::addBccObject, nullptr);
    link(header.replyTo, &Message::addReplyToObject, nullptr);
    message.setAllTo(allTo);
    message.setAllCc(allCc);

    // Last, so that the message already carries its ids, subject, dates and contacts when its
    // thread is looked for.
    ThreadingService::threadForMessage(&message, header.references, header.inReplyTo, context,
                                       threads);
}

void MessageSaver::fillContents(const maillib::MessageParser &parsed, Message &message,
                                const Context &context, const PreparedContents *prepared,
                                AttachmentWrites *attachments) const
{
    // Derived here only when the caller did not bring prepared contents. `madeHere` is a named
    // variable because `derived` may refer to it until the end of the method.
    const PreparedContents madeHere = prepared ? PreparedContents() : PreparedContents::of(parsed);
    const PreparedContents &derived = prepared ? *prepared : madeHere;
    MessageBody *body = message.messageBody();
    if (!body) {
        body = insertRecord<MessageBody>(*context);
        if (!body)
            return;
        message.setMessageBody(body);
    }
    // Never null, even without any text: a stored text, empty or not, tells the contents
    // were saved.
    const auto stored = [](const QString &text) { return text.isNull() ? QString("") : text; };
    // A plain-text main part stores an empty HTML text whatever the HTML rendering would give, so
    // Message::primarilyHtml() then depends on inline attachments alone.
    body->setHtmlBody(parsed.mainPartMimeType() == QLatin1String("text/plain")
                          ? QString("")
                          : stored(parsed.htmlBodyRendering()));
    // The body alone, straight from the parser: cutting header lines off the full rendering
    // would also cut body lines whenever a header value took more lines than expected.
    body->setBody(stored(parsed.plainTextBodyRendering()));
    if (!derived.original.isEmpty())
        body->setOriginal(derived.original);

    // An empty derived preview leaves the stored one alone; the whole plain text steps in below
    // only when the message still has none.
    if (!derived.preview.isEmpty())
        message.setPreview(derived.preview);
    if (message.preview().isEmpty())
        message.setPreview(parsed.plainTextBodyRendering());

    // Counts what the parser lists, so a "winmail.dat" is included even when
    // Message::allAttachments() hides it.
    message.setAttachmentsCount(int(parsed.attachments().size()));
    // The thread gets the marker from ThreadingService, not this message's preview. A message can
    // still be without a thread.
    if (Thread *thread = message.thread())
        thread->setPreviewString(ThreadingService::changeMarker());
    m_attachmentFiles.saveAttachments(parsed, message, *body, *context, attachments);
}

QString MessageSaver::previewText(const QString &bodyRendering, const QString &storedBody)
{
    QString text = bodyRendering;
    // A stored body takes precedence over the rendering. Its line breaks become spaces, not
    // nothing, so that words on two lines do not run together.
    if (!storedBody.isEmpty())
        text = replacedAll(QuoteStripper::plainReplyTop(storedBody), u"<br />", u" ");
    // The order counts: removing a link written in brackets can leave "()", and removing that
    // leaves two spaces. "see () now" becomes "see  now" here and "see now" in the last step.
    text = replacedAll(LinkScanner::withoutLinks(text), u"()", u"");
    return withSingleSpaces(text);
}

} // namespace tarnwick
