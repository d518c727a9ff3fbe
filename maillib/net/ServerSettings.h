#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

namespace tarnwick::maillib {

// How the connection is secured; the values are stored in account settings as they stand.
enum class ConnectionType : int {
    Clear = 1,    // chosen by the user: credentials travel unencrypted
    StartTls = 2, // refused when the server does not offer STARTTLS, never downgraded
    Tls = 4,
};

// How the client logs in; the values are stored in account settings as they stand.
enum class AuthType : int {
    ServerDefault = 0, // IMAP LOGIN; for SMTP the best of PLAIN and LOGIN the server offers
    Plain = 2,
    Login = 16,
    XOAuth2 = 256,
};

// Everything needed to reach and log in to one IMAP or SMTP server.
struct ServerSettings {
    QString host;
    std::uint16_t port = 0;
    QString userName;
    QString password;
    // An OAuth 2 access token, sent as XOAUTH2 when authType is XOAuth2.
    QString oauth2Token;
    ConnectionType connectionType = ConnectionType::Tls;
    AuthType authType = AuthType::ServerDefault;
    // Lower-case hex SHA-256 of a leaf certificate the user accepted for this host and port.
    // When set, the server is accepted exactly when it serves that leaf, whoever signed it;
    // when empty, the chain and host name are checked. Checking is never off.
    QString certificatePin;
    // PEM file of further trusted CAs (tests); the system trust store is always used.
    QString extraCaFile;
    // For every network wait: connecting, each read and each write.
    std::chrono::seconds timeout{30};
};

} // namespace tarnwick::maillib
