/*
 * Sorts an engine error into one ErrorKind, first by its domain and then by its code. The domain
 * has to come first because a code is a bare number that means something only within its own
 * domain. Domains with several outcomes have a helper here, the others are decided on the spot,
 * and whatever matches nothing ends as Local.
 */
#include "sync/ErrorKinds.h"

#include "mail/SMTPService.h"
#include "maillib/net/ErrorPolicy.h"
#include "platform/AvatarFetcher.h"
#include "platform/Keychain.h"
#include "platform/OAuth2TokenRequest.h"
#include "sync/SyncErrors.h"

namespace tarnwick {

namespace {

// The order of the tests decides for an error that fits several: cancelled wins over offline,
// offline over retryable, and the code table sees only what is left.
ErrorKind mailLibraryKind(const Error &error)
{
    using maillib::ErrorCode;
    if (maillib::hasCode(error, ErrorCode::Cancelled))
        return ErrorKind::Cancelled;
    if (maillib::meansOffline(error))
        return ErrorKind::Offline;
    if (maillib::isRetryable(error))
        return ErrorKind::Retryable;
    // The cast relies on errorKind having matched the mail library's domain. A number that is no
    // listed case lands in the default.
    switch (ErrorCode(error.code)) {
    case ErrorCode::Authentication:
    case ErrorCode::AuthenticationRequired:
    case ErrorCode::NeedsConnectToWebmail:
        return ErrorKind::Authentication;
    case ErrorCode::TlsNotAvailable:
    case ErrorCode::Certificate:
    case ErrorCode::StartTlsNotAvailable:
        return ErrorKind::Settings;
    default:
        // NO or BAD to a command, a refused envelope, a full mailbox, a missing folder.
        return ErrorKind::ServerRefused;
    }
}

ErrorKind signInKind(int code)
{
    switch (code) {
    case platform::OAuth2TokenRequest::Cancelled:
        return ErrorKind::Cancelled;
    // A sign-in that timed out says nothing about the password or token, so the user is not asked
    // to sign in again.
    case platform::OAuth2TokenRequest::TimedOut:
        return ErrorKind::Offline;
    case platform::OAuth2TokenRequest::NotConfigured:
    case platform::OAuth2TokenRequest::InsecureAddress:
        return ErrorKind::Settings;
    case platform::OAuth2TokenRequest::KeychainFailed:
        return ErrorKind::Local;
    // A code added to the token request later counts as Authentication until it is listed here.
    default:
        return ErrorKind::Authentication;
    }
}

ErrorKind avatarKind(int code)
{
    switch (code) {
    case platform::AvatarFetcher::Cancelled:
        return ErrorKind::Cancelled;
    case platform::AvatarFetcher::TimedOut:
    case platform::AvatarFetcher::NetworkFailed:
        return ErrorKind::Offline;
    // Other avatar failures are not put down to the network.
    default:
        return ErrorKind::Local;
    }
}

} // namespace

ErrorKind errorKind(const Error &error)
{
    const QString &domain = error.domain;
    if (domain == maillib::kMailErrorDomain)
        return mailLibraryKind(error);
    // Both domain and code must match; an error of this domain with another code goes on to the
    // tests below.
    if (domain == SyncErrors::offlineDomain && error.code == SyncErrors::offlineCode)
        return ErrorKind::Offline;
    // CannotLogIn is the only code here that needs the user; the rest may be tried again.
    if (domain == SyncErrors::domain)
        return error.code == SyncErrors::CannotLogIn ? ErrorKind::Authentication
                                                     : ErrorKind::Retryable;
    if (domain == platform::OAuth2TokenRequest::errorDomain)
        return signInKind(error.code);
    if (domain == platform::Keychain::errorDomain)
        // No stored password: the account must be signed in again.
        return error.code == platform::Keychain::ItemNotFound ? ErrorKind::Authentication
                                                              : ErrorKind::Local;
    if (domain == SMTPService::noAccountErrorDomain)
        return ErrorKind::Settings;
    if (domain == platform::AvatarFetcher::errorDomain)
        return avatarKind(error.code);
    // The store, the object store, the account passwords' own domain, files.
    return ErrorKind::Local;
}

bool needsFewerConnections(const Error &error)
{
    // Asked apart from errorKind, because the kind alone does not tell that the sessions must be
    // dropped before trying again.
    return maillib::hasCode(error, maillib::ErrorCode::TooManyConnections);
}

const char *errorKindName(ErrorKind kind)
{
    // There is no default case, so compilers that check enum switches can point out a kind added
    // without a name.
    switch (kind) {
    case ErrorKind::Offline:
        return "offline";
    case ErrorKind::Retryable:
        return "retryable";
    case ErrorKind::Authentication:
        return "authentication";
    case ErrorKind::Settings:
        return "settings";
    case ErrorKind::ServerRefused:
        return "server refused";
    case ErrorKind::Cancelled:
        return "cancelled";
    case ErrorKind::Local:
        return "local";
    }
    // Reached only by a value outside the enumerators, which gets the same name as the fallback
    // kind.
    return "local";
}

} // namespace tarnwick
