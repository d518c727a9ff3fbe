/*
 * Copies an account record into a plain value, with the reading done on the queue of the record's
 * context. A null account or one without a context gives default values, with only the record
 * pointer set in the second case.
 */
#include "sync/AccountFacts.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "store/Account.h"

namespace tarnwick {

AccountFacts AccountFacts::of(Account *account)
{
    AccountFacts facts;
    facts.record = account;
    if (!account)
        return facts;
    // Capturing by reference works only because performAndWait returns after the block has run. An
    // inserted, unsaved record is not looked up, so it does not count as deleted on that ground.
    auto read = [&] {
        // Deleted here and not yet saved, or gone since (removed and saved).
        facts.recordDeleted =
            account->isDeleted() ||
            (!account->isInserted() && !account->context()->existingObject(account->objectID()));
        facts.emailAddress = account->address();
        facts.accountName = account->accountName();
        facts.inbox = account->inboxFolderPath();
        facts.review = account->reviewFolderPath();
        facts.complete = account->completeFolderPath();
        facts.sent = account->sentFolderPath();
        facts.deleted = account->deletedFolderPath();
        facts.pastDue = account->pastDueFolderPath();
        facts.prefix = account->namespacePrefix();
        facts.delimiter = account->namespaceDelimiter();
        facts.serverFields = SessionCache::AccountFields::of(*account);
    };
    platform::ManagedObjectContext *owner = account->context();
    if (owner)
        owner->performAndWait(read);
    return facts;
}

} // namespace tarnwick
