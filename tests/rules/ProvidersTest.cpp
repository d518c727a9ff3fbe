/*
 * Checks how account titles are made from addresses and how a mail provider is found by
 * identifier, address or mail exchanger. The title and database tests work on literals and on the
 * provider table in the program's resources. The detection tests go through the system resolver:
 * their fixture starts a local name server, points the resolver at it and waits for a first answer
 * before the test body runs. Two of the tests then redirect the resolver to a silent server, to
 * show that no query is needed or that the time limit ends the wait.
 */
#include "rules/EmailUtilities.h"
#include "rules/MailProviderDatabase.h"
#include "tests/platform/LocalDns.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// Evaluated during static initialization, so the call is made before main() and before any test
// runs. SetUp() fails the detection tests if it returned false.
const bool underWrapper = test::reexecUnderResolvWrapper();

TEST(AccountTitleTest, ReformatsTitles)
{
    // Hyphens become spaces and each word gets a capital, but a dot starts no new word:
    // "mary-jane.doe" gives "Mary Jane.doe". A tab separates words and stays. Short names such as
    // "ab" turn into capitals, and "icloud" has a spelling of its own.
    const struct {
        const char *text;
        const char *title;
    } cases[] = {
        {"fast-mail", "Fast Mail"},
        {"aol", "AOL"},
        {"icloud", "iCloud"},
        {"gmx", "GMX"},
        {"GMAIL", "Gmail"},
        {"mary-jane.doe", "Mary Jane.doe"},
        {"a\tb-c", "A\tB C"},
        {"ab", "AB"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EmailUtilities::reformatTitle(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.title))
            << c.text;
}

TEST(AccountTitleTest, TitlesComeFromTheDomainOrTheLocalPartWhenTaken)
{
    QStringList asked;
    // Treats only "Fast Mail" as taken, in any case, and records which titles it was asked about.
    auto fastMailTaken = [&](const QString &title) {
        asked.append(title);
        return title.compare(QStringLiteral("fast mail"), Qt::CaseInsensitive) == 0;
    };
    // The domain gives "Fast Mail", which is taken, so the title comes from the part before the at
    // sign.
    EXPECT_EQ(EmailUtilities::accountTitleForAddress(QStringLiteral("mary-jane.doe@fast-mail.test"),
                                                     fastMailTaken),
              QStringLiteral("Mary Jane.doe"));
    // The fallback title is used without asking whether it is taken as well.
    EXPECT_EQ(asked, QStringList{QStringLiteral("Fast Mail")});
    EXPECT_EQ(
        EmailUtilities::accountTitleForAddress(QStringLiteral("joe@icloud.com"), fastMailTaken),
        QStringLiteral("iCloud"));
    // Without a callback no title counts as taken.
    EXPECT_EQ(EmailUtilities::accountTitleForAddress(QStringLiteral("joe@gmx.de"), nullptr),
              QStringLiteral("GMX"));

    // A domain without a dot, an empty domain, an empty address and a missing at sign all give no
    // title.
    for (const char *address : {"joe@localhost", "joe@", "", "no-at-sign.test"})
        EXPECT_EQ(EmailUtilities::accountTitleForAddress(QString::fromUtf8(address), fastMailTaken),
                  std::nullopt)
            << address;
}

TEST(MailProviderDatabaseTest, HoldsTheNamedEntriesAndFindsProviders)
{
    const MailProviderDatabase &database = MailProviderDatabase::shared();
    for (const char *identifier :
         {"Gmail", "mobileme", "outlook", "gmx", "default", "insecure-default"})
        EXPECT_TRUE(database.providerForIdentifier(QString::fromUtf8(identifier)).has_value())
            << identifier;

    // Case is ignored in the domain, and several domains may lead to the same provider.
    const struct {
        const char *address;
        const char *identifier;
    } byAddress[] = {
        {"someone@gmail.com", "Gmail"},
        {"Someone@GoogleMail.com", "Gmail"},
        {"x@me.com", "mobileme"},
        {"x@hotmail.co.uk", "outlook"},
        {"x@gmx.de", "gmx"},
        {"x@fastmail.fm", "fastmail"},
    };
    for (const auto &c : byAddress) {
        auto found = database.providerForEmail(QString::fromUtf8(c.address));
        // Stops here on a miss, because the next line dereferences the result.
        ASSERT_TRUE(found.has_value()) << c.address;
        EXPECT_EQ(found->identifier, QString::fromUtf8(c.identifier)) << c.address;
    }
    // Patterns match whole names only.
    EXPECT_FALSE(database.providerForEmail(QStringLiteral("x@notgmail.com")).has_value());
    EXPECT_FALSE(database.providerForEmail(QStringLiteral("x@gmail.com.evil.test")).has_value());

    // Names of exchangers match regardless of case and with the closing dot of a fully qualified
    // name.
    auto google = database.providerForMX(QStringLiteral("ALT2.ASPMX.L.GOOGLE.COM."));
    ASSERT_TRUE(google.has_value());
    EXPECT_EQ(google->identifier, QStringLiteral("Gmail"));
    EXPECT_EQ(google->sentMailFolderPath, QStringLiteral("[Gmail]/Sent Mail"));
    // The name starts with a part specific to the customer, so the pattern has to allow for a
    // varying prefix.
    auto outlook =
        database.providerForMX(QStringLiteral("contoso-com.mail.protection.outlook.com"));
    ASSERT_TRUE(outlook.has_value());
    EXPECT_EQ(outlook->identifier, QStringLiteral("outlook"));
    EXPECT_FALSE(database.providerForMX(QStringLiteral("mx.example.test")).has_value());
}

// Every entry the product ships connects with TLS or STARTTLS and names no certificate
// exception; the generic entries leave the host to the user.
TEST(MailProviderDatabaseTest, ShipsOnlyEncryptedServersWithoutCertificateExceptions)
{
    QFile file(QStringLiteral(":/tarnwick/providers.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray json = file.readAll();
    const QJsonArray entries = QJsonDocument::fromJson(json).array();
    const MailProviderDatabase &database = MailProviderDatabase::shared();
    // Entries that do not parse are skipped when the database is built, so equal counts show that
    // none of the shipped ones was lost.
    ASSERT_EQ(size_t(entries.size()), database.providers().size());
    // Searches the raw text, so a setting that the parser ignores would be found too.
    EXPECT_FALSE(json.toLower().contains("cert"));
    for (const MailProvider &provider : database.providers()) {
        // Pointers let one loop check both server lists without copying them.
        for (const auto *servers : {&provider.imapServers, &provider.smtpServers}) {
            EXPECT_FALSE(servers->empty()) << provider.identifier.toStdString();
            for (const MailProviderServer &server : *servers)
                EXPECT_NE(server.connectionType, maillib::ConnectionType::Clear)
                    << provider.identifier.toStdString();
        }
    }
    auto generic = database.providerForIdentifier(QStringLiteral("default"));
    ASSERT_TRUE(generic.has_value());
    EXPECT_TRUE(generic->imapServers.front().hostname.isEmpty());
}

TEST(MailProviderDatabaseTest, SkipsEntriesThatDoNotParse)
{
    // The first entry asks for a clear connection and the second has a pattern that is not a valid
    // regular expression. Each is dropped by itself, and the good one after them is still read.
    const MailProviderDatabase database = MailProviderDatabase::fromJson(R"([
        {"identifier": "clear", "servers": {"imap": [{"hostname": "h", "port": 143,
         "connection": "clear"}], "smtp": []}},
        {"identifier": "badpattern", "servers": {"imap": [], "smtp": []}, "mx-match": ["("]},
        {"identifier": "good", "servers": {"imap": [{"hostname": "h", "port": 993,
         "connection": "tls"}], "smtp": []}, "mx-match": ["mx\\.good\\.test"]}
    ])");
    ASSERT_EQ(database.providers().size(), 1u);
    EXPECT_EQ(database.providers().front().identifier, QStringLiteral("good"));
}

// Provider detection through the system resolver, answered by a dnsmasq of the test's own.
class ProviderDetectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure or a skip in SetUp() keeps gtest from running the test body, so the
        // tests can rely on a working name server.
        ASSERT_TRUE(underWrapper);
        ASSERT_TRUE(m_dir.isValid());
        if (geteuid() != 0)
            GTEST_SKIP() << "The resolver's name server port 53 needs root";
        // The silent servers in the tests below use the numbers 4 and 5, so they do not collide
        // with this one.
        const QString address = test::privateLoopbackAddress(3);
        // For corp.test the backup exchanger at Google comes first in the answer, ahead of
        // the unknown primary.
        ASSERT_TRUE(
            m_dns.start({QStringLiteral("corp.test,mail.corp.test,10"),
                         QStringLiteral("corp.test,alt1.aspmx.l.google.com,20"),
                         QStringLiteral("hosted.test,hosted-test.mail.protection.outlook.com,5"),
                         QStringLiteral("plain.test,mx.plain.test,10")},
                        address));
        ASSERT_TRUE(test::useNameServer(m_dir, address));
        // Waits for a real answer to one of the records above, so that the tests do not race with
        // the start of the server.
        ASSERT_TRUE(test::waitUntil([] {
            return platform::MxLookup::lookup(QStringLiteral("plain.test")).has_value();
        })) << m_dns.output().toStdString();
    }

    QTemporaryDir m_dir;
    test::LocalDns m_dns;
};

