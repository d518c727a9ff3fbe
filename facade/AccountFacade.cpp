/*
 * Carries out the windows' account requests on the coordinator's account service and data store,
 * and answers with plain values or record IDs instead of the records themselves. Methods that need
 * the service or the store look them up afresh at each call, so a closed store gives an empty
 * answer, an error or no effect. Record fields are read inside blocks that run on the queued
 * context, and the values are copied out. Typed-in settings go through an AccountTester that
 * answers by callback, while a Google sign-in creates the account directly; both then wait for the
 * store to be written. Settings offered by other machines are only checked here, and nothing is
 * created from them.
 */
#include "facade/AccountFacade.h"

#include "mail/AccountService.h"
#include "mail/AccountSettings.h"
#include "mail/AccountTester.h"
#include "mail/KeychainPasswords.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "rules/MailProviderDatabase.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "sync/TarnwickService.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tarnwick {

namespace {

// The mail library's values kept in an account record.
constexpr int kConnectionStartTls = 2;
constexpr int kConnectionTls = 4;
constexpr int kAuthPlain = 2;

// The error source and code are the same for every failure made here, so only the description
// tells them apart. Where a Status is returned, an Error in it means failure and an empty one
// success.
Error facadeError(const QString &description)
{
    return Error{QStringLiteral("AccountFacade"), 1, description};
}

} // namespace

AccountFacade::AccountFacade(TarnwickService &engine)
    : m_engine(engine)
{
}

QStringList AccountFacade::imapAccountAddresses() const
{
    AccountService *accounts = m_engine.accountService();
    return accounts ? accounts->imapAccountAddressesArray() : QStringList();
}

void AccountFacade::trustExtraCaFile(const QString &pemFile)
{
    // Without an account service the file name is dropped, not kept for later, so this has to be
    // called once the service exists.
    if (AccountService *accounts = m_engine.accountService())
        accounts->setSessionExtraCaFile(pemFile);
}

// Fills a test request from the few values given and lets AccountTester log in and create the
// account; the store is written only after that succeeded. `done` must hold a callable, as it is
// invoked without a check.
void AccountFacade::createPasswordAccount(const PasswordAccount &account,
                                          std::function<void(Status)> done)
{
    AccountService *accounts = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!accounts || !store || !m_engine.managedObjectContext()) {
        done(facadeError(QStringLiteral("The store is not open.")));
        return;
    }
    AccountTestRequest request;
    request.address = account.address;
    request.password = account.password;
    request.name = account.name;
    request.accountName = account.accountName;
    // The servers are typed in: no provider's entries are tried, and every error is told.
    request.provider = QStringLiteral("default");
    request.returnAllErrors = true;
    // The one password serves both servers, as do the single host and user name further down; only
    // the ports and the connection types differ between IMAP and SMTP.
    request.imapPassword = account.password;
    request.smtpPassword = account.password;
    request.imapHost = account.host;
    request.imapPort = account.imapPort;
    request.imapUsername = account.username;
    request.imapConnectionType = kConnectionTls;
    request.imapAuthType = kAuthPlain;
    request.smtpHost = account.host;
    request.smtpPort = account.smtpPort;
    request.smtpUsername = account.username;
    request.smtpConnectionType = kConnectionStartTls;
    request.smtpAuthType = kAuthPlain;
    // The callback holds a share in the tester. The local pointer ends with this method, so
    // without that share nothing here would keep the tester alive until its answer comes.
    auto tester = std::make_shared<AccountTester>(*accounts);
    tester->testAccount(request, [tester, store,
                                  done = std::move(done)](AccountTestOutcome outcome) {
        // The null account ID decides that the test failed, not the error, which may be empty even
        // then. Passing an empty error on would read as success, so a text naming the stage takes
        // its place: stage "SMTP" gives "The account could not be set up (SMTP)."
        if (outcome.account.isNull()) {
            done(outcome.error ? outcome.error
                               : facadeError(QStringLiteral("The account could not be set up (%1).")
                                                 .arg(outcome.stage)));
            return;
        }
        // Creation forces a write of its own; this one is waited for, so that a caller that
        // ends right after finds the account in the file.
        done(store->saveMainAndWait(std::chrono::seconds(20)));
    });
}

