/*
 * Describes the mail store's schema: its record types, their attributes and relationships, the
 * indexes and the texts kept compressed. build() starts an empty description, lets
 * describeEntities declare the entities, then has describeIndexes return to them by name to add
 * indexes, and turns the result into a shared constant model. shared() does that once and hands
 * the same model to every caller, or null when the build failed. Entities, attributes and
 * relationships are tied together by strings that the compiler does not check, so a rename must be
 * carried through inverses, compressed texts and index lists alike.
 */
#include "store/StoreModel.h"

#include "platform/Dispatch.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/Contact.h"
#include "store/Draft.h"
#include "store/Folder.h"
#include "store/Generic.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/MessagesFilter.h"
#include "store/Notification.h"
#include "store/NotifyApp.h"
#include "store/ReviewList.h"
#include "store/Thread.h"

#include <QDebug>

#include <mutex>

namespace tarnwick {

using platform::AttributeType;
using platform::DeleteRule;

namespace {

void describeEntities(platform::ManagedObjectModel &model)
{
    // A message owns its body and attachment records: nothing reads them without it.
    model.entity(QStringLiteral("Account"))
        .attribute(QStringLiteral("address"), AttributeType::Text)
        .attribute(QStringLiteral("name"), AttributeType::Text)
        .attribute(QStringLiteral("accountName"), AttributeType::Text)
        .attribute(QStringLiteral("server"), AttributeType::Text)
        .attribute(QStringLiteral("port"), AttributeType::Integer)
        .attribute(QStringLiteral("username"), AttributeType::Text)
        .attribute(QStringLiteral("connectionType"), AttributeType::Integer)
        .attribute(QStringLiteral("authType"), AttributeType::Integer)
        .attribute(QStringLiteral("ignoreCert"), AttributeType::Boolean)
        .attribute(QStringLiteral("smtpServer"), AttributeType::Text)
        .attribute(QStringLiteral("smtpPort"), AttributeType::Integer)
        .attribute(QStringLiteral("smtpUsername"), AttributeType::Text)
        .attribute(QStringLiteral("smtpConnectionType"), AttributeType::Integer)
        .attribute(QStringLiteral("smtpAuthType"), AttributeType::Integer)
        .attribute(QStringLiteral("smtpIgnoreCert"), AttributeType::Boolean)
        .attribute(QStringLiteral("namespacePrefix"), AttributeType::Text)
        .attribute(QStringLiteral("namespaceDelimiter"), AttributeType::Text)
        .attribute(QStringLiteral("inboxFolderPath"), AttributeType::Text)
        .attribute(QStringLiteral("reviewFolderPath"), AttributeType::Text)
        .attribute(QStringLiteral("completeFolderPath"), AttributeType::Text)
        .attribute(QStringLiteral("sentFolderPath"), AttributeType::Text)
        .attribute(QStringLiteral("deletedFolderPath"), AttributeType::Text)
        .attribute(QStringLiteral("pastDueFolderPath"), AttributeType::Text)
        .attribute(QStringLiteral("signature"), AttributeType::Text)
        .attribute(QStringLiteral("generic1"), AttributeType::Text)
        .attribute(QStringLiteral("generic2"), AttributeType::Text)
        .attribute(QStringLiteral("generic3"), AttributeType::Text)
        .attribute(QStringLiteral("generic4"), AttributeType::Text)
        .attribute(QStringLiteral("pathRoot"), AttributeType::Text)
        .attribute(QStringLiteral("folderPrefix"), AttributeType::Text)
        .attribute(QStringLiteral("folderSuffix"), AttributeType::Text)
        .attribute(QStringLiteral("attribute"), AttributeType::Integer)
        .attribute(QStringLiteral("usesIMAP"), AttributeType::Integer)
        .attribute(QStringLiteral("usesSMTP"), AttributeType::Integer)
        .attribute(QStringLiteral("serverFolderNames"), AttributeType::Text)
        // Added after the first stores were written: their accounts read them as empty.
        .attribute(QStringLiteral("imapCertificatePin"), AttributeType::Text)
        .attribute(QStringLiteral("smtpCertificatePin"), AttributeType::Text)
        .toMany(QStringLiteral("folders"), QStringLiteral("Folder"), QStringLiteral("account"))
        .toMany(QStringLiteral("alias"), QStringLiteral("Contact"),
                QStringLiteral("aliasForAccount"))
        .toOne(QStringLiteral("contact"), QStringLiteral("Contact"), QStringLiteral("account"))
        .toOne(QStringLiteral("threads"), QStringLiteral("Thread"), QStringLiteral("account"))
        .recordFactory([] { return std::make_unique<Account>(); });
    // A message has one `folder`, and `messages` here is the other end of that link.
    // Message.otherFolders also points at folders but declares no inverse, so messages that list a
    // folder there do not appear in its `messages`. The path does not tell which account the
    // folder belongs to; the `account` relationship does.
    model.entity(QStringLiteral("Folder"))
        .attribute(QStringLiteral("path"), AttributeType::Text)
        .attribute(QStringLiteral("category"), AttributeType::Integer)
        .attribute(QStringLiteral("confirmedExistsOnServer"), AttributeType::Boolean)
        .attribute(QStringLiteral("remindDate"), AttributeType::Date)
        .attribute(QStringLiteral("uidNext"), AttributeType::Integer)
        .attribute(QStringLiteral("uidValidity"), AttributeType::Integer)
        .attribute(QStringLiteral("totalMessageCount"), AttributeType::Integer)
        .attribute(QStringLiteral("unreadMessageCount"), AttributeType::Integer)
        .attribute(QStringLiteral("noSelect"), AttributeType::Boolean)
        .toOne(QStringLiteral("account"), QStringLiteral("Account"), QStringLiteral("folders"))
        .toMany(QStringLiteral("messages"), QStringLiteral("Message"), QStringLiteral("folder"))
        .recordFactory([] { return std::make_unique<Folder>(); });
    // The attribute type, not the name, decides how a value is stored: `isStarred` and `moved` are
    // text, `isNew` is an integer, and the sender dates are doubles while `day` is a date. Two
    // separate links lead to Thread: `thread` for membership and `primaryThread` for being its
    // primary message; the model does not derive one from the other. `to`, `cc`, `bcc` and
    // `replyTo` are many-to-many with Contact, while `fromContact` is a single contact. Cascade on
    // `messageBody` and `attachments` deletes those records along with the message.
    model.entity(QStringLiteral("Message"))
        .attribute(QStringLiteral("uid"), AttributeType::Integer)
        .attribute(QStringLiteral("messageId"), AttributeType::Text)
        .attribute(QStringLiteral("subject"), AttributeType::Text)
        .attribute(QStringLiteral("fromName"), AttributeType::Text)
        .attribute(QStringLiteral("fromAddress"), AttributeType::Text)
        .attribute(QStringLiteral("allTo"), AttributeType::Text)
        .attribute(QStringLiteral("allCc"), AttributeType::Text)
        .attribute(QStringLiteral("inReplyToMessageId"), AttributeType::Text)
        .attribute(QStringLiteral("senderDate"), AttributeType::Double)
        .attribute(QStringLiteral("senderDateSpecial"), AttributeType::Double)
        .attribute(QStringLiteral("day"), AttributeType::Date)
        .attribute(QStringLiteral("sent"), AttributeType::Boolean)
        .attribute(QStringLiteral("isUnread"), AttributeType::Boolean)
        .attribute(QStringLiteral("moved"), AttributeType::Text)
        .attribute(QStringLiteral("sequenceNumber"), AttributeType::Integer)
        .attribute(QStringLiteral("specialHeader"), AttributeType::Text)
        .attribute(QStringLiteral("preview"), AttributeType::Text)
        .attribute(QStringLiteral("attachmentsCount"), AttributeType::Integer)
        .attribute(QStringLiteral("isStarred"), AttributeType::Text)
        .attribute(QStringLiteral("from"), AttributeType::Text)
        .attribute(QStringLiteral("sender"), AttributeType::Text)
        .attribute(QStringLiteral("isNew"), AttributeType::Integer)
        .attribute(QStringLiteral("messageSize"), AttributeType::Integer)
        .attribute(QStringLiteral("tooLargeToDownload"), AttributeType::Boolean)
        // Added after the first stores were written: their rows read it as false.
        .attribute(QStringLiteral("appendPending"), AttributeType::Boolean)
        .toOne(QStringLiteral("folder"), QStringLiteral("Folder"), QStringLiteral("messages"))
        .toOne(QStringLiteral("thread"), QStringLiteral("Thread"), QStringLiteral("messages"))
        .toOne(QStringLiteral("primaryThread"), QStringLiteral("Thread"),
               QStringLiteral("primaryMessage"))
        .toOne(QStringLiteral("messageBody"), QStringLiteral("MessageBody"),
               QStringLiteral("message"), DeleteRule::Cascade)
        .toMany(QStringLiteral("attachments"), QStringLiteral("Attachment"),
                QStringLiteral("message"), DeleteRule::Cascade)
        .toOne(QStringLiteral("fromContact"), QStringLiteral("Contact"),
               QStringLiteral("messagesFrom"))
        .toMany(QStringLiteral("to"), QStringLiteral("Contact"), QStringLiteral("messagesTo"))
        .toMany(QStringLiteral("cc"), QStringLiteral("Contact"), QStringLiteral("messagesCc"))
        .toMany(QStringLiteral("bcc"), QStringLiteral("Contact"), QStringLiteral("messagesBcc"))
        .toMany(QStringLiteral("replyTo"), QStringLiteral("Contact"),
                QStringLiteral("messagesReplyTo"))
        .toMany(QStringLiteral("otherFolders"), QStringLiteral("Folder"), {})
        .toMany(QStringLiteral("notification"), QStringLiteral("Notification"),
                QStringLiteral("message"))
        .recordFactory([] { return std::make_unique<Message>(); });
    // `primaryMessage` is a one-to-one link beside the to-many `messages`, with its own inverse,
    // so choosing a primary message and adding a message to the thread are two separate
    // assignments in the model. `hideFromList` and `moved` are texts, not booleans.
    model.entity(QStringLiteral("Thread"))
        .attribute(QStringLiteral("threadId"), AttributeType::Text)
        .attribute(QStringLiteral("previewString"), AttributeType::Text)
        .attribute(QStringLiteral("hideFromList"), AttributeType::Text)
        .attribute(QStringLiteral("moved"), AttributeType::Text)
        .attribute(QStringLiteral("generic1"), AttributeType::Text)
        .attribute(QStringLiteral("generic2"), AttributeType::Text)
        .toMany(QStringLiteral("messages"), QStringLiteral("Message"), QStringLiteral("thread"))
        .toOne(QStringLiteral("primaryMessage"), QStringLiteral("Message"),
               QStringLiteral("primaryThread"))
        .toOne(QStringLiteral("account"), QStringLiteral("Account"), QStringLiteral("threads"))
        .recordFactory([] { return std::make_unique<Thread>(); });
    // Keeps the long texts out of the Message record, one body record to a message. Only the three
    // texts named again below are compressed; the generic ones are stored as they are.
    // compressedText refers to an attribute by name, so each name must match one declared above
    // it.
    model.entity(QStringLiteral("MessageBody"))
        .attribute(QStringLiteral("body"), AttributeType::Text)
        .attribute(QStringLiteral("htmlBody"), AttributeType::Text)
        .attribute(QStringLiteral("original"), AttributeType::Text)
        .attribute(QStringLiteral("generic1"), AttributeType::Text)
        .attribute(QStringLiteral("generic2"), AttributeType::Text)
        .attribute(QStringLiteral("generic3"), AttributeType::Text)
        .attribute(QStringLiteral("generic4"), AttributeType::Text)
        // Searches still compare the body in the file (a long one's frame is read whole for
        // that); stored plain, the text of large messages made up most of each file write.
        .compressedText(QStringLiteral("body"))
        .compressedText(QStringLiteral("htmlBody"))
        .compressedText(QStringLiteral("original"))
        .toOne(QStringLiteral("message"), QStringLiteral("Message"), QStringLiteral("messageBody"))
        .recordFactory([] { return std::make_unique<MessageBody>(); });
    // The cascade is declared on Message.attachments and not on `message` here, so it runs from
    // the message to its attachments and not back. `inlineAttachment` is a text, not a boolean.
    model.entity(QStringLiteral("Attachment"))
        .attribute(QStringLiteral("attachmentId"), AttributeType::Text)
        .attribute(QStringLiteral("name"), AttributeType::Text)
        .attribute(QStringLiteral("type"), AttributeType::Text)
        .attribute(QStringLiteral("inlineAttachment"), AttributeType::Text)
        .attribute(QStringLiteral("filepath"), AttributeType::Text)
        .attribute(QStringLiteral("dateDownloaded"), AttributeType::Date)
        .attribute(QStringLiteral("generic1"), AttributeType::Text)
        .attribute(QStringLiteral("generic2"), AttributeType::Text)
        .toOne(QStringLiteral("message"), QStringLiteral("Message"), QStringLiteral("attachments"))
        .recordFactory([] { return std::make_unique<Attachment>(); });
    // Each way a message can refer to a contact has its own inverse here, so a contact that is
    // both sender and copy recipient of one message is linked to it twice, through `messagesFrom`
    // and `messagesCc`. The two counts are stored attributes that the model does not compute from
    // these relationships; they are stored so that contacts can be ranked through an index.
    model.entity(QStringLiteral("Contact"))
        .attribute(QStringLiteral("email"), AttributeType::Text)
        .attribute(QStringLiteral("name"), AttributeType::Text)
        .attribute(QStringLiteral("aliasFromName"), AttributeType::Text)
        .attribute(QStringLiteral("aliasSignature"), AttributeType::Text)
        .attribute(QStringLiteral("countOfMessagesFrom"), AttributeType::Integer)
        .attribute(QStringLiteral("countOfMessagesTo"), AttributeType::Integer)
        .toMany(QStringLiteral("messagesFrom"), QStringLiteral("Message"),
                QStringLiteral("fromContact"))
        .toMany(QStringLiteral("messagesTo"), QStringLiteral("Message"), QStringLiteral("to"))
        .toMany(QStringLiteral("messagesCc"), QStringLiteral("Message"), QStringLiteral("cc"))
        .toMany(QStringLiteral("messagesBcc"), QStringLiteral("Message"), QStringLiteral("bcc"))
        .toMany(QStringLiteral("messagesReplyTo"), QStringLiteral("Message"),
                QStringLiteral("replyTo"))
        .toMany(QStringLiteral("aliasForAccount"), QStringLiteral("Account"),
                QStringLiteral("alias"))
        .toOne(QStringLiteral("account"), QStringLiteral("Account"), QStringLiteral("contact"))
        .recordFactory([] { return std::make_unique<Contact>(); });
    // Has no relationship to Folder: `listPath` is plain text, so the model carries no change of a
    // folder's path over to it.
    model.entity(QStringLiteral("ReviewList"))
        .attribute(QStringLiteral("listPath"), AttributeType::Text)
        .attribute(QStringLiteral("hidden"), AttributeType::Integer)
        .attribute(QStringLiteral("deletedString"), AttributeType::Text)
        .recordFactory([] { return std::make_unique<ReviewList>(); });
    // A draft stands alone, without relationships. Recipients are texts rather than Contact links,
    // and `threadId` and `inReplyTo` are texts too, so deleting a thread or message does not reach
    // the draft through the model.
    model.entity(QStringLiteral("Draft"))
        .attribute(QStringLiteral("from"), AttributeType::Text)
        .attribute(QStringLiteral("to"), AttributeType::Text)
        .attribute(QStringLiteral("cc"), AttributeType::Text)
        .attribute(QStringLiteral("bcc"), AttributeType::Text)
        .attribute(QStringLiteral("subject"), AttributeType::Text)
        .attribute(QStringLiteral("body"), AttributeType::Text)
        .attribute(QStringLiteral("generic1"), AttributeType::Text)
        .attribute(QStringLiteral("generic2"), AttributeType::Text)
        .attribute(QStringLiteral("timestamp"), AttributeType::Date)
        .attribute(QStringLiteral("outbox"), AttributeType::Integer)
        .attribute(QStringLiteral("inReplyTo"), AttributeType::Text)
        .attribute(QStringLiteral("threadId"), AttributeType::Text)
        .attribute(QStringLiteral("replyType"), AttributeType::Text)
        .attribute(QStringLiteral("signature"), AttributeType::Text)
        .attribute(QStringLiteral("generic3"), AttributeType::Text)
        .attribute(QStringLiteral("generic4"), AttributeType::Text)
        .recordFactory([] { return std::make_unique<Draft>(); });
    // A message may have several notifications, although its relationship is named in the
    // singular; each notification leads back to at most one message and one NotifyApp.
    model.entity(QStringLiteral("Notification"))
        .attribute(QStringLiteral("title"), AttributeType::Text)
        .attribute(QStringLiteral("descriptionText"), AttributeType::Text)
        .attribute(QStringLiteral("other"), AttributeType::Text)
        .attribute(QStringLiteral("webUrl"), AttributeType::Text)
        .attribute(QStringLiteral("date"), AttributeType::Date)
        .attribute(QStringLiteral("count"), AttributeType::Integer)
        .toOne(QStringLiteral("message"), QStringLiteral("Message"), QStringLiteral("notification"))
        .toOne(QStringLiteral("senderApp"), QStringLiteral("NotifyApp"),
               QStringLiteral("notifications"))
        .recordFactory([] { return std::make_unique<Notification>(); });
    // Has no attributes of its own: a record consists of its links, many notifications on one side
    // and at most one filter on the other.
    model.entity(QStringLiteral("NotifyApp"))
        .toMany(QStringLiteral("notifications"), QStringLiteral("Notification"),
                QStringLiteral("senderApp"))
        .toOne(QStringLiteral("messagesFilter"), QStringLiteral("MessagesFilter"),
               QStringLiteral("notifyAppUses"))
        .recordFactory([] { return std::make_unique<NotifyApp>(); });
    // One filter can be shared by several NotifyApp records, so a change to its address texts
    // applies to all of them.
    model.entity(QStringLiteral("MessagesFilter"))
        .attribute(QStringLiteral("addressPrefix"), AttributeType::Text)
        .attribute(QStringLiteral("addressSuffix"), AttributeType::Text)
        .attribute(QStringLiteral("addressContains"), AttributeType::Text)
        .attribute(QStringLiteral("addressEquals"), AttributeType::Text)
        .toMany(QStringLiteral("notifyAppUses"), QStringLiteral("NotifyApp"),
                QStringLiteral("messagesFilter"))
        .recordFactory([] { return std::make_unique<MessagesFilter>(); });
    // A record of a text key with a text and an integer value, linked to nothing. describeIndexes
    // adds no index for it.
    model.entity(QStringLiteral("Generic"))
        .attribute(QStringLiteral("key"), AttributeType::Text)
        .attribute(QStringLiteral("value"), AttributeType::Text)
        .attribute(QStringLiteral("number"), AttributeType::Integer)
        .recordFactory([] { return std::make_unique<Generic>(); });
}

// The lookups of saving, threading, UID reconciliation, the thread-list filters and the Sent
// copies still waiting for their server (looked for at every sync of all accounts). Every
// to-one relationship is indexed by the object store itself. Subjects have a text index for
// the search field's suggestions, and so have contacts' addresses and names: their CONTAINS
// is answered by no B-tree index. Suggestions come newest first and contacts most written
// first: a page of a common text is read from those indexes in order and stops early. The
// Nexil figures count sent and received mail by date, find the originals of replies and rank
// contacts by the mail written to them, each from an index rather than a scan; their tabs and
// today's Inbox count read a place's mail since a moment, with its move mark and thread, which
// the index on the folder alone answers only by reading every message of the place.
void describeIndexes(platform::ManagedObjectModel &model)
{
    // Turns the literals into the list that index() takes, keeping their order. The order matters:
    // a B-tree index on several columns serves a search only from its first column on. The names
    // may be attributes or to-one relationships, as in "folder" followed by "uid".
    auto keys = [](std::initializer_list<const char *> names) {
        QStringList list;
        for (const char *n : names)
            list << QString::fromLatin1(n);
        return list;
    };
    model.entity(QStringLiteral("Account")).index(keys({"address"}));
    // The index on account and path finds a folder within a known account. It cannot serve a
    // search by path alone, because path is not its first column; the separate path index does
    // that.
    model.entity(QStringLiteral("Folder"))
        .index(keys({"path"}))
        .index(keys({"account", "path"}))
        .index(keys({"category"}))
        .index(keys({"remindDate"}));
    // With folder and senderDate leading, the mail of one folder since a moment is one run of
    // index entries: seek to that folder and date, then read on until the folder changes. The last
    // two columns do not narrow that run; they let their values be read from the index without
    // visiting each row. The index on sent and senderDate helps once `sent` is fixed, and the one
    // on senderDate alone serves dates across both kinds. The one on thread and sequenceNumber
    // yields a thread's messages already in sequence order.
    model
        .entity(QStringLiteral("Message"))
        // Mostly a line or two; a message of one long paragraph makes it the whole text.
        .compressedText(QStringLiteral("preview"))
        .textIndex(QStringLiteral("subject"))
        .index(keys({"folder", "uid"}))
        .index(keys({"folder", "senderDate", "sequenceNumber", "thread"}))
        .index(keys({"messageId"}))
        .index(keys({"senderDate"}))
        .index(keys({"sent", "senderDate"}))
        .index(keys({"inReplyToMessageId"}))
        .index(keys({"thread", "sequenceNumber"}))
        .index(keys({"appendPending"}));
    model.entity(QStringLiteral("Thread")).index(keys({"threadId"}));
    // `email` is indexed twice because the two indexes answer different questions: the text index
    // finds a fragment inside an address, the ordinary one an exact address. `name` has only the
    // text index. The counts are indexed so that the highest can be read first without sorting all
    // contacts.
    model.entity(QStringLiteral("Contact"))
        .textIndex(QStringLiteral("email"))
        .textIndex(QStringLiteral("name"))
        .index(keys({"email"}))
        .index(keys({"countOfMessagesFrom"}))
        .index(keys({"countOfMessagesTo"}));
    model.entity(QStringLiteral("ReviewList")).index(keys({"listPath"}));
    // With `outbox` fixed, the second index yields those drafts in timestamp order.
    model.entity(QStringLiteral("Draft"))
        .index(keys({"threadId"}))
        .index(keys({"outbox", "timestamp"}));
}

} // namespace

// Builds a new model at each call and reports failure to the caller, unlike shared(), which logs
// it and returns null.
Result<std::shared_ptr<const platform::ManagedObjectModel>> StoreModel::build()
{
    platform::ManagedObjectModel model(name(), kVersion);
    // The entities come first, since the indexes refer to attributes and relationships declared
    // here.
    describeEntities(model);
    describeIndexes(model);
    // The description is moved from here on; what comes back is constant, so all changes to the
    // schema belong above this line.
    return platform::ManagedObjectModel::make(std::move(model));
}

// The model is built on the first call. A failed build is not tried again: the pointer stays null
// for the rest of the process, so callers must check it.
std::shared_ptr<const platform::ManagedObjectModel> StoreModel::shared()
{
    static std::once_flag once;
    static std::shared_ptr<const platform::ManagedObjectModel> model;
    // Threads that arrive together must not build twice or see a half-assigned pointer. The lambda
    // needs no capture because `model` is static.
    platform::dispatchOnce(once, [] {
        auto built = build();
        if (built)
            model = std::move(built).value();
        else
            qWarning().noquote() << "store model is inconsistent:" << built.error().description;
    });
    return model;
}

} // namespace tarnwick