TEST_F(ProviderDetectionTest, FindsTheProviderOfTheFirstExchanger)
{
    // The address matches no provider by itself, so the answer has to come from the exchangers.
    // The result is the Google host with preference 20, although mail.corp.test with preference 10
    // belongs to no known provider.
    auto corp = EmailUtilities::providerForEmail(QStringLiteral("boss@Corp.test"), {}, {});
    ASSERT_TRUE(corp.has_value());
    EXPECT_EQ(corp->identifier, QStringLiteral("Gmail"));
    auto hosted = EmailUtilities::providerForEmail(QStringLiteral("x@hosted.test"), {}, {});
    ASSERT_TRUE(hosted.has_value());
    EXPECT_EQ(hosted->identifier, QStringLiteral("outlook"));
    // One domain has an exchanger that no provider claims, the other has no record at all; both
    // give no provider.
    EXPECT_EQ(EmailUtilities::providerForEmail(QStringLiteral("x@plain.test"), {}, {}),
              std::nullopt);
    EXPECT_EQ(EmailUtilities::providerForEmail(QStringLiteral("x@unknown.test"), {}, {}),
              std::nullopt);
}

TEST_F(ProviderDetectionTest, AKnownIdentifierOrAddressNeedsNoDns)
{
    // A silent resolver would make these time out if they asked it.
    const QString silentAddress = test::privateLoopbackAddress(4);
    test::SilentDns silent(silentAddress);
    ASSERT_TRUE(silent.isBound());
    // From here on the resolver no longer reaches the server that SetUp() started.
    ASSERT_TRUE(test::useNameServer(m_dir, silentAddress));

    // The identifier wins over the address: by DNS this domain would give Gmail.
    auto byIdentifier = EmailUtilities::providerForEmail(QStringLiteral("boss@corp.test"), {},
                                                         QStringLiteral("outlook"));
    ASSERT_TRUE(byIdentifier.has_value());
    EXPECT_EQ(byIdentifier->identifier, QStringLiteral("outlook"));
    // The newer Apple domain is looked up as the older one.
    auto apple = EmailUtilities::providerForEmail(QStringLiteral("Joe@iCloud.com"), {}, {});
    ASSERT_TRUE(apple.has_value());
    EXPECT_EQ(apple->identifier, QStringLiteral("mobileme"));
    // Without a domain there is nothing to look up, so this too returns without a query.
    EXPECT_EQ(EmailUtilities::providerForEmail(QStringLiteral("joe@"), {}, {}), std::nullopt);
}

