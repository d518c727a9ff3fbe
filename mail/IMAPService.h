#pragma once

#include "maillib/net/IndexSet.h"
#include "platform/Error.h"
#include "platform/objectstore/ObjectID.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::maillib {
class ImapSession;
struct MessageHeader;
} // namespace tarnwick::maillib

namespace tarnwick::platform {
class ManagedObjectContext;
}

namespace tarnwick {

class Account;
class DataStoreService;
class IdleWaits;
class MailSessionProvider;
class Message;

// What a server search looks for; the first non-empty text in field order is sent.
struct ServerSearchQuery {
    QString subject;
    QString from;
    QString messageId; // matched against the Message-ID header field
    QString all;       // header and body text
};

// The one way the engine talks IMAP: it turns the coordinator's requests into operations on
// the account's cached session (handed in by the caller, never held) and hands what comes
// back to the store service. Create, configure and destroy on the main thread; completions
// run on the main thread unless an operation says otherwise. Failures go back to the caller
// as errors; nothing is shown to the user.
//
// IDLE: each account has at most one wait (IdleWaits). A new request for the account replaces
// the running one, whose wake-up block is then never called, so waits cannot pile up on the
// account's one-connection session.
class IMAPService final : public QObject {
    Q_OBJECT

public:
    using Session = std::shared_ptr<maillib::ImapSession>;
    // Called once per wait, on the main thread: with nothing when the folder changed, or
    // with the error that ended the wait (the connection dropped, the folder is gone, ...).
    using WakeUp = std::function<void(Status error)>;
    using Context = std::shared_ptr<platform::ManagedObjectContext>;
    using StatusCompletion = std::function<void(Status error)>;
    // The new records by id: they belong to the queued context, never to the thread that
    // receives them.
    using NewMessages = std::function<void(QList<platform::ObjectID> newMessages)>;
    // Answers whether it handled the record; the answer is not used.
    using ContentsCompletion = std::function<bool(Message *message, Status error)>;

    // Why an operation ended before anything was asked of the server.
    static constexpr QLatin1String errorDomain{"IMAPService"};
    enum class ErrorCode {
        NoSession = 1, // the account cannot log in (no password, no OAuth sign-in)
        NoFolder = 2,  // the folder path is empty or has no server form
        NoAccount = 3, // no account record, or it is gone
        NoStore = 4,   // the store service or its context is gone
    };
    static Error error(ErrorCode code);
    // Posts the completion to the main thread, dropped if this service is gone by then:
    // early exits answer like every other path, never inside the call.
    void completeLater(const StatusCompletion &completion, Status result) const;

    explicit IMAPService(QObject *parent = nullptr);
    ~IMAPService() override;

    // Set once right after construction; not owned.
    void setDataStoreService(DataStoreService *service);
    DataStoreService *dataStoreService() const;
    void setAccountService(MailSessionProvider *service);
    MailSessionProvider *accountService() const;

    // Waits on the folder (local form) of the account until the server reports a change in
    // it. Nothing happens for an empty path, a null session, or a server without IDLE (the
    // wake-up block is not called then); messages above the highest stored UID of the folder
    // that are already on the server wake it at once. Call on the thread that owns `account`.
    void beginIdling(const Session &session, const Account &account, const QString &folderPath,
                     WakeUp whenNeedsSync);
    // The moves run on the other session, so neither has anything to do; kept for callers.
    void restartExistingIdleOperations();
    void interruptIdleForAccount(const QString &address);
    // Whether a wait of the account (address in any case) is set up or running.
    bool isIdlingInAccount(const QString &address) const;

    // ---- Fetching work. The caller passes the account's cached session; folder paths are in
    // local form; `account` is a saved record of any context (it travels by identity). Every
    // operation checks the folder's UIDVALIDITY (RFC 3501 2.3.1.1) against the stored one and,
    // when the server reports another, drops the folder's cached messages before any cached
    // UID of it is used again.