Status AccountFacade::forgetPasswords(const QString &address)
{
    return KeychainPasswords().removePasswords(address);
}

} // namespace tarnwick

namespace tarnwick {

// Works in three steps: the service lists the addresses and finds their records, a block on the
// queued context copies the fields out, and the copies are sorted. An address whose record is not
// found is left out.
QList<AccountFacade::AccountSummary> AccountFacade::accounts() const
{
    QList<AccountSummary> list;
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return list;
    QList<Account *> records;
    for (const QString &address : service->imapAccountAddressesArray()) {
        if (Account *account = service->accountForAddress(address))
            records.append(account);
    }
    // The block may capture local variables by reference because performAndWait returns only after
    // it has run. The summaries hold strings of their own, so the caller needs no context to read
    // them.
    store->queuedManagedObjectContext()->performAndWait([&] {
        for (Account *account : records)
            list.append({account->address(), account->name(), account->accountName()});
    });
    // The "> 0" makes the order descending, without regard to case: "archive", "work", "Home"
    // become "work", "Home", "archive". Accounts with equal titles stay in the order the service
    // listed them.
    std::stable_sort(list.begin(), list.end(),
                     [](const AccountSummary &a, const AccountSummary &b) {
                         return a.accountName.compare(b.accountName, Qt::CaseInsensitive) > 0;
                     });
    return list;
}

std::optional<AccountFacade::AccountSummary> AccountFacade::account(platform::ObjectID id) const
{
    DataStoreService *store = m_engine.dataStoreService();
    if (id.isNull() || !store || !store->queuedManagedObjectContext())
        return std::nullopt;
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    std::optional<AccountSummary> summary;
    queued->performAndWait([&] {
        // An ID that belongs to another kind of record fails the cast just as a missing record
        // does, and the summary stays empty in both cases.
        if (auto *record = dynamic_cast<Account *>(queued->existingObject(id)))
            summary = AccountSummary{record->address(), record->name(), record->accountName()};
    });
    return summary;
}

// An empty answer has several meanings: the store is not open, no account has the alias, or the
// account's own title is empty.
QString AccountFacade::accountTitleForAlias(const QString &address) const
{
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return QString();
    Account *account = service->accountForAlias(address);
    if (!account)
        return QString();
    QString title;
    store->queuedManagedObjectContext()->performAndWait([&] { title = account->accountName(); });
    return title;
}

bool AccountFacade::accountWithTitleExists(const QString &title) const
{
    AccountService *service = m_engine.accountService();
    // Without a service the answer is false, so a title then counts as free.
    return service && !service->accountsWithTitle(title).isEmpty();
}

QString AccountFacade::proposedTitleForAddress(const QString &address) const
{
    // The title rules know nothing of the store; they ask through this callback whether a
    // candidate is taken. The callback runs accountWithTitleExists, so proposals follow the same
    // comparison as the sheets' own check.
    const auto title = EmailUtilities::accountTitleForAddress(
        address, [this](const QString &candidate) { return accountWithTitleExists(candidate); });
    return title.value_or(QString());
}

void AccountFacade::testAccount(const SetupRequest &r, std::function<void(SetupOutcome)> done)
{
    AccountService *accounts = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!accounts || !store || !m_engine.managedObjectContext()) {
        SetupOutcome outcome;
        outcome.error = facadeError(QStringLiteral("The store is not open."));
        // The stage is filled in here too, so that a caller that sorts failures by stage finds one
        // it knows, the first of the test.
        outcome.stage = QStringLiteral("IMAP");
        done(std::move(outcome));
        return;
    }
    // The request is copied field by field, so a field added to SetupRequest has no effect until
    // it is copied here as well.
    AccountTestRequest request;
    request.address = r.address;
    request.password = r.password;
    request.name = r.name;
    request.accountName = r.accountName;
    request.provider = r.provider;
    request.imapHost = r.imapHost;
    request.imapPort = r.imapPort;
    request.imapUsername = r.imapUsername;
    request.imapPassword = r.imapPassword;
    request.imapConnectionType = r.imapConnectionType;
    request.imapAuthType = r.imapAuthType;
    request.imapIgnoreCert = r.imapIgnoreCert;
    request.smtpHost = r.smtpHost;
    request.smtpPort = r.smtpPort;
    request.smtpUsername = r.smtpUsername;
    request.smtpPassword = r.smtpPassword;
    request.smtpConnectionType = r.smtpConnectionType;
    request.smtpAuthType = r.smtpAuthType;
    request.smtpIgnoreCert = r.smtpIgnoreCert;
    request.certificatePins = r.certificatePins;
    request.returnAllErrors = r.returnAllErrors;
    auto tester = std::make_shared<AccountTester>(*accounts);
    tester->testAccount(request, [tester, store, done = std::move(done)](AccountTestOutcome o) {
        // The tester's answer is copied for failures too, since stage, host and port are what tell
        // the caller which server to blame.
        SetupOutcome outcome;
        outcome.error = o.error;
        outcome.account = o.account;
        outcome.folderPaths = o.folderPaths;
        outcome.stage = o.stage;
        outcome.host = o.host;
        outcome.port = o.port;
        // Only a created account has a record to read. If the record cannot be found, the Sent
        // folder flag stays false and the namespace values stay empty.
        if (!o.account.isNull()) {
            const DataStoreService::Context queued = store->queuedManagedObjectContext();
            queued->performAndWait([&] {
                if (auto *account = dynamic_cast<Account *>(queued->existingObject(o.account))) {
                    outcome.hasSentFolder = !account->sentFolderPath().isEmpty();
                    outcome.namespacePrefix = account->namespacePrefix();
                    outcome.namespaceDelimiter = account->namespaceDelimiter();
                }
            });
            // The account is written at once, so that it survives whatever comes next.
            if (Status failed = store->saveMainAndWait(std::chrono::seconds(20)))
                qWarning("the new account could not be written: %s",
                         qPrintable(failed->description));
        }
        // Never inside the caller's call, and never twice.
        done(std::move(outcome));
    });
}

