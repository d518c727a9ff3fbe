#pragma once

#include "mail/IMAPService.h"

namespace tarnwick {

// The account's folder records against the server's folder list (LIST with special-use
// flags, RFC 6154), and CREATE and DELETE of single folders. The list sync deletes only
// records the server had confirmed before the list was asked for: never one made for a move
// that is running, nor one confirmed while the list was on its way (a CREATE the list may
// predate), nor one that holds records being moved. It runs its record work on the queued
// context and completes on the main thread.
class ServerFolders final {
public:
    static void getFolders(IMAPService &service, Account *account,
                           const IMAPService::Session &session,
                           IMAPService::StatusCompletion completion);
    static void createFolder(IMAPService &service, const QString &folderPath, Account *account,
                             const IMAPService::Session &session,
                             const IMAPService::Context &context,
                             IMAPService::StatusCompletion completion);
    static void deleteFolder(IMAPService &service, const QString &folderPath, Account *account,
                             const IMAPService::Session &session,
                             const IMAPService::Context &context,
                             IMAPService::StatusCompletion completion);

    ServerFolders() = delete;
};

} // namespace tarnwick
