#pragma once

#include "mail/IMAPService.h"

namespace tarnwick {

// The UID reconciliation pass of one folder: the server's UIDs from a start UID up (UIDs
// only), the stored messages the server no longer lists deleted, and, when old mail is asked
// for, the missing headers fetched kChunkSize per request, newest first, and saved in that order;
// the next requests are sent while a chunk is saved. A failed chunk ends the pass with its
// error once the chunks before it are saved. An old-mail pass owns its session's busy entry
// until it ends, on every way out; another folder's pass on the same session takes the entry
// over, and this one asks for no further chunk. Runs on the queued context's queue, where
// the completion is called.
class UidReconciliation final {
public:
    // Each request and each save costs a round trip, a look-up of the batch's contacts and
    // stored messages and a push to the main context whatever its size: a first sync's header
    // pass of 6,000 messages ran an eighth faster with 100 than with 50, and no faster with 200.
    static constexpr int kChunkSize = 100;

    static void syncUids(IMAPService &service, qint64 sinceUid, const IMAPService::Session &session,
                         const QString &folderPath, Account *account, bool fetchOld,
                         IMAPService::StatusCompletion completion);

    UidReconciliation() = delete;
};

} // namespace tarnwick
