/*
 * Checks how errors from the mail library, the sync engine, token requests, the keychain, the
 * avatar fetcher and the store are sorted into the kinds the rest of the program acts on. Each
 * error goes through errorKind with its domain and code, so the same number may mean different
 * things in different domains. Two smaller questions are tested beside it: whether an error calls
 * for fewer connections, and whether a Status is a failure at all. The tests share no state and
 * need neither a server nor a store.
 */
#include "sync/ErrorKinds.h"

#include "mail/AccountTester.h"
#include "mail/KeychainPasswords.h"
#include "mail/SMTPService.h"
#include "maillib/net/ErrorPolicy.h"
#include "platform/AvatarFetcher.h"
#include "platform/Keychain.h"
#include "platform/OAuth2TokenRequest.h"
#include "store/StoreErrors.h"
#include "sync/SyncErrors.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using maillib::ErrorCode;

// One row of the table: an error and the kind it must be given.
struct KindCase {
    Error error;
    ErrorKind kind;
};

// The library builds the error itself, so its domain and number are the ones real mail failures
// carry.
Error mail(ErrorCode code)
{
    return maillib::mailError(code);
}

// The description stays empty, so a kind can come only from the domain and the code.
Error in(QLatin1String domain, int code)
{
    return Error{QString(domain), code, QString()};
}

// Every error the engine makes, by its owner's named code, and the kind the windows and the
// coordinator's retries read from it.
TEST(ErrorKinds, EveryDomainFallsInOneKind)
{
    // Codes of one domain may fall in different kinds: a token request that timed out counts as
    // Offline, a refused one as Authentication, and one without configuration as Settings.
    const KindCase cases[] = {
        {mail(ErrorCode::Connection), ErrorKind::Offline},
        {mail(ErrorCode::TooManyConnections), ErrorKind::Retryable},
        {mail(ErrorCode::Parse), ErrorKind::Retryable},
        {mail(ErrorCode::Authentication), ErrorKind::Authentication},
        {mail(ErrorCode::AuthenticationRequired), ErrorKind::Authentication},
        {mail(ErrorCode::NeedsConnectToWebmail), ErrorKind::Authentication},
        {mail(ErrorCode::Certificate), ErrorKind::Settings},
        {mail(ErrorCode::TlsNotAvailable), ErrorKind::Settings},
        {mail(ErrorCode::StartTlsNotAvailable), ErrorKind::Settings},
        {mail(ErrorCode::Copy), ErrorKind::ServerRefused},
        {mail(ErrorCode::NonExistentFolder), ErrorKind::ServerRefused},
        {mail(ErrorCode::StorageLimit), ErrorKind::ServerRefused},
        {mail(ErrorCode::NoRecipient), ErrorKind::ServerRefused},
        {mail(ErrorCode::InvalidServerData), ErrorKind::ServerRefused},
        {mail(ErrorCode::Cancelled), ErrorKind::Cancelled},
        {SyncErrors::offline(QStringLiteral("no network")), ErrorKind::Offline},
        {SyncErrors::make(SyncErrors::CannotLogIn, {}), ErrorKind::Authentication},
        {SyncErrors::make(SyncErrors::FolderKeptNotEmpty, {}), ErrorKind::Retryable},
        {in(platform::OAuth2TokenRequest::errorDomain, platform::OAuth2TokenRequest::Cancelled),
         ErrorKind::Cancelled},
        {in(platform::OAuth2TokenRequest::errorDomain, platform::OAuth2TokenRequest::TimedOut),
         ErrorKind::Offline},
        {in(platform::OAuth2TokenRequest::errorDomain,
            platform::OAuth2TokenRequest::TokenRequestFailed),
         ErrorKind::Authentication},
        {in(platform::OAuth2TokenRequest::errorDomain, platform::OAuth2TokenRequest::NotConfigured),
         ErrorKind::Settings},
        {in(platform::OAuth2TokenRequest::errorDomain,
            platform::OAuth2TokenRequest::InsecureAddress),
         ErrorKind::Settings},
        {in(platform::Keychain::errorDomain, platform::Keychain::ItemNotFound),
         ErrorKind::Authentication},
        {in(platform::Keychain::errorDomain, platform::Keychain::NoBackend), ErrorKind::Local},
        {in(KeychainPasswords::errorDomain, KeychainPasswords::errorCode), ErrorKind::Local},
        {in(AccountTester::keychainErrorDomain, AccountTester::keychainErrorCode),
         ErrorKind::Local},
        {in(SMTPService::noAccountErrorDomain, SMTPService::noAccountErrorCode),
         ErrorKind::Settings},
        {in(platform::AvatarFetcher::errorDomain, platform::AvatarFetcher::NetworkFailed),
         ErrorKind::Offline},
        {StoreErrors::make(StoreErrors::NotOpen, {}), ErrorKind::Local},
        {StoreErrors::make(StoreErrors::WriteTimedOut, {}), ErrorKind::Local},
        {Error{QStringLiteral("ObjectStore"), 8, QString()}, ErrorKind::Local},
    };
    // The kinds are compared by name, so a failure prints words instead of numbers; the
    // std::string on one side makes it a comparison of text. Domain and code are added because the
    // rows have no names.
    for (const KindCase &c : cases)
        EXPECT_EQ(errorKindName(errorKind(c.error)), std::string(errorKindName(c.kind)))
            << c.error.domain.toStdString() << " " << c.error.code;
}

// Only the mail library's own "too many connections" drops the sessions: another domain's
// code 8 (SQLite's read-only store, for one) is no connection limit.
TEST(ErrorKinds, OnlyTheServersConnectionLimitDropsSessions)
{
    EXPECT_TRUE(needsFewerConnections(mail(ErrorCode::TooManyConnections)));
    // A lost connection is no sign of too many, so the sessions stay.
    EXPECT_FALSE(needsFewerConnections(mail(ErrorCode::Connection)));
    // The same error is Local in the table above.
    EXPECT_FALSE(needsFewerConnections(Error{QStringLiteral("ObjectStore"), 8, QString()}));
    EXPECT_FALSE(needsFewerConnections(in(platform::OAuth2TokenRequest::errorDomain,
                                          platform::OAuth2TokenRequest::NoRefreshToken)));
}

TEST(ErrorKinds, ACodeOfZeroIsNoFailure)
{
    // An empty Status is plain success.
    EXPECT_FALSE(isFailure(Status()));
    // Domain and text do not matter once the code is 0: an Error that is present can still stand
    // for success.
    EXPECT_FALSE(isFailure(Status(Error{QStringLiteral("any"), 0, QStringLiteral("text")})));
    EXPECT_TRUE(isFailure(Status(mail(ErrorCode::Copy))));
}

} // namespace
} // namespace tarnwick
