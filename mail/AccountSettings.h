#pragma once

#include <QString>

namespace tarnwick {

// The server settings of a password account, as the account test found them working and
// hands them to the creation. Connection and authentication types are the mail library's
// values (maillib::ConnectionType, maillib::AuthType).
struct AccountSettings {
    QString address;
    QString name;
    QString accountName;
    QString imapHost;
    int imapPort = 0;
    QString imapUsername;
    QString imapPassword;
    int imapConnectionType = 0;
    int imapAuthType = 0;
    bool imapIgnoreCert = false;
    // The accepted leaf's pin; kept only while its ignore-certificate flag is set.
    QString imapCertificatePin;
    QString namespacePrefix;
    QString namespaceDelimiter;
    QString smtpHost;
    int smtpPort = 0;
    QString smtpUsername;
    QString smtpPassword;
    int smtpConnectionType = 0;
    int smtpAuthType = 0;
    bool smtpIgnoreCert = false;
    QString smtpCertificatePin;
};

// A Google account signed in with OAuth 2. The refresh token is a secret: the creation keeps
// it in the sign-in's keychain item only.
struct OAuthAccountSettings {
    QString address;
    QString name;
    QString accountName;
    QString imapHost;
    int imapPort = 0;
    QString imapUsername;
    QString refreshToken;
    QString namespacePrefix;
    QString namespaceDelimiter;
    QString smtpHost;
    int smtpPort = 0;
    QString smtpUsername;
};

} // namespace tarnwick
