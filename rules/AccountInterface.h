#pragma once

#include <QString>

namespace tarnwick {

// What the mail rules read of an account record. The store's account record implements it;
// the rules only read, on whatever thread the caller owns the record on. Folder fields hold
// local folder paths and may be empty.
class AccountInterface {
public:
    virtual ~AccountInterface() = default;

    virtual QString inboxFolderPath() const = 0;
    virtual QString reviewFolderPath() const = 0;
    virtual QString completeFolderPath() const = 0;
    virtual QString sentFolderPath() const = 0;
    virtual QString deletedFolderPath() const = 0;
    virtual QString pastDueFolderPath() const = 0;
    // For example "INBOX." or empty.
    virtual QString namespacePrefix() const = 0;
    // One character, or empty when the server reported none.
    virtual QString namespaceDelimiter() const = 0;
    virtual QString address() const = 0;
    // The server's own name for the folder at `localPath` when the local path does not give
    // it back: the server listed it in a form that is not valid modified UTF-7, so encoding
    // the local path would name another folder. Empty for every other folder.
    virtual QString serverFolderName(const QString & /*localPath*/) const { return {}; }
};

// A plain account, for callers that have the values at hand (tests, account set-up).
struct AccountValues final : AccountInterface {
    QString inbox;
    QString review;
    QString complete;
    QString sent;
    QString deleted;
    QString pastDue;
    QString prefix;
    QString delimiter;
    QString emailAddress;

    QString inboxFolderPath() const override { return inbox; }
    QString reviewFolderPath() const override { return review; }
    QString completeFolderPath() const override { return complete; }
    QString sentFolderPath() const override { return sent; }
    QString deletedFolderPath() const override { return deleted; }
    QString pastDueFolderPath() const override { return pastDue; }
    QString namespacePrefix() const override { return prefix; }
    QString namespaceDelimiter() const override { return delimiter; }
    QString address() const override { return emailAddress; }
};

} // namespace tarnwick
