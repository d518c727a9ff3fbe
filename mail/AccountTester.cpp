/*
 * Tries mail settings against the servers and, once IMAP and then SMTP accept them, creates the
 * account and detects its special folders. One shared TestRun carries a test from callback to
 * callback: start picks the mode and fills two phases, choose and attempt walk a phase's
 * candidates, and afterTest reports, retries or moves on. The namespace questions, the creation of
 * the account and the folder list follow in that order. A phase keeps the values of its latest
 * attempt, and those are what the creation stores. The callbacks hold the run, which keeps it
 * alive until an outcome is delivered.
 */
#include "mail/AccountTester.h"

#include "mail/AccountCreation.h"
#include "mail/AccountService.h"
#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"

#include <QDebug>

#include <memory>
#include <vector>

namespace tarnwick {

using maillib::ConnectionType;

namespace {

// Apple's mail service, for the "mobileme" provider.
const QString kMobileMeImapHost = QStringLiteral("imap.mail.me.com");
const QString kMobileMeSmtpHost = QStringLiteral("smtp.mail.me.com");

// One protocol's candidates, indexes, remembered error and the settings being filled in.
struct Phase {
    // Goes into the outcome, so the caller can tell which protocol failed.
    QString stage;
    std::vector<MailProviderServer> servers;
    std::vector<int> authTypes;
    // Both indexes start before the first entry, because choose moves them on before it reads
    // them.
    int authIndex = -1;
    int serverIndex = -1;
    // When set, a server is tried with each entry of authTypes before the phase goes on to another
    // server.
    bool tryAll = false;
    // Ends a manual phase, which does not walk the server list: once its types are used up, the
    // next call of choose finds this set and finishes.
    bool attempted = false;
    // The first error that did not end the phase, replaced by any later authentication error;
    // finishPhase decides whether it is shown.
    Status remembered;

    // An empty host, user name or password and a port below 1 mean "not given" and are filled in
    // by choose.
    QString host;
    int port = 0;
    QString userName;
    QString password;
    int connectionType = 0;
    int authType = 0;
    bool ignoreCert = false;
    QString pin;

    // Null before the first candidate is picked, and throughout manual mode, where serverIndex
    // stays at -1.
    const MailProviderServer *current() const
    {
        return serverIndex >= 0 && serverIndex < int(servers.size()) ? &servers[size_t(serverIndex)]
                                                                     : nullptr;
    }
    // With two types this is true at index -1 and 0, and false at 1.
    bool anotherTypeFollows() const { return authIndex + 1 < int(authTypes.size()); }
};

// Every attempt of one test shares this; it lives until the completion has run.
class TestRun final : public std::enable_shared_from_this<TestRun> {
public:
    TestRun(AccountService &service, AccountTestRequest request, AccountTester::Completion done)
        : m_service(service)
        , m_request(std::move(request))
        , m_done(std::move(done))
    {
    }

    void start(std::optional<MailProvider> provider);

private:
    // Go tests the values now in the phase, Skip asks for the next candidate at once, and Finish
    // ends the phase without a success.
    enum class Choice { Go, Skip, Finish };

    Choice choose(Phase &phase);
    void attempt(Phase &phase);
    void afterTest(Phase &phase, const Status &error);
    void finishPhase(Phase &phase);
    void testImap();
    void testSmtp();
    void askNamespace();
    void createAccount();
    void report(Status error, const QString &stage, const Phase *phase = nullptr);
    QString pinFor(const Phase &phase) const;
    void succeed(platform::ObjectID account, QStringList paths);
    void listFolders(const DataStoreService::Context &queued, Account *account,
                     const std::shared_ptr<maillib::ImapSession> &session);

