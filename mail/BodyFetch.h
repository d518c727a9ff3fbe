#pragma once

#include "mail/IMAPService.h"

namespace tarnwick {

// Whole-message fetches by UID (BODY.PEEK[], so \Seen stays as it was), parsed and stored
// into the message's record on the given context. A body already being fetched for the same
// account, folder and UID is not fetched twice: the later request is dropped silently. The
// completion runs on the context's queue before the save, or on the main thread after a
// failed fetch.
class BodyFetch final {
public:
    static void fetchContents(IMAPService &service, const IMAPService::Session &session,
                              const QString &folderPath, quint32 uid, bool urgent, Account *account,
                              const IMAPService::Context &context,
                              IMAPService::ContentsCompletion completion);

    BodyFetch() = delete;
};

} // namespace tarnwick
