/*
 * Judges a thread by its first message against four switches, and gathers the contacts of a
 * context. The switches are read from the defaults into a plain struct, which the caller passes in
 * with the user's addresses. The tests run in a fixed order and the first that applies decides, so
 * turning on a further switch can only make more threads unimportant.
 */
#include "store/UnimportantThreads.h"

#include "platform/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "rules/EmailUtilities.h"
#include "store/Contact.h"
#include "store/Message.h"
#include "store/Thread.h"

#include <QDebug>

namespace tarnwick {

UnimportantThreads::Switches
UnimportantThreads::Switches::fromDefaults(const platform::UserDefaults &defaults)
{
    Switches switches;
    switches.noPreviews = defaults.boolValue(QStringLiteral("noPreviews"));
    switches.neverEmailed = defaults.boolValue(QStringLiteral("noPreviewsNeverEmailed"));
    switches.notToMe = defaults.boolValue(QStringLiteral("noPreviewsNotToMe"));
    switches.forJunk = defaults.boolValue(QStringLiteral("noPreviewsForJunk"));
    return switches;
}

bool UnimportantThreads::threadIsUnimportant(platform::ManagedObject *record,
                                             const Switches &switches,
                                             const QStringList &userAddresses)
{
    auto *thread = dynamic_cast<Thread *>(record);
    if (!thread)
        return false;
    if (switches.noPreviews)
        return true;
    Message *first = thread->firstMessage();
    // A missing first message or sender counts as never emailed, as does a sender whose messagesTo
    // relation is empty.
    if (switches.neverEmailed) {
        const Contact *sender = first ? first->fromContact() : nullptr;
        if (!sender || sender->toManyIDs(QStringLiteral("messagesTo")).isEmpty())
            return true;
    }
    // Mail from one of the user's own addresses counts as to the user; otherwise one matching
    // recipient is enough. Without a first message toMe stays false, so the thread is unimportant.
    if (switches.notToMe) {
        bool toMe = first && userAddresses.contains(first->fromAddress());
        if (first && !toMe) {
            for (const Contact *recipient : first->to()) {
                if (userAddresses.contains(recipient->email())) {
                    toMe = true;
                    break;
                }
            }
        }
        if (!toMe)
            return true;
    }
    // Keep this test last: it may mark the message, and threads decided above don't reach it. Here
    // a missing first message means not unimportant, unlike in the two tests before.
    if (switches.forJunk)
        return first && EmailUtilities::isAnyKindOfJunk(*first);
    return false;
}

QList<Contact *>
UnimportantThreads::allContacts(const std::shared_ptr<platform::ManagedObjectContext> &context)
{
    QList<Contact *> contacts;
    if (!context)
        return contacts;
    auto fetched = context->fetch(platform::FetchRequest(Contact::entityName()));
    if (!fetched) {
        qWarning().noquote() << "store: contacts could not be fetched:"
                             << fetched.error().description;
        return contacts;
    }
    for (platform::ManagedObject *object : fetched.value()) {
        if (auto *contact = dynamic_cast<Contact *>(object))
            contacts.append(contact);
    }
    return contacts;
}

} // namespace tarnwick
