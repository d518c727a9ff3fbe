#pragma once

#include <memory>

namespace tarnwick::maillib {
class ImapSession;
}

namespace tarnwick {

class Account;

// The account's cached IMAP sessions, as the protocol services ask for them; the account
// service implements it. Called on the thread that owns the account record. A null session
// means the account cannot log in (no stored password); callers then do nothing.
class MailSessionProvider {
public:
    virtual ~MailSessionProvider() = default;

    // The session for ordinary work: at most two connections.
    virtual std::shared_ptr<maillib::ImapSession> sessionForAccount(const Account &account) = 0;
    // The account's separate one-connection session, which holds its IDLE.
    virtual std::shared_ptr<maillib::ImapSession>
    sessionForIdlingAndMovingInAccount(const Account &account) = 0;
};

} // namespace tarnwick
