#pragma once

#include "mail/IMAPService.h"

namespace tarnwick {

// Whole-message fetches by UID (BODY.PEEK[], so \Seen stays as it was), parsed and stored
// into the message's record on the given context. A body already being fetched for the same
// account, folder and UID is not fetched twice: the later request is dropped silently. The
// completion runs on the context's queue before the save, or on the main thread after a
// failed fetch. Fetches of one pass (maillib::OperationOptions::pass) share the check of the
// open folder for other clients' changes.
class BodyFetch final {
public:
    static void fetchContents(IMAPService &service, const IMAPService::Session &session,
                              const QString &folderPath, quint32 uid, bool urgent, Account *account,
                              const IMAPService::Context &context,
                              IMAPService::ContentsCompletion completion, std::uint64_t pass = 0);

    BodyFetch() = delete;
};

} // namespace tarnwick