Status AccountFacade::setSentFolderPath(platform::ObjectID id, const QString &localPath)
{
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return facadeError(QStringLiteral("The store is not open."));
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    // The block cannot return from this method, so the flag carries out whether the record was
    // there. Without it a vanished account would look like a successful change.
    bool found = false;
    queued->performAndWait([&] {
        if (auto *account = dynamic_cast<Account *>(queued->existingObject(id))) {
            account->setSentFolderPath(localPath);
            found = true;
        }
    });
    if (!found)
        return facadeError(QStringLiteral("The account is gone."));
    // The path was set on a record of the queued context, so that context is saved first and the
    // wait for the main store's write comes after. The Status returned is that of the second step.
    service->saveQueuedContext();
    return store->saveMainAndWait(std::chrono::seconds(20));
}

void AccountFacade::setOAuthClient(platform::OAuth2Client *client)
{
    // As with the extra CA file, the client is not remembered when there is no service; set it
    // after the service exists and before OAuth accounts need it.
    if (AccountService *accounts = m_engine.accountService())
        accounts->setOAuthClient(client);
}

// Runs to its end before returning and makes no trial login of its own: the servers come from the
// provider list and the token from the finished sign-in.
Status AccountFacade::createGoogleAccount(const GoogleAccount &google)
{
    AccountService *accounts = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!accounts || !store || !m_engine.managedObjectContext())
        return facadeError(QStringLiteral("The store is not open."));
    // Google's servers as the provider list knows them: implicit TLS on both.
    const std::optional<MailProvider> gmail =
        MailProviderDatabase::shared().providerForIdentifier(QStringLiteral("Gmail"));
    // The check for empty lists has to come before the front() calls below, which are undefined on
    // an empty container.
    if (!gmail || gmail->imapServers.empty() || gmail->smtpServers.empty())
        return facadeError(QStringLiteral("Google's servers are not in the provider list."));
    OAuthAccountSettings settings;
    settings.address = google.address;
    settings.name = google.name;
    settings.accountName = google.accountName;
    settings.imapHost = gmail->imapServers.front().hostname;
    settings.imapPort = gmail->imapServers.front().port;
    settings.imapUsername = google.address;
    settings.refreshToken = google.refreshToken;
    // No server is asked for its namespace on this path, so the prefix and the delimiter are given
    // as fixed values.
    settings.namespacePrefix = QString();
    settings.namespaceDelimiter = QStringLiteral("/");
    settings.smtpHost = gmail->smtpServers.front().hostname;
    settings.smtpPort = gmail->smtpServers.front().port;
    settings.smtpUsername = google.address;
    // Null tells createAccountUsingOAuth to add an account, a record tells it to update that one.
    // A given ID that finds no record must therefore end in an error, or it would turn into an
    // addition.
    Account *update = nullptr;
    if (!google.updateAccount.isNull()) {
        const DataStoreService::Context queued = store->queuedManagedObjectContext();
        queued->performAndWait([&] {
            update = dynamic_cast<Account *>(queued->existingObject(google.updateAccount));
        });
        // Adding a second account instead would leave the user with the old one as well.
        if (!update)
            return facadeError(QStringLiteral("The account signed in again no longer exists."));
    }
    if (!accounts->createAccountUsingOAuth(settings, update))
        return facadeError(QStringLiteral("The account could not be created."));
    return store->saveMainAndWait(std::chrono::seconds(20));
}

} // namespace tarnwick

