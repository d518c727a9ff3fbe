#pragma once

#include "mail/IMAPService.h"
#include "maillib/net/ImapTypes.h"

namespace tarnwick {

class Folder;

// New mail by UID: the flags and headers of everything above the highest stored UID in one
// FETCH (or, with nothing stored, the newest batch by sequence number), saved through the
// store, then one body fetch per new message, newest first so that it is readable first. The
// same header fetch for a given UID set serves the old-mail pass and the server search.
// Record work runs on the queued context; library answers arrive on the main thread.
class NewMailFetch final {
public:
    static void getNewMessages(IMAPService &service, qint64 sinceUid,
                               const IMAPService::Session &session, const QString &folderPath,
                               int batchSize, Account *account, IMAPService::NewMessages completion,
                               IMAPService::StatusCompletion error);
    static void getHeaders(IMAPService &service, const maillib::IndexSet &uids,
                           const IMAPService::Session &session, const QString &folderPath,
                           Account *account, const IMAPService::Context &context,
                           IMAPService::StatusCompletion completion);
    // The saving half of getHeaders, on the context's queue: the answer's UIDVALIDITY adopted
    // and its headers saved when not yet stored. Answers the fetch's error, if any.
    static Status saveHeaders(DataStoreService &store, const Result<maillib::FetchResult> &answer,
                              const QString &folderPath, Account *account,
                              const IMAPService::Context &context);
    // The same into a folder record of the context found beforehand (null saves nothing).
    static Status saveHeaders(DataStoreService &store, const Result<maillib::FetchResult> &answer,
                              Folder *folder, const IMAPService::Context &context);
    // What getHeaders asks for.
    static constexpr int kHeaderKind = maillib::FetchFlags | maillib::FetchHeaders;

    NewMailFetch() = delete;
};

} // namespace tarnwick
