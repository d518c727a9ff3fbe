#pragma once

#include <QString>
#include <QUrl>

namespace tarnwick {

// The set-up failure report page's address: the manual sheet's server settings and the last
// error, each percent-encoded as one query value. It never holds an address, a user name or
// a password.
class AccountSetupReport final {
public:
    struct Values {
        QString imapHost;
        QString imapPort;
        QString imapSecurity;
        QString imapAuth;
        QString smtpHost;
        QString smtpPort;
        QString smtpSecurity;
        QString smtpAuth;
        int attempts = 0;
        QString errorDescription;
    };

    static constexpr const char *path = "support-feedback3/account-addition-report.php";

    // `site` is the support site's root ("https://host/").
    static QUrl url(const QUrl &site, const Values &values);
    // One query value: "none%20provided" when empty, else every byte outside the unreserved
    // set escaped.
    static QByteArray encoded(const QString &value);

    AccountSetupReport() = delete;
};

} // namespace tarnwick