namespace tarnwick {

namespace {

// A whole number as another machine's JSON gives it: an integer, or a double without a
// fraction. Texts and anything else are refused, as are values outside `[low, high]`.
std::optional<qint64> wholeNumber(const QVariant &value, qint64 low, qint64 high)
{
    qint64 number = 0;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // An unsigned value too large for qint64 turns negative here. The range check at the end
        // refuses it as long as `low` is not negative, which holds for the calls in
        // importableAccount.
        number = value.toLongLong();
        break;
    case QMetaType::Double: {
        const double d = value.toDouble();
        // The range comes first because converting a double that does not fit into qint64 is
        // undefined. Written as a negated "inside", it refuses NaN as well, whose comparisons are
        // all false. For a port, 993.0 passes as 993, while 993.5 is cut to 993, differs from it
        // and is refused.
        if (!(d >= double(low) && d <= double(high)) || d != double(qint64(d)))
            return std::nullopt;
        number = qint64(d);
        break;
    }
    // Booleans count as 1 and 0, so a flag such as "ignoreCert" may arrive as true or as 1.
    case QMetaType::Bool:
        number = value.toBool() ? 1 : 0;
        break;
    default:
        return std::nullopt;
    }
    if (number < low || number > high)
        return std::nullopt;
    return number;
}

// A text value, absent or text; anything else (a list, a map, a number) fails.
std::optional<QString> text(const QVariantMap &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    // Absent and null both give an empty string, which is a valid result; nullopt is kept for
    // values that must make the whole entry fail. Callers cannot tell an absent text from an empty
    // one.
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    const QString s = value.toString();
    // One control character, such as a tab or a line break, refuses the whole value; nothing is
    // stripped to make it fit.
    for (const QChar c : s) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return s;
}

// Checks length and characters, not structure. The colon and the brackets let an IPv6 literal such
// as "[::1]" through next to "mail.example.org"; a space, a slash or an "@" fails. An empty name
// fails too, which importableAccount relies on for missing servers.
bool isHostName(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    return std::all_of(host.begin(), host.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':' ||
               c == u'[' || c == u']';
    });
}

} // namespace

