#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ObjectID.h"
#include "rules/MailProvider.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick {

class Account;
class AccountService;

// What the account sheets of the preferences hand to the account test.
struct AccountTestRequest {
    // Tries the usual authentication types in turn.
    static constexpr int tryAllAuthTypes = 999999;

    QString address;
    // Used for IMAP and SMTP when their own passwords are empty.
    QString password;
    QString name;
    QString accountName;
    // A provider identifier ("outlook", "default", ...) or empty.
    QString provider;
    QString imapHost;
    int imapPort = 0;
    QString imapUsername;
    QString imapPassword;
    int imapConnectionType = 0;
    int imapAuthType = 0;
    bool imapIgnoreCert = false;
    QString smtpHost;
    int smtpPort = 0;
    QString smtpUsername;
    QString smtpPassword;
    int smtpConnectionType = 0;
    int smtpAuthType = 0;
    bool smtpIgnoreCert = false;
    // Leaf certificates the user accepted, by "host:port": a server with a set
    // ignore-certificate flag and a pin here must serve exactly that leaf; with the flag and
    // no pin it is checked as usual. The created account keeps the pins it used.
    QHash<QString, QString> certificatePins;
    Account *updateAccount = nullptr;
    // The manual-settings sheet: try authentication types only and report every error.
    bool returnAllErrors = false;
};

// The outcome: an account and every folder path on success; else the error (null when only
// wrong server settings were met, nothing worth showing) and the stage that failed: "IMAP",
// "SMTP", "namespace capabilities", "namespace", "keychain" or "folders". Nothing at all
// when there was nothing to test. The account travels by id: its record belongs to the
// queued context, which the main thread never reads.
struct AccountTestOutcome {
    Status error;
    platform::ObjectID account;
    QStringList folderPaths;
    QString stage;
    // The server of the failing stage's last attempt: where a refused certificate came from.
    QString host;
    int port = 0;
};

// Proves an account's settings by logging in to its IMAP and SMTP servers, finding the
// namespace, creating the account and finding its special folders; with only an address
// or host names it walks the provider's server entries and the usual authentication types.
// Start it on the main thread; the completion runs there exactly once. A password is never
// offered over an unencrypted connection unless the user chose one in manual settings, and
// certificate checking is never off: the ignore-certificate flags only let a pin decide.
class AccountTester final {
public:
    using Completion = std::function<void(AccountTestOutcome)>;

    static constexpr QLatin1String keychainErrorDomain{"keychain"};
    static constexpr int keychainErrorCode = 200;

    explicit AccountTester(AccountService &service);

    void testAccount(AccountTestRequest request, Completion completion);

    // 1, 2, 3, 25, 29, 30 and 31.
    static bool isErrorBecauseServerSettingsAreBad(int code);

private:
    AccountService &m_service;
};

} // namespace tarnwick
