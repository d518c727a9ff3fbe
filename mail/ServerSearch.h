#pragma once

#include "mail/IMAPService.h"

namespace tarnwick {

// Searches one folder on the server (UID SEARCH with SUBJECT, FROM, HEADER Message-ID or
// TEXT, the query always sent as an IMAP string argument) and saves the hits' headers like
// new mail, so that the local search finds them. Completes on the queued context's queue
// after a header fetch, else on the main thread.
class ServerSearch final {
public:
    static void search(IMAPService &service, const ServerSearchQuery &query, Account *account,
                       const QString &folderPath, const IMAPService::Session &session,
                       IMAPService::StatusCompletion completion);

    ServerSearch() = delete;
};

} // namespace tarnwick
