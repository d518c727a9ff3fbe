#pragma once

#include "maillib/net/MailOperation.h"
#include "platform/Error.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tarnwick::maillib {
class ImapSession;
} // namespace tarnwick::maillib

namespace tarnwick::platform {
class ManagedObjectContext;
}

namespace tarnwick {

class Account;

// IDLE (RFC 2177) waits of the IMAP service: each account has at most one. A new request for
// the account replaces the running one, whose wake-up block is then never called, so waits
// cannot pile up on the account's one-connection session. Requests hold the table weakly and
// may outlive it; destroying it cancels every running wait. Any thread.
class IdleWaits final : public std::enable_shared_from_this<IdleWaits> {
public:
    using Session = std::shared_ptr<maillib::ImapSession>;
    using Context = std::shared_ptr<platform::ManagedObjectContext>;
    // Called once per wait: with nothing when the folder changed, or with the error that
    // ended the wait.
    using WakeUp = std::function<void(Status error)>;

    IdleWaits() = default;
    ~IdleWaits();
    IdleWaits(const IdleWaits &) = delete;
    IdleWaits &operator=(const IdleWaits &) = delete;

    // Waits on the folder (local form) of the account; messages above the highest UID the
    // queued context stores for it wake the wait at once. Nothing happens for an empty path,
    // a null session, or a server without IDLE (the wake-up block is not called then). Call on
    // the thread that owns `account`.
    void beginIdling(const Session &session, const Account &account, const QString &folderPath,
                     const Context &queued, WakeUp whenNeedsSync);
    // Whether a wait of the account (address in any case) is set up or running.
    bool isIdlingInAccount(const QString &address) const;

private:
    struct Request;
    struct Wait {
        quint64 id = 0;
        // The capability request or the IDLE that currently stands for the wait.
        maillib::MailOperationRef operation;
    };

    // Under the lock: the wait the request stands for, or null when it was replaced.
    Wait *currentWait(const Request &request);
    void endWait(const Request &request);
    static void capabilityAnswered(const std::shared_ptr<Request> &request, bool hasIdle);
    static void startIdle(const std::shared_ptr<const Request> &request);
    static void idleEnded(const std::shared_ptr<const Request> &request, Status error);

    mutable std::mutex m_mutex;
    // By lower-cased account address; an entry lives from the request until its wake-up.
    std::map<QString, Wait> m_waits;
    quint64 m_lastId = 0;
};

} // namespace tarnwick
