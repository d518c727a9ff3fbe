/*
 * Stores, reads, replaces and removes an account's IMAP and SMTP passwords, first in a real Secret
 * Service and then through a keychain whose every operation fails. In the real runs a separate
 * command-line tool reads the items back, so a mistake made alike in writing and reading would
 * still show. Both passwords share the address and are kept apart by the service name. A Status of
 * std::nullopt means success, while a password lookup returns std::nullopt when it has nothing to
 * give.
 */
#include "mail/KeychainPasswords.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>
#include <map>

// Runs under scripts/test-session: a private D-Bus session with an unlocked Secret Service.

namespace tarnwick {
namespace {

// Looks an item up by its "server" and "user" attributes, without going through KeychainPasswords.
// An item that does not exist prints nothing and gives an empty string.
QString secretToolLookup(const QString &service, const QString &account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               service, QStringLiteral("user"), account});
    // Also false when the tool could not be started. The marker text keeps that apart from an
    // empty answer, which the tests take as proof that an item is gone.
    if (!tool.waitForFinished(10000))
        return QStringLiteral("<secret-tool did not finish>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// An address no other run uses, typed with capitals as a user would.
QString uniqueAddress()
{
    return QStringLiteral("Mary.%1@Example.test")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
}

TEST(KeychainPasswordsTest, StoresBothPasswordsUnderTheAddressAsTyped)
{
    KeychainPasswords passwords;
    const QString address = uniqueAddress();
    ASSERT_EQ(passwords.setPassword(QStringLiteral("imap secret"), address), std::nullopt);
    ASSERT_EQ(passwords.setPasswordForSMTPAccount(QStringLiteral("smtp secret"), address),
              std::nullopt);

    // The IMAP item must still hold its own password after the SMTP one was written for the same
    // address.
    EXPECT_EQ(secretToolLookup(QStringLiteral("tarnwick"), address), QStringLiteral("imap secret"));
    EXPECT_EQ(secretToolLookup(QStringLiteral("tarnwickSMTP"), address),
              QStringLiteral("smtp secret"));
    EXPECT_EQ(passwords.passwordForAccount(address), QStringLiteral("imap secret"));
    EXPECT_EQ(passwords.passwordForSMTPAccount(address), QStringLiteral("smtp secret"));
    // The lower-cased address is another account's item.
    EXPECT_EQ(passwords.passwordForAccount(address.toLower()), std::nullopt);

    // Writing the same password again succeeds, and a new one replaces it.
    EXPECT_EQ(passwords.setPassword(QStringLiteral("imap secret"), address), std::nullopt);
    EXPECT_EQ(passwords.setPassword(QStringLiteral("new secret"), address), std::nullopt);
    EXPECT_EQ(passwords.passwordForAccount(address), QStringLiteral("new secret"));

    // One call removes both items, and repeating it below with nothing left still succeeds.
    EXPECT_EQ(passwords.removePasswords(address), std::nullopt);
    EXPECT_EQ(secretToolLookup(QStringLiteral("tarnwick"), address), QString());
    EXPECT_EQ(secretToolLookup(QStringLiteral("tarnwickSMTP"), address), QString());
    EXPECT_EQ(passwords.removePasswords(address), std::nullopt);
}

TEST(KeychainPasswordsTest, AnEmptyPasswordRemovesTheItemAndSucceeds)
{
    KeychainPasswords passwords;
    const QString address = uniqueAddress();
    ASSERT_EQ(passwords.setPasswordForSMTPAccount(QStringLiteral("x"), address), std::nullopt);
    // An empty password is a request to delete, so no item with an empty secret is left behind.
    EXPECT_EQ(passwords.setPasswordForSMTPAccount(QString(), address), std::nullopt);
    EXPECT_EQ(passwords.passwordForSMTPAccount(address), std::nullopt);
    // Nothing there to remove: still a success (an account without an SMTP password).
    EXPECT_EQ(passwords.setPasswordForSMTPAccount(QString(), address), std::nullopt);
    // The IMAP password was never set for this address, so the SMTP calls must not have made one.
    EXPECT_EQ(passwords.passwordForAccount(address), std::nullopt);
}

// A keychain that fails the way a locked or absent Secret Service does.
class FailingKeychain final : public platform::Keychain {
public:
    Result<QString> readPassword(const QString &, const QString &) override { return failure(); }
    Result<bool> contains(const QString &, const QString &) override { return failure(); }
    Status setPassword(const QString &, const QString &, const QString &) override
    {
        // Counted before failing, so attempts show although none succeeds. Deletions are not
        // counted.
        ++writes;
        return failure();
    }
    Status deletePassword(const QString &, const QString &) override { return failure(); }

    int writes = 0;

private:
    static Error failure()
    {
        return Error{QString(errorDomain), NoBackend, QStringLiteral("No Secret Service")};
    }
};

TEST(KeychainPasswordsTest, KeychainFailuresBecomeTheKeychainError)
{
    FailingKeychain keychain;
    KeychainPasswords passwords(keychain);
    const QString address = QStringLiteral("a@example.test");
    // A lookup has no way to report the failure: the caller gets std::nullopt, just as for a
    // missing password.
    EXPECT_EQ(passwords.passwordForAccount(address), std::nullopt);

    // "secret" takes the writing path and the empty string the deleting one; both must turn the
    // keychain's own error into domain "keychain" with code 200.
    for (const QString &password : {QStringLiteral("secret"), QString()}) {
        Status imap = passwords.setPassword(password, address);
        ASSERT_TRUE(imap.has_value());
        EXPECT_EQ(imap->domain, QStringLiteral("keychain"));
        EXPECT_EQ(imap->code, 200);
        Status smtp = passwords.setPasswordForSMTPAccount(password, address);
        ASSERT_TRUE(smtp.has_value());
        EXPECT_EQ(smtp->code, 200);
    }
    // Two writes for "secret", one IMAP and one SMTP; the empty password went to deletePassword
    // and added none.
    EXPECT_EQ(keychain.writes, 2);
}

// The error alone would prove little, since this keychain fails anyway. The zero writes show that
// an empty address is refused before the keychain is asked to store anything.
TEST(KeychainPasswordsTest, AnAccountWithoutAddressStoresNothing)
{
    FailingKeychain keychain;
    KeychainPasswords passwords(keychain);
    EXPECT_TRUE(passwords.setPassword(QStringLiteral("secret"), QString()).has_value());
    EXPECT_TRUE(
        passwords.setPasswordForSMTPAccount(QStringLiteral("secret"), QString()).has_value());
    EXPECT_EQ(keychain.writes, 0);
}

} // namespace
} // namespace tarnwick