bool AccountFacade::isOnGoogleServers(const QString &imapHost, const QString &smtpHost)
{
    const std::optional<MailProvider> gmail =
        MailProviderDatabase::shared().providerForIdentifier(QStringLiteral("Gmail"));
    if (!gmail || gmail->imapServers.empty() || gmail->smtpServers.empty())
        return false;
    // Both servers must match, so an account that mixes a Google server with another one counts as
    // a password account. The entries compared are the first ones, the same that
    // createGoogleAccount writes into an account.
    return imapHost.compare(gmail->imapServers.front().hostname, Qt::CaseInsensitive) == 0 &&
           smtpHost.compare(gmail->smtpServers.front().hostname, Qt::CaseInsensitive) == 0;
}

QStringList AccountFacade::accountsWithTitle(const QString &title) const
{
    QStringList addresses;
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return addresses;
    const QList<Account *> found = service->accountsWithTitle(title);
    store->queuedManagedObjectContext()->performAndWait([&] {
        for (const Account *account : found)
            addresses.append(account->address());
    });
    return addresses;
}

platform::ObjectID AccountFacade::accountForAddress(const QString &address) const
{
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return {};
    const Account *account = service->accountForAddress(address);
    // The caller gets an ID, not the record. Methods such as setSentFolderPath and addAlias look
    // the record up again and report an error if it has gone by then.
    return account ? account->objectID() : platform::ObjectID();
}

namespace {

// Shared by addAlias and removeAlias, so that both make the same checks in the same order and
// differ only in the final call on the directory.
Status changeAlias(TarnwickService &engine, const QString &alias, platform::ObjectID id, bool add)
{
    AccountService *service = engine.accountService();
    DataStoreService *store = engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return facadeError(QStringLiteral("The store is not open."));
    if (alias.trimmed().isEmpty())
        return facadeError(QStringLiteral("An alias needs an address."));
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    Account *account = nullptr;
    queued->performAndWait([&] { account = dynamic_cast<Account *>(queued->existingObject(id)); });
    if (!account)
        return facadeError(QStringLiteral("The account is gone."));
    if (add)
        service->directory().addAlias(alias.toLower(), account);
    else
        service->directory().removeAlias(alias.toLower(), account);
    // An empty Status is success. The directory's calls give nothing back here, so this says that
    // the account was found and the change handed over.
    return std::nullopt;
}

} // namespace

Status AccountFacade::addAlias(const QString &alias, platform::ObjectID account)
{
    return changeAlias(m_engine, alias, account, true);
}

Status AccountFacade::removeAlias(const QString &alias, platform::ObjectID account)
{
    return changeAlias(m_engine, alias, account, false);
}

void AccountFacade::setSignature(const QString &html, const QString &addressOrAlias)
{
    // Without a service the signature is dropped and the caller is not told.
    if (AccountService *service = m_engine.accountService())
        service->directory().setSignature(html, addressOrAlias);
}

void AccountFacade::removeAccount(const QString &address, std::function<void(Status)> done)
{
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->mainMoc()) {
        // Even this early failure is queued on the main thread, so `done` runs after removeAccount
        // has returned, and a caller may finish its own bookkeeping first. An empty `done` is
        // allowed on this path.
        platform::DispatchQueue::main().async([done = std::move(done)] {
            if (done)
                done(facadeError(QStringLiteral("The store is not open.")));
        });
        return;
    }
    service->removeAccountWithAddress(address, std::move(done));
}