    // New mail above `sinceUid` (below 1: nothing stored, so the newest `batchSize` messages,
    // 50 when below 1, by sequence number). Saves the headers, starts one body fetch per new
    // message, newest first, and gives the new records' ids (of the queued context) to
    // `completion` on the main thread. When the fetch fails or cannot start, `error` runs
    // instead (with nothing when there was nothing to ask: no session, account, store or
    // folder); either is posted. `error` may also be called later, once if the body batches
    // fail.
    void getNewMessagesSinceUid(qint64 sinceUid, const Session &session, const QString &folderPath,
                                int batchSize, Account *account, NewMessages completion,
                                StatusCompletion error);
    // Flags and headers of the UIDs, saved when not yet stored; `completion` runs on the
    // context's queue (the headers context unless given).
    void getMessagesHeadersWithUIDs(const maillib::IndexSet &uids, const Session &session,
                                    const QString &folderPath, Account *account,
                                    StatusCompletion completion);
    void getMessagesHeadersWithUIDs(const maillib::IndexSet &uids, const Session &session,
                                    const QString &folderPath, Account *account,
                                    const Context &context, StatusCompletion completion);
    // Reconciles the stored messages from `sinceUid` up with the server's UIDs (deleting what
    // the server no longer has) and, with `fetchOld`, fetches the missing headers 50 at a
    // time, newest first. One old-mail pass per session and folder; `completion` runs on the
    // queued context's queue.
    void syncUidsSinceUid(qint64 sinceUid, const Session &session, const QString &folderPath,
                          Account *account, bool fetchOld, StatusCompletion completion);
    // The whole message with that UID (the header's when given) into its stored record, as a
    // batch of one (BodyBatches). A request for a body already being fetched is dropped
    // without calling `completion`.
    void fetchContentsForSession(const Session &session, const QString &folderPath,
                                 const maillib::MessageHeader *header, qint64 uid, bool urgent,
                                 bool fetchAttachments, Account *account, const Context &context,
                                 ContentsCompletion completion);
    void fetchContentsForSession(const Session &session, const QString &folderPath,
                                 const maillib::MessageHeader &header, Account *account,
                                 const Context &context, ContentsCompletion completion);
    // The bodies of the UIDs in batches, highest UIDs first (BodyBatches), sharing
    // `completion`; urgent when they fit in one batch. `sizes` are the known message sizes
    // by UID (RFC822.SIZE), which decide the batches and which messages are too large.
    void getMessageContentsWithUids(const QList<quint32> &uids, const Session &session,
                                    const QString &folderPath, Account *account,
                                    const Context &context, ContentsCompletion completion,
                                    const QHash<quint32, qint64> &sizes = {});
    void getMessageContentsWithUids(const QList<quint32> &uids, const Session &session,
                                    const QString &folderPath, Account *account,
                                    ContentsCompletion completion,
                                    const QHash<quint32, qint64> &sizes = {});
    // Makes the account's folder records equal to the server's folder list; `completion` runs
    // on the main thread.
    void getFoldersInAccount(Account *account, const Session &session, StatusCompletion completion);
    // CREATE when the folder does not exist on the server.
    void createFolderWithPath(const QString &folderPath, Account *account, const Session &session,
                              const Context &context, StatusCompletion completion);
    // DELETE on the server, then the folder's record in `context`.
    void deleteFolderWithPath(const QString &folderPath, Account *account, const Session &session,
                              const Context &context, StatusCompletion completion);
    // Searches the folder on the server and saves the hits' headers. Nothing happens (and
    // `completion` is not called) when every text of the query is empty.
    void searchForSubject(const ServerSearchQuery &query, Account *account,
                          const QString &folderPath, const Session &session,
                          StatusCompletion completion);

    // ---- Moves, flags and deletes. Call on the main thread with records of any context;
    // `completion` runs on the main thread once for each source folder whose move reached the
    // server. Records left where they are (sent mail unless the target is the Deleted folder,
    // the all-mail folder, a move already running, a target equal to the source) get no
    // completion of their own; when no source folder reached the server at all, the
    // completion runs once with why (nothing, or one of errorDomain's codes). Failures
    // before the server changed anything put the records back. Emptying a folder and marking
    // as read complete exactly once, always.

    // Files the records into the target (generic or local form) one second later, after the
    // pending changes are saved, and moves each source folder's part; `flags` are added to
    // the copies (MessageFlag bits).
    void moveMessages(const QList<Message *> &messages, const QString &folderPath, quint32 flags,
                      const Session &session, Account *account, StatusCompletion completion);
    // As above, except that `ended` runs once on the main thread after the last completion,
    // or instead of any when no source folder's move reached the server (so callers can
    // balance their books).
    void moveMessages(const QList<Message *> &messages, const QString &folderPath, quint32 flags,
                      const Session &session, Account *account, StatusCompletion completion,
                      std::function<void()> ended);
    // Records all from `fromFolderPath`.
    void moveMessages(const QList<Message *> &messages, const QString &fromFolderPath,
                      const QString &toFolderPath, quint32 flags, const Session &session,
                      Account *account, StatusCompletion completion);
    // Every message the folder holds when the move starts; later arrivals stay.
    void moveAllMessagesInFolder(const QString &fromFolderPath, const QString &toFolderPath,
                                 const Session &session, Account *account,
                                 StatusCompletion completion);
    // Removes every message of the folder on the server; the caller removes the records.
    void permanentlyDeleteAllMessagesInFolderPath(const QString &folderPath, Account *account,
                                                  const Session &session,
                                                  StatusCompletion completion);
    void markMessagesAsSeen(const maillib::IndexSet &uids, const QString &folderPath,
                            Account *account, const Session &session, StatusCompletion completion);

    // The busy table of the old-message pass: which folder's pass owns a session (compared by
    // identity). Any thread.
    // Takes the session for the folder; false, changing nothing, when it already belongs to
    // that folder. A pass of another folder loses the session.
    bool beginSyncingFolder(const Session &session, const QString &folderPath);
    // Whether the session still belongs to the folder's pass.
    bool isSyncingFolder(const Session &session, const QString &folderPath) const;
    // Releases the session when it still belongs to the folder.
    void endSyncingFolder(const Session &session, const QString &folderPath);
    std::optional<QString> syncingFolderForSession(const Session &session) const;

    // Whole-message fetches in flight, by key. Any thread.
    static QString contentsKey(const QString &address, const QString &folderPath, qint64 uid);
    // Adds the key; false when it is already there (that fetch is running).
    bool beginGettingContents(const QString &key);
    void endGettingContents(const QString &key);
    void endGettingContents(const QStringList &keys);
    QStringList currentlyGettingContentsForMessages() const;

    // The busy tables, shared with operations still running.
    struct State;

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<IdleWaits> m_idleWaits;
    QPointer<DataStoreService> m_dataStoreService;
    MailSessionProvider *m_accountService = nullptr;
};

} // namespace tarnwick
