#pragma once

#include "mail/IMAPService.h"

namespace tarnwick {

// Moves, \Seen and emptying folders on the server. Records are filed locally first and
// confirmed with the copies' UIDs (or put back when nothing reached the server). A move
// removes exactly the UIDs it copied: UID MOVE (RFC 6851) where offered, else COPY, \Deleted
// and UID EXPUNGE (RFC 4315); a whole-folder EXPUNGE only on a server that has neither, since
// it also takes messages another client marked \Deleted. Runs on the main thread; record work
// happens in the main context; every completion runs on the main thread, never inside the
// call: once per source folder that reached the server, or once with why none did.
class ServerMoves final {
public:
    static void moveMessages(IMAPService &service, const QList<Message *> &messages,
                             const QString &folderPath, quint32 flags,
                             const IMAPService::Session &session, Account *account,
                             IMAPService::StatusCompletion completion);
    // As above; `ended` runs once on the main thread after the last completion, or on its own
    // when no source folder's move reached the server.
    static void moveMessages(IMAPService &service, const QList<Message *> &messages,
                             const QString &folderPath, quint32 flags,
                             const IMAPService::Session &session, Account *account,
                             IMAPService::StatusCompletion completion, std::function<void()> ended);
    // `all` moves every message the folder holds when the move starts (`messages` unused).
    static void moveFromFolder(IMAPService &service, const QList<Message *> &messages, bool all,
                               const QString &fromFolderPath, const QString &toFolderPath,
                               quint32 flags, const IMAPService::Session &session, Account *account,
                               IMAPService::StatusCompletion completion);
    static void permanentlyDeleteAll(IMAPService &service, const QString &folderPath,
                                     Account *account, const IMAPService::Session &session,
                                     IMAPService::StatusCompletion completion);
    static void markAsSeen(IMAPService &service, const maillib::IndexSet &uids,
                           const QString &folderPath, Account *account,
                           const IMAPService::Session &session,
                           IMAPService::StatusCompletion completion);

    ServerMoves() = delete;

private:
    // The work of both moveMessages(): `ended` runs once after the last source folder's
    // completion, or instead of any with why nothing reached the server.
    static void moveGroups(IMAPService &service, const QList<Message *> &messages,
                           const QString &folderPath, quint32 flags,
                           const IMAPService::Session &session, Account *account,
                           IMAPService::StatusCompletion completion,
                           std::function<void(Status why)> ended);
};

} // namespace tarnwick