// Accepts or refuses an entry as a whole: the first unsound value gives nullopt, and no value is
// corrected beyond trimming. Missing texts and numbers are tolerated at first; what a password
// account cannot do without is demanded near the end.
std::optional<AccountFacade::ImportableAccount>
AccountFacade::importableAccount(const QString &address, const QVariantMap &settings)
{
    ImportableAccount a;
    a.address = address.trimmed();
    if (!a.address.contains(u'@') || a.address.size() > 320 ||
        std::any_of(a.address.begin(), a.address.end(),
                    [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; }))
        return std::nullopt;
    // The entry may repeat the address it is filed under. If it does, the two must agree apart
    // from case, so that settings of one account are not offered under the address of another.
    const auto stored = text(settings, QStringLiteral("address"));
    if (!stored || (!stored->isEmpty() && stored->compare(a.address, Qt::CaseInsensitive) != 0))
        return std::nullopt;
    // Pairs each key with the member it fills, so that one loop applies the same check to all
    // texts. A new text setting needs only another pair.
    struct TextField {
        const char *key;
        QString *into;
    };
    for (const TextField &field :
         {TextField{"name", &a.name}, TextField{"accountName", &a.accountName},
          TextField{"server", &a.server}, TextField{"username", &a.username},
          TextField{"smtpServer", &a.smtpServer}, TextField{"smtpUsername", &a.smtpUsername}}) {
        const auto value = text(settings, QString::fromLatin1(field.key));
        if (!value)
            return std::nullopt;
        *field.into = value->trimmed();
    }
    // Has to follow the loop above, which fills in both server names, and come before the port
    // check below, which depends on the answer.
    a.isGoogle = isOnGoogleServers(a.server, a.smtpServer);
    // True means "absent or sound", and an absent value leaves `into` untouched. That keeps a
    // missing connection type (nullopt) apart from one given as 0.
    const auto optionalNumber = [&](const char *key, qint64 low, qint64 high,
                                    std::optional<int> *into) {
        const QVariant value = settings.value(QString::fromLatin1(key));
        if (!value.isValid() || value.isNull())
            return true;
        const auto number = wholeNumber(value, low, high);
        if (!number)
            return false;
        *into = int(*number);
        return true;
    };
    // Read into optionals first because the fields of the result are plain values, where a missing
    // port could no longer be told from a given one.
    std::optional<int> port;
    std::optional<int> smtpPort;
    std::optional<int> ignoreCert;
    std::optional<int> smtpIgnoreCert;
    // The chain stops at the first value that fails. The upper bound 1 << 30 (1073741824) fits
    // into an int, so the narrowing in optionalNumber loses nothing.
    if (!optionalNumber("port", 1, 65535, &port) ||
        !optionalNumber("smtpPort", 1, 65535, &smtpPort) ||
        !optionalNumber("connectionType", 0, 1 << 30, &a.connectionType) ||
        !optionalNumber("authType", 0, 1 << 30, &a.authType) ||
        !optionalNumber("smtpConnectionType", 0, 1 << 30, &a.smtpConnectionType) ||
        !optionalNumber("smtpAuthType", 0, 1 << 30, &a.smtpAuthType) ||
        !optionalNumber("ignoreCert", 0, 1, &ignoreCert) ||
        !optionalNumber("smtpIgnoreCert", 0, 1, &smtpIgnoreCert))
        return std::nullopt;
    // A missing flag counts as false, so a certificate is ignored only when the entry says so.
    a.ignoreCert = ignoreCert.value_or(0) == 1;
    a.smtpIgnoreCert = smtpIgnoreCert.value_or(0) == 1;
    if (!a.isGoogle) {
        // A password account is set up from these alone: each must be there and sound.
        if (!port || !smtpPort || !isHostName(a.server) || !isHostName(a.smtpServer))
            return std::nullopt;
    }
    // A port of 0 means that none was given. Only a Google account can get this far without one,
    // and 0 cannot come from the entry itself, as the lowest port accepted is 1.
    a.port = port.value_or(0);
    a.smtpPort = smtpPort.value_or(0);
    return a;
}

QList<AccountFacade::ImportableAccount> AccountFacade::importableAccounts() const
{
    QList<ImportableAccount> accounts;
    AccountService *service = m_engine.accountService();
    if (!service)
        return accounts;
    const QVariantMap found = service->accountsFromIcloudSync();
    for (auto it = found.begin(); it != found.end(); ++it) {
        // A bad entry costs only itself: it is skipped with a warning and the loop goes on to the
        // others. The warnings leave out the address and the values.
        if (it.value().metaType().id() != QMetaType::QVariantMap) {
            qWarning("a shared account entry that is not a dictionary was left out");
            continue;
        }
        if (auto account = importableAccount(it.key(), it.value().toMap()))
            accounts.append(*account);
        else
            qWarning("a shared account entry with unsound values was left out");
    }
    return accounts;
}

} // namespace tarnwick
