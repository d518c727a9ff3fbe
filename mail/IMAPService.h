#pragma once

#include "platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::maillib {
class ImapSession;
}

namespace tarnwick {

class Account;
class DataStoreService;
class MailSessionProvider;

// The one way the engine talks IMAP: it turns the coordinator's requests into operations on
// the account's cached session (handed in by the caller, never held) and hands what comes
// back to the store service. Create, configure and destroy on the main thread; completions
// run on the main thread unless an operation says otherwise. Failures go back to the caller
// as errors; nothing is shown to the user.
//
// IDLE: each account has at most one wait. A new request for the account replaces the
// running one, whose wake-up block is then never called, so waits cannot pile up on the
// account's one-connection session.
class IMAPService final : public QObject {
    Q_OBJECT

public:
    using Session = std::shared_ptr<maillib::ImapSession>;
    // Called once per wait, on the main thread: with nothing when the folder changed, or
    // with the error that ended the wait (the connection dropped, the folder is gone, ...).
    using WakeUp = std::function<void(Status error)>;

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
    QStringList currentlyGettingContentsForMessages() const;

    // The tables and IDLE waits, shared with operations still running.
    struct State;

private:
    std::shared_ptr<State> m_state;
    QPointer<DataStoreService> m_dataStoreService;
    MailSessionProvider *m_accountService = nullptr;
};

} // namespace tarnwick
