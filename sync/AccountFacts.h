#pragma once

#include "mail/SessionCache.h"
#include "rules/AccountInterface.h"

#include <QString>

namespace tarnwick {

class Account;

// What the sync steps read of an account record, copied once per pass on the queued context's
// queue (the record's owner) so that the main thread and the serial queue can use the values
// freely.
struct AccountFacts final : AccountInterface {
    Account *record = nullptr;
    QString accountName;
    bool recordDeleted = false;
    QString inbox;
    QString review;
    QString complete;
    QString sent;
    QString deleted;
    QString pastDue;
    QString prefix;
    QString delimiter;
    QString emailAddress;
    // What the account's sessions are built from, so that a sync asks for one without
    // reading the record again.
    SessionCache::AccountFields serverFields;

    QString inboxFolderPath() const override { return inbox; }
    QString reviewFolderPath() const override { return review; }
    QString completeFolderPath() const override { return complete; }
    QString sentFolderPath() const override { return sent; }
    QString deletedFolderPath() const override { return deleted; }
    QString pastDueFolderPath() const override { return pastDue; }
    QString namespacePrefix() const override { return prefix; }
    QString namespaceDelimiter() const override { return delimiter; }
    QString address() const override { return emailAddress; }

    // Reads the record on its context's queue; waits when called from elsewhere.
    static AccountFacts of(Account *account);
};

} // namespace tarnwick