TEST_F(ProviderDetectionTest, AnswersAsynchronouslyAndGivesNoneAtTheTimeOut)
{
    // The outer optional tells whether the callback has run and the inner one holds its result, so
    // "no provider" differs from "no answer yet". The callbacks write here by reference, so the
    // test waits for each of them before it goes on.
    std::optional<std::optional<MailProvider>> answer;
    EmailUtilities::providerForEmail(
        QStringLiteral("boss@corp.test"), {}, {}, platform::DispatchQueue::main(), nullptr,
        [&](std::optional<MailProvider> provider) { answer = provider; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(answer->value().identifier, QStringLiteral("Gmail"));

    const QString silentAddress = test::privateLoopbackAddress(5);
    test::SilentDns silent(silentAddress);
    ASSERT_TRUE(silent.isBound());
    ASSERT_TRUE(test::useNameServer(m_dir, silentAddress));
    // Clears the first answer, or the wait below would end at once.
    answer.reset();
    bool mainQueueRan = false;
    // Starts the detection directly in order to pass a limit of 300 ms, which keeps the wait
    // short.
    ProviderDetection::start(
        QStringLiteral("boss@corp.test"), {}, platform::DispatchQueue::main(), nullptr,
        [&](std::optional<MailProvider> provider) { answer = provider; },
        std::chrono::milliseconds(300));
    // Queued after the start, this block must have run by the time the answer arrives. It could
    // not if the detection held the main queue until the time limit.
    platform::DispatchQueue::main().async([&] { mainQueueRan = true; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(mainQueueRan);
    EXPECT_EQ(*answer, std::nullopt);
}

} // namespace
} // namespace tarnwick
