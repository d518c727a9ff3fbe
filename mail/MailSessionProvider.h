#pragma once

#include "mail/SessionCache.h"
#include "platform/Operation.h"

#include <functional>
#include <memory>

namespace tarnwick::maillib {
class ImapSession;
}

namespace tarnwick {

class Account;

// The account's cached IMAP sessions, as the protocol services ask for them; the account
// service implements it. A null session means the account cannot log in (no stored password,
// no OAuth sign-in); callers then complete with that.
class MailSessionProvider {
public:
    using Session = std::shared_ptr<maillib::ImapSession>;
    using SessionReady = std::function<void(Session)>;

    virtual ~MailSessionProvider() = default;

    // Asynchronous, from fields read once on the record's queue: the answer is posted once to
    // `reply`, after an OAuth account's token refresh when it needs one. Any thread.
    virtual void requestSession(const SessionCache::AccountFields &account, platform::ReplyTo reply,
                                SessionReady done) = 0;
    virtual void requestSessionForIdlingAndMoving(const SessionCache::AccountFields &account,
                                                  platform::ReplyTo reply, SessionReady done) = 0;

    // At once, on the thread that owns the record; never waits (see SessionCache).
    // The session for ordinary work: at most two connections.
    virtual Session sessionForAccount(const Account &account) = 0;
    // The account's separate one-connection session, which holds its IDLE.
    virtual Session sessionForIdlingAndMovingInAccount(const Account &account) = 0;
};

} // namespace tarnwick