    // Held by reference, so the service must outlive every run.
    AccountService &m_service;
    AccountTestRequest m_request;
    AccountTester::Completion m_done;
    std::optional<MailProvider> m_provider;
    bool m_manual = false;
    bool m_basic = false;
    Phase m_imap;
    Phase m_smtp;
    // The session that passed the IMAP check; askNamespace uses it again after the SMTP phase.
    std::shared_ptr<maillib::ImapSession> m_imapSession;
    // The attempts are held here because their callbacks capture only the run; a further attempt
    // replaces the one before.
    std::shared_ptr<maillib::ImapSession> m_imapAttempt;
    std::shared_ptr<maillib::SmtpSession> m_smtpAttempt;
    QString m_prefix;
    QString m_delimiter;
};

void TestRun::start(std::optional<MailProvider> provider)
{
    m_provider = std::move(provider);
    AccountTestRequest &r = m_request;
    if (!m_provider && r.imapHost.isEmpty()) {
        // With neither a provider nor a host there is nothing to try. The outcome then carries no
        // error, no account and no stage.
        m_done(AccountTestOutcome());
        return;
    }
    if (r.provider == QLatin1String("mobileme")) {
        // The account's own ignore-certificate switches stay as the user set them.
        r.imapHost = kMobileMeImapHost;
        r.imapPort = 993;
        r.imapConnectionType = int(ConnectionType::Tls);
        r.imapAuthType = int(maillib::AuthType::ServerDefault);
        r.smtpHost = kMobileMeSmtpHost;
        r.smtpPort = 587;
        r.smtpConnectionType = int(ConnectionType::StartTls);
        r.smtpAuthType = int(maillib::AuthType::ServerDefault);
        // A password set here also makes the test a manual one below, so these fixed servers are
        // used and the provider's lists are not walked.
        r.imapPassword = r.password;
        r.smtpPassword = r.password;
    } else if (r.provider == QLatin1String("outlook")) {
        // This counts in manual mode only: otherwise choose resets the port to -1 and takes it
        // from the provider's server.
        r.smtpPort = 587;
    }
    // An IMAP password makes the test manual, so the given values are used. A host without that
    // password is the quick mode, which takes ports and connection types from the provider's
    // servers and tries all authentication types. With neither, the basic mode relies on the
    // provider's servers alone. This must follow the provider block above, which may set password
    // and host.
    m_manual = !r.imapPassword.isEmpty();
    const bool quick = !m_manual && !r.imapHost.isEmpty();
    m_basic = !m_manual && !quick;

    m_imap.stage = QStringLiteral("IMAP");
    m_imap.tryAll = r.imapAuthType == AccountTestRequest::tryAllAuthTypes || quick;
    m_imap.authTypes = {int(maillib::AuthType::Plain), int(maillib::AuthType::ServerDefault)};
    m_imap.host = r.imapHost;
    m_imap.port = r.imapPort;
    m_imap.userName = r.imapUsername;
    m_imap.password = r.imapPassword;
    m_imap.connectionType = r.imapConnectionType;
    m_imap.authType = r.imapAuthType;
    m_imap.ignoreCert = r.imapIgnoreCert;

    m_smtp.stage = QStringLiteral("SMTP");
    m_smtp.tryAll = r.smtpAuthType == AccountTestRequest::tryAllAuthTypes || quick;
    m_smtp.authTypes = {int(maillib::AuthType::Plain), int(maillib::AuthType::ServerDefault),
                        int(maillib::AuthType::Login)};
    m_smtp.host = r.smtpHost;
    m_smtp.port = r.smtpPort;
    m_smtp.userName = r.smtpUsername;
    m_smtp.password = r.smtpPassword;
    m_smtp.connectionType = r.smtpConnectionType;
    m_smtp.authType = r.smtpAuthType;
    m_smtp.ignoreCert = r.smtpIgnoreCert;

    if (m_provider) {
        m_imap.servers = m_provider->imapServers;
        m_smtp.servers = m_provider->smtpServers;
    }
    attempt(m_imap);
}

TestRun::Choice TestRun::choose(Phase &phase)
{
    // Types move faster than servers. In quick mode with two servers and two types, the pairs of
    // server and type are 0/0, 0/1, 1/0, 1/1, and the fifth call finishes. The test of current()
    // keeps the first call from stepping through types before a server is picked; manual mode
    // needs no server.
    if (phase.tryAll && phase.anotherTypeFollows() && (phase.current() || m_manual)) {
        ++phase.authIndex;
    } else if (!m_manual) {
        if (phase.serverIndex + 1 >= int(phase.servers.size()))
            return Choice::Finish;
        ++phase.serverIndex;
        phase.authIndex = 0;
        // Clears the port of the candidate before, so that the new server's own port is filled in
        // below.
        phase.port = -1;
    } else if (phase.attempted) {
        return Choice::Finish;
    }
    phase.attempted = true;

    const MailProviderServer *server = phase.current();
    if (phase.host.isEmpty() && server)
        phase.host = server->hostname;
    if (phase.port < 1 && server)
        phase.port = server->port;
    if (phase.userName.isEmpty())
        phase.userName = m_request.address;
    if (!m_manual && server)
        phase.connectionType = int(server->connectionType);
    if (phase.password.isEmpty())
        phase.password = m_request.password;
    // A manual phase with one fixed type keeps the type the user asked for. The basic mode without
    // tryAll stays at index 0, so each server is tried once, with Plain.
    if ((phase.tryAll || m_basic) && phase.authIndex >= 0 &&
        phase.authIndex < int(phase.authTypes.size()))
        phase.authType = phase.authTypes[size_t(phase.authIndex)];

    // Checked here because the tests narrow the port to 16 bits: 65536 would turn into 0.
    if (phase.host.isEmpty() || phase.port < 1 || phase.port > 65535)
        return Choice::Skip;
    // Only the user, in manual settings, may choose to send a password in the clear.
    if (!m_manual && phase.connectionType != int(ConnectionType::StartTls) &&
        phase.connectionType != int(ConnectionType::Tls))
        return Choice::Skip;
    return Choice::Go;
}

void TestRun::attempt(Phase &phase)
{
    // Skipped candidates cost no network traffic. The loop ends because each call of choose moves
    // an index on, or marks a manual phase as attempted, until nothing is left.
    for (;;) {
        const Choice choice = choose(phase);
        if (choice == Choice::Finish) {
            finishPhase(phase);
            return;
        }
        if (choice == Choice::Go)
            break;
    }
    if (&phase == &m_imap)
        testImap();
    else
        testSmtp();
}

// The user's ignore switch alone does not turn the check off. It only allows a look-up under
// "host:port", so host "h" with port 993 needs an entry "h:993"; without one the pin is empty and
// the certificate is checked as usual.
QString TestRun::pinFor(const Phase &phase) const
{
    if (!phase.ignoreCert)
        return QString();
    return m_request.certificatePins.value(QStringLiteral("%1:%2").arg(phase.host).arg(phase.port));
}

void TestRun::testImap()
{
    auto self = shared_from_this();
    Phase &p = m_imap;
    p.pin = pinFor(p);
    // The password travels in the settings of this session, as nothing has been stored in the
    // keychain yet.
    m_imapAttempt = m_service.sessionForUsername(p.userName, p.password, p.host, quint16(p.port),
                                                 p.connectionType, p.authType, p.pin);
    m_imapAttempt->checkAccount({}, [self](Status error) {
        if (!error)
            self->m_imapSession = self->m_imapAttempt;
        self->afterTest(self->m_imap, error);
    });
}

void TestRun::testSmtp()
{
    auto self = shared_from_this();
    Phase &p = m_smtp;
    p.pin = pinFor(p);
    m_smtpAttempt = m_service.smtpSessionForUsername(
        p.userName, p.password, p.host, quint16(p.port), p.connectionType, p.authType, p.pin);
    m_smtpAttempt->checkAccount(m_request.address, {},
                                [self](Status error) { self->afterTest(self->m_smtp, error); });
}

void TestRun::afterTest(Phase &phase, const Status &error)
{
    if (!error || error->code == 0) {
        // SMTP starts only after IMAP has passed, and the account is created only after both, so a
        // half-working set of settings leaves no record behind.
        if (&phase == &m_imap)
            attempt(m_smtp);
        else
            askNamespace();
        return;
    }
    const int code = error->code;
    // Another authentication type would meet the same certificate, so the walk stops here. The
    // outcome names host and port, the same two values that pinFor looks up.
    if (code == int(maillib::ErrorCode::Certificate) && phase.tryAll) {
        report(error, phase.stage, &phase);
        return;
    }
    // When all errors are wanted, a failure is reported as soon as no further type is left for
    // this server, without trying other servers.
    if (m_request.returnAllErrors && !(phase.tryAll && phase.anotherTypeFollows())) {
        report(error, phase.stage, &phase);
        return;
    }
    // With a single type, an error that does not point to bad server settings, such as a refused
    // password, would only repeat on the next server.
    if (!phase.tryAll && !AccountTester::isErrorBecauseServerSettingsAreBad(code)) {
        report(error, phase.stage, &phase);
        return;
    }
    // A refused login says more than a failed connection. If Plain ends in Connection and
    // ServerDefault in Authentication, the second is kept; in the reverse order the first one
    // stays.
    if (!phase.remembered || code == int(maillib::ErrorCode::Authentication))
        phase.remembered = error;
    attempt(phase);
}

void TestRun::finishPhase(Phase &phase)
{
    // Stays empty when the remembered error only says that the server settings were bad and the
    // caller did not ask for all errors. The outcome then has a stage, host and port but neither
    // error nor account, which callers must not take for success.
    Status reportable;
    if (phase.remembered &&
        (m_request.returnAllErrors ||
         !AccountTester::isErrorBecauseServerSettingsAreBad(phase.remembered->code)))
        reportable = phase.remembered;
    report(reportable, phase.stage, &phase);
}

void TestRun::askNamespace()
{
    auto self = shared_from_this();
    m_imapSession->capability({}, [self](Result<maillib::Capabilities> capabilities) {
        if (!capabilities.ok() || capabilities.value().names.isEmpty()) {
            // An answer without any capability names also ends the test, but with an empty error;
            // the stage text tells it apart.
            self->report(capabilities.ok() ? Status() : Status(capabilities.error()),
                         QStringLiteral("namespace capabilities"));
            return;
        }
        // Servers without this capability are not asked, and prefix and delimiter stay empty.
        if (!capabilities.value().has(maillib::Capability::Namespace)) {
            self->createAccount();
            return;
        }
        self->m_imapSession->personalNamespace({}, [self](Result<maillib::Namespace> answer) {
            if (!answer.ok()) {
                self->report(answer.error(), QStringLiteral("namespace"));
                return;
            }
            if (!answer.value().prefix.isEmpty())
                self->m_prefix = answer.value().prefix;
            // A null character means that the server named no delimiter.
            if (!answer.value().delimiter.isNull())
                self->m_delimiter = QString(answer.value().delimiter);
            self->createAccount();
        });
    });
}

void TestRun::createAccount()
{
    AccountSettings s;
    s.address = m_request.address;
    s.name = m_request.name;
    s.accountName = m_request.accountName;
    s.imapHost = m_imap.host;
    s.imapPort = m_imap.port;
    s.imapUsername = m_imap.userName;
    s.imapPassword = m_imap.password;
    s.imapConnectionType = m_imap.connectionType;
    s.imapAuthType = m_imap.authType;
    s.imapIgnoreCert = m_imap.ignoreCert;
    s.imapCertificatePin = m_imap.pin;
    s.namespacePrefix = m_prefix;
    s.namespaceDelimiter = m_delimiter;
    s.smtpHost = m_smtp.host;
    s.smtpPort = m_smtp.port;
    s.smtpUsername = m_smtp.userName;
    s.smtpPassword = m_smtp.password;
    s.smtpConnectionType = m_smtp.connectionType;
    s.smtpAuthType = m_smtp.authType;
    s.smtpIgnoreCert = m_smtp.ignoreCert;
    s.smtpCertificatePin = m_smtp.pin;
    // Null means that a password could not be stored, hence the keychain error below.
    Account *account = m_service.createAccount(s, m_request.updateAccount);
    if (!account) {
        report(
            Error{AccountTester::keychainErrorDomain, AccountTester::keychainErrorCode, QString()},
            QStringLiteral("keychain"));
        return;
    }
    DataStoreService *store = m_service.dataStoreService();
    m_service.saveQueuedContext();
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    SessionCache::AccountFields fields;
    // The record belongs to the queued context, so its fields are copied on that queue and the
    // session request works on the copy.
    queued->performAndWait([&] { fields = SessionCache::AccountFields::of(*account); });
    auto self = shared_from_this();
    m_service.requestSession(fields, platform::ReplyTo::main(),
                             [self, queued, account](MailSessionProvider::Session session) {
                                 if (!session) {
                                     self->report(Error{AccountTester::keychainErrorDomain,
                                                        AccountTester::keychainErrorCode,
                                                        QString()},
                                                  QStringLiteral("keychain"));
                                     return;
                                 }
                                 self->listFolders(queued, account, session);
                             });
}

void TestRun::listFolders(const DataStoreService::Context &queued, Account *account,
                          const std::shared_ptr<maillib::ImapSession> &session)
{
    auto self = shared_from_this();
    // The callback holds the session as well, because the run has no member for this one.
    session->fetchAllFolders(
        {}, [self, queued, account, session](Result<std::vector<maillib::ImapFolder>> folders) {
            if (!folders.ok()) {
                qWarning() << "the folder list of the tested account failed:"
                           << folders.error().description;
                self->report(folders.error(), QStringLiteral("folders"));
                return;
            }
            // The record is changed on its own queue. perform does not wait, so the block takes
            // its own copy of the folder list.
            queued->perform([self, account, list = folders.value()] {
                QStringList paths = AccountCreation::detectSpecialFolders(
                    *account, list, self->m_provider, self->m_prefix, self->m_delimiter);
                self->m_service.saveQueuedContext();
                // Only the object ID crosses to the main queue, since the record itself may be
                // used only on the queued context's queue.
                platform::DispatchQueue::main().async(
                    [self, id = account->objectID(), paths] { self->succeed(id, paths); });
            });
        });
}

// Without a phase, as in the steps after both tests, the outcome names no host or port.
void TestRun::report(Status error, const QString &stage, const Phase *phase)
{
    AccountTestOutcome outcome;
    outcome.error = std::move(error);
    outcome.stage = stage;
    if (phase) {
        outcome.host = phase->host;
        outcome.port = phase->port;
    }
    m_done(std::move(outcome));
}

void TestRun::succeed(platform::ObjectID account, QStringList paths)
{
    AccountTestOutcome outcome;
    outcome.account = account;
    outcome.folderPaths = std::move(paths);
    m_done(std::move(outcome));
}

} // namespace

AccountTester::AccountTester(AccountService &service)
    : m_service(service)
{
}

// Tells errors that another server or port might cure from those that it would not. Authentication
// and Certificate fall under the default, so in a phase without tryAll they end the test at once.
bool AccountTester::isErrorBecauseServerSettingsAreBad(int code)
{
    using maillib::ErrorCode;
    switch (ErrorCode(code)) {
    case ErrorCode::Connection:
    case ErrorCode::TlsNotAvailable:
    case ErrorCode::Parse:
    case ErrorCode::StartTlsNotAvailable:
    case ErrorCode::NeedsConnectToWebmail:
    case ErrorCode::SendMessage:
    case ErrorCode::AuthenticationRequired:
        return true;
    default:
        return false;
    }
}

void AccountTester::testAccount(AccountTestRequest request, Completion completion)
{
    // `request` is copied and not moved, as its fields are read again in the call below. From here
    // on the callback's copy of `run` keeps the test alive until the provider is known.
    auto run = std::make_shared<TestRun>(m_service, request, std::move(completion));
    // The provider look-up may ask the DNS: it answers later, on the main queue.
    EmailUtilities::providerForEmail(
        request.address, request.imapHost, request.provider, platform::DispatchQueue::main(),
        QPointer<QObject>(), [run](std::optional<MailProvider> provider) { run->start(provider); });
}

} // namespace tarnwick
