/*
 * Gives typed access to a contact's stored fields and relationships, names people for display, and
 * recomputes how much mail came from and went to a contact. The accessors hand a string key to the
 * StoreRecord helpers and keep no copy of their own. The naming methods that work on a record pass
 * its name and email to the static versions, which forward to ContactText. The statistics come in
 * two forms, one for a single contact and one for a batch; both write through the same setters and
 * leave saving to the caller.
 */
#include "store/Contact.h"

#include "platform/objectstore/FetchRequest.h"
#include "rules/CategoryType.h"
#include "rules/ContactText.h"
#include "store/Account.h"
#include "store/Message.h"

#include <QDebug>

namespace tarnwick {

QString Contact::email() const
{
    // The getter and its setter must use the same key, or a value written would not be read back.
    // The pairs below follow the same pattern.
    return textValue(QStringLiteral("email"));
}

void Contact::setEmail(const QString &value)
{
    setTextValue(QStringLiteral("email"), value);
}

QString Contact::name() const
{
    return textValue(QStringLiteral("name"));
}

void Contact::setName(const QString &value)
{
    setTextValue(QStringLiteral("name"), value);
}

QString Contact::aliasFromName() const
{
    return textValue(QStringLiteral("aliasFromName"));
}

void Contact::setAliasFromName(const QString &value)
{
    setTextValue(QStringLiteral("aliasFromName"), value);
}

QString Contact::aliasSignature() const
{
    return textValue(QStringLiteral("aliasSignature"));
}

void Contact::setAliasSignature(const QString &value)
{
    setTextValue(QStringLiteral("aliasSignature"), value);
}

int Contact::countOfMessagesFrom() const
{
    // The stored integer is cast to int, so the count is good only within int's range.
    return int(integerValue(QStringLiteral("countOfMessagesFrom")));
}

void Contact::setCountOfMessagesFrom(int value)
{
    setIntegerValue(QStringLiteral("countOfMessagesFrom"), value);
}

int Contact::countOfMessagesTo() const
{
    return int(integerValue(QStringLiteral("countOfMessagesTo")));
}

void Contact::setCountOfMessagesTo(int value)
{
    setIntegerValue(QStringLiteral("countOfMessagesTo"), value);
}

QList<Message *> Contact::messagesFrom() const
{
    return toManyRecords<Message>(QStringLiteral("messagesFrom"));
}

void Contact::setMessagesFrom(const QList<Message *> &members)
{
    // The iterator pair builds a new list of the element type replaceToMany takes, converting
    // pointer by pointer, as a QList of derived pointers does not convert to a QList of base
    // pointers. The conversion needs the full Message type, hence the include of its header.
    replaceToMany(QStringLiteral("messagesFrom"), {members.begin(), members.end()});
}

void Contact::addMessagesFromObject(Message *member)
{
    addToMany(QStringLiteral("messagesFrom"), member);
}

void Contact::removeMessagesFromObject(Message *member)
{
    removeFromMany(QStringLiteral("messagesFrom"), member);
}

QList<Message *> Contact::messagesTo() const
{
    return toManyRecords<Message>(QStringLiteral("messagesTo"));
}

void Contact::setMessagesTo(const QList<Message *> &members)
{
    replaceToMany(QStringLiteral("messagesTo"), {members.begin(), members.end()});
}

void Contact::addMessagesToObject(Message *member)
{
    addToMany(QStringLiteral("messagesTo"), member);
}

void Contact::removeMessagesToObject(Message *member)
{
    removeFromMany(QStringLiteral("messagesTo"), member);
}

QList<Message *> Contact::messagesCc() const
{
    return toManyRecords<Message>(QStringLiteral("messagesCc"));
}

void Contact::setMessagesCc(const QList<Message *> &members)
{
    replaceToMany(QStringLiteral("messagesCc"), {members.begin(), members.end()});
}

void Contact::addMessagesCcObject(Message *member)
{
    addToMany(QStringLiteral("messagesCc"), member);
}

void Contact::removeMessagesCcObject(Message *member)
{
    removeFromMany(QStringLiteral("messagesCc"), member);
}

QList<Message *> Contact::messagesBcc() const
{
    return toManyRecords<Message>(QStringLiteral("messagesBcc"));
}

void Contact::setMessagesBcc(const QList<Message *> &members)
{
    replaceToMany(QStringLiteral("messagesBcc"), {members.begin(), members.end()});
}

void Contact::addMessagesBccObject(Message *member)
{
    addToMany(QStringLiteral("messagesBcc"), member);
}

void Contact::removeMessagesBccObject(Message *member)
{
    removeFromMany(QStringLiteral("messagesBcc"), member);
}

QList<Message *> Contact::messagesReplyTo() const
{
    return toManyRecords<Message>(QStringLiteral("messagesReplyTo"));
}

void Contact::setMessagesReplyTo(const QList<Message *> &members)
{
    replaceToMany(QStringLiteral("messagesReplyTo"), {members.begin(), members.end()});
}

void Contact::addMessagesReplyToObject(Message *member)
{
    addToMany(QStringLiteral("messagesReplyTo"), member);
}

void Contact::removeMessagesReplyToObject(Message *member)
{
    removeFromMany(QStringLiteral("messagesReplyTo"), member);
}

QList<Account *> Contact::aliasForAccount() const
{
    // Accounts are reached under two separate keys: this to-many "aliasForAccount" and the to-one
    // "account" further down. They are read and set independently here.
    return toManyRecords<Account>(QStringLiteral("aliasForAccount"));
}

void Contact::setAliasForAccount(const QList<Account *> &members)
{
    replaceToMany(QStringLiteral("aliasForAccount"), {members.begin(), members.end()});
}

void Contact::addAliasForAccountObject(Account *member)
{
    addToMany(QStringLiteral("aliasForAccount"), member);
}

void Contact::removeAliasForAccountObject(Account *member)
{
    removeFromMany(QStringLiteral("aliasForAccount"), member);
}

Account *Contact::account() const
{
    return toOneRecord<Account>(QStringLiteral("account"));
}

void Contact::setAccount(Account *value)
{
    setToOne(QStringLiteral("account"), value);
}

QString Contact::nameFlippedCorrectly(const QString &name)
{
    // Static so that a name without a Contact record gets the same treatment as a stored one.
    return ContactText::nameFlippedCorrectly(name);
}

QString Contact::nameOrEmail(const QString &name, const QString &email)
{
    return ContactText::nameOrEmail(name, email);
}

QString Contact::nameAndEmail(const QString &name, const QString &email)
{
    return ContactText::nameAndEmail(name, email);
}

QString Contact::firstName(const QString &name)
{
    return ContactText::firstName(name);
}

QString Contact::emailHandle(const QString &email)
{
    return ContactText::emailHandle(email);
}

QString Contact::firstNameOrEmailHandle(const QString &name, const QString &email)
{
    return ContactText::firstNameOrEmailHandle(name, email);
}

QString Contact::nameOrEmail() const
{
    // The two-argument static overload does the work; the record just supplies its own fields. The
    // two other record versions below do the same.
    return nameOrEmail(name(), email());
}

QString Contact::nameFlippedCorrectly() const
{
    return nameFlippedCorrectly(name());
}

QString Contact::firstNameOrEmailHandle() const
{
    return firstNameOrEmailHandle(name(), email());
}

// Takes the two counts from different sides: "from" is the size of the contact's own relationship,
// "to" is a query on messages. Mail addressed to the contact but filed outside a Sent folder is
// therefore in messagesTo yet not in countOfMessagesTo.
void Contact::runStats()
{
    using platform::Predicate;
    const int from = int(toManyCount(QStringLiteral("messagesFrom")));
    if (countOfMessagesFrom() != from)
        setCountOfMessagesFrom(from);
    // Counted by the store rather than by loading every message addressed to the contact.
    const Predicate sentToMe =
        Predicate::any(QStringLiteral("to"),
                       Predicate::compare(QStringLiteral("self"), Predicate::Op::Equal,
                                          QVariant::fromValue(objectID()))) &&
        Predicate::compare(QStringLiteral("folder.category"), Predicate::Op::Equal, CategorySent);
    auto counted = context()->count(platform::FetchRequest(QStringLiteral("Message"), sentToMe));
    // A failed count must not be taken for zero, so the old countOfMessagesTo stays. The "from"
    // count set above is kept all the same.
    if (!counted) {
        qWarning().noquote() << "store: contact statistics could not count sent mail:"
                             << counted.error().description;
        return;
    }
    if (countOfMessagesTo() != counted.value())
        setCountOfMessagesTo(int(counted.value()));
}

// Builds one table of sent messages per contact id, then goes through the contacts and compares
// both counts with it. Unlike the single form, a failed fetch of the sent mail returns before any
// contact is touched, so neither count changes.
void Contact::runStats(const QList<Contact *> &contacts, platform::ManagedObjectContext &context)
{
    using platform::Predicate;
    // Without contacts there is nothing to write, so no query is made.
    if (contacts.isEmpty())
        return;
    Predicate sentMail =
        Predicate::compare(QStringLiteral("folder.category"), Predicate::Op::Equal, CategorySent);
    // A few contacts (those one batch of headers named): only the Sent mail to them, which
    // counts the same for them as all Sent mail does.
    constexpr qsizetype kFewContacts = 1000;
    // With 1000 contacts or fewer the ids join the predicate; from 1001 on the predicate names no
    // contact, and the whole Sent mail is fetched.
    if (contacts.size() <= kFewContacts) {
        QList<platform::ObjectID> ids;
        ids.reserve(contacts.size());
        for (const Contact *contact : contacts) {
            // The list may hold null entries; they are passed over here and again in the final
            // loop.
            if (contact)
                ids.append(contact->objectID());
        }
        sentMail = sentMail &&
                   Predicate::any(QStringLiteral("to"), Predicate::in(QStringLiteral("self"), ids));
    }
    // Without a Sent folder nothing is sent mail, and the messages are not asked about: a
    // first sync holds thousands of them not yet in the file, each looked at in memory.
    const auto sentFolders = context.count(platform::FetchRequest(
        QStringLiteral("Folder"),
        Predicate::compare(QStringLiteral("category"), Predicate::Op::Equal, CategorySent)));
    // Stays empty when there is no Sent folder, which makes every "to" count below come out as 0.
    QHash<platform::ObjectID, int> sentTo;
    // A failed folder count goes on to the fetch instead of being read as "no Sent folder", which
    // would wrongly reset the counts to 0.
    if (!sentFolders || sentFolders.value() > 0) {
        auto sent = context.fetch(platform::FetchRequest(QStringLiteral("Message"), sentMail));
        if (!sent) {
            qWarning().noquote() << "store: contact statistics could not fetch sent mail:"
                                 << sent.error().description;
            return;
        }
        // Two sent messages, one to A and B and one to A alone, give A 2 and B 1. Recipients
        // outside the given contacts get entries too, but those are never read.
        for (platform::ManagedObject *message : sent.value()) {
            for (const platform::ObjectID &id : message->toManyIDs(QStringLiteral("to")))
                ++sentTo[id];
        }
    }
    for (Contact *contact : contacts) {
        // A contact deleted in the context but still in the list must not be written to.
        if (!contact || contact->isDeleted())
            continue;
        const int from = int(contact->toManyCount(QStringLiteral("messagesFrom")));
        if (contact->countOfMessagesFrom() != from)
            contact->setCountOfMessagesFrom(from);
        // value() gives 0 for an id that is not in the table, so a contact whose last sent message
        // is gone drops back to 0.
        const int to = sentTo.value(contact->objectID());
        // Writing an equal value could mark the record as changed and give the next save needless
        // work.
        if (contact->countOfMessagesTo() != to)
            contact->setCountOfMessagesTo(to);
    }
}

} // namespace tarnwick
