#pragma once

#include "mail/IMAPService.h"

namespace tarnwick {

// The UID reconciliation pass of one folder: the server's UIDs from a start UID up (UIDs
// only), the stored messages the server no longer lists deleted, and, when old mail is asked
// for, the missing headers fetched 50 per request, newest first. An old-mail pass owns its
// session's busy entry until it ends, on every way out; another folder's pass on the same
// session takes the entry over, and this one stops at its next chunk. Runs on the queued
// context's queue, where the completion is called.
class UidReconciliation final {
public:
    static constexpr int kChunkSize = 50;

    static void syncUids(IMAPService &service, qint64 sinceUid, const IMAPService::Session &session,
                         const QString &folderPath, Account *account, bool fetchOld,
                         IMAPService::StatusCompletion completion);

    UidReconciliation() = delete;
};

} // namespace tarnwick
