#pragma once

#include "maillib/net/ServerSettings.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick {

// One server entry of a mail provider. An empty host name means "the host the user typed"
// (the generic entries). No entry carries a certificate exception: only the account's own
// setting can turn checking off.
struct MailProviderServer {
    QString hostname;
    int port = 0;
    maillib::ConnectionType connectionType = maillib::ConnectionType::Tls;

    bool operator==(const MailProviderServer &) const = default;
};

// A known mail provider: its public server settings, the address domains and mail exchanger
// host names that identify it (case-insensitive regular expressions matching the whole
// name), and the server paths of its special folders where it names them.
struct MailProvider {
    QString identifier;
    std::vector<MailProviderServer> imapServers;
    std::vector<MailProviderServer> smtpServers;
    QStringList domainPatterns;
    QStringList mxPatterns;
    QString sentMailFolderPath;
    QString trashFolderPath;
    QString allMailFolderPath;
};

} // namespace tarnwick
