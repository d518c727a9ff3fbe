/*
 * Writes account records on the queued context and keeps their secrets out of them, in the
 * keychain. Creation fills the record, stores the secrets, then clears the directory cache, saves
 * and forces the store write. An OAuth account is returned before its special folders are known: a
 * chain of session, folder list and provider look-up later returns to the queue to fill them in.
 * Removal clears the default sender, sessions and secrets first, then deletes the records on the
 * context it was given. Work that may outlive the service carries an object id and a weak life
 * token instead of a record pointer.
 */
#include "mail/AccountCreation.h"

#include "mail/AccountService.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "platform/OAuth2SignIn.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace tarnwick {

namespace {

const QString kReviewFolder = QStringLiteral("Tarnwick/SetAside");
const QString kPastDueFolder = QStringLiteral("Tarnwick/ReviewOn/PastDue");
const QString kDeletedFolder = QStringLiteral("Tarnwick/Deleted");
const QString kCompletedFolder = QStringLiteral("Tarnwick/Completed");

// The settings an update may have to restore when its password cannot be stored.
struct SavedFields {
    QVariantMap values;
};

// Captures each attribute, absent values included, so that a field which had no value before the
// update is also put back. Relationships are not captured, and the update does not touch them. It
// has to run on the account's queue and before the first setter.
SavedFields saveFields(const Account &account)
{
    SavedFields saved;
    const platform::EntityDescription &entity = account.entity();
    for (int i = 0; i < entity.propertyCount(); ++i) {
        const platform::PropertyDescription &property = entity.property(i);
        if (property.isAttribute())
            saved.values.insert(property.name, account.value(property.name));
    }
    return saved;
}

void restoreFields(Account &account, const SavedFields &saved)
{
    for (auto it = saved.values.cbegin(); it != saved.values.cend(); ++it)
        account.setValue(it.key(), it.value());
}

void setCommonFields(Account &account, const QString &name, const QString &accountName,
                     const QString &address)
{
    account.setName(name);
    account.setAccountName(accountName);
    // Only an empty signature is replaced, so updating an account keeps the one its user wrote.
    if (account.signature().isEmpty())
        account.setSignature(AccountDirectory::defaultSignature);
    account.setAddress(address);
}

void setFolderPaths(Account &account, const QString &prefix, const QString &delimiter)
{
    account.setNamespacePrefix(prefix);
    account.setNamespaceDelimiter(delimiter);
    // Both folders are placed under the server's namespace, so the prefix and delimiter given here
    // must be the ones stored on the record just above.
    account.setReviewFolderPath(
        EmailUtilities::folderPathWithRoot(kReviewFolder, prefix, delimiter));
    account.setPastDueFolderPath(
        EmailUtilities::folderPathWithRoot(kPastDueFolder, prefix, delimiter));
}

} // namespace

AccountCreation::AccountCreation(AccountService &service)
    : m_service(service)
{
}

// Has to run on the queued context's queue, as both callers do. An account handed in for update
// may belong to another context, so it is exchanged for one usable on this queue; the callers then
// change that one and return it. Null means that the exchange or the insertion gave nothing, and
// the callers give up.
Account *AccountCreation::insertOrTake(Account *updateAccount)
{
    const DataStoreService::Context queued = m_service.m_store->queuedManagedObjectContext();
    if (updateAccount)
        return DataStoreService::makeSafe(updateAccount, queued);
    return insertRecord<Account>(*queued);
}

Account *AccountCreation::createAccount(const AccountSettings &s, Account *updateAccount)
{
    DataStoreService *store = m_service.m_store;
    if (!store || !store->queuedManagedObjectContext())
        return nullptr;
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    // An account's own address does not count as another. Updating the sole account under its own
    // address therefore also gives true, and finishCreation writes it as the default sender again.
    const bool firstAccount = !hasOtherAccounts(s.address);
    Account *account = nullptr;
    std::optional<SavedFields> before;
    // The wait is what allows the block to fill local variables by reference and the code below to
    // test the account at once.
    queued->performAndWait([&] {
        account = insertOrTake(updateAccount);
        if (!account)
            return;
        // Taken before the first setter below; a later copy would already hold the new settings
        // and the rollback would restore nothing.
        if (updateAccount)
            before = saveFields(*account);
        setCommonFields(*account, s.name, s.accountName, s.address);
        account->setServer(s.imapHost);
        account->setPort(s.imapPort);
        account->setUsername(s.imapUsername);
        account->setConnectionType(s.imapConnectionType);
        account->setAuthType(s.imapAuthType);
        account->setIgnoreCert(s.imapIgnoreCert);
        // A pin is kept only together with the choice to ignore the certificate. Otherwise it is
        // set to null, so an update that turns the choice off also drops the earlier pin. The SMTP
        // pin follows the same rule.
        account->setImapCertificatePin(s.imapIgnoreCert ? s.imapCertificatePin : QString());
        account->setSmtpUsername(s.smtpUsername);
        account->setSmtpServer(s.smtpHost);
        account->setSmtpPort(s.smtpPort);
        account->setSmtpAuthType(s.smtpAuthType);
        account->setSmtpConnectionType(s.smtpConnectionType);
        account->setSmtpIgnoreCert(s.smtpIgnoreCert);
        account->setSmtpCertificatePin(s.smtpIgnoreCert ? s.smtpCertificatePin : QString());
        setFolderPaths(*account, s.namespacePrefix, s.namespaceDelimiter);
    });
    if (!account)
        return nullptr;

    // The second password is tried only when the first was stored, so a failure reported below is
    // the first one met.
    Status failed = m_service.setPassword(s.imapPassword, s.address);
    if (!failed)
        failed = m_service.setPasswordForSMTPAccount(s.smtpPassword, s.address);
    if (failed) {
        qWarning() << "the account's password could not be stored:" << failed->description;
        // Nothing has been saved by this method yet, so undoing the change in the context is
        // enough. An updated account gets its captured attributes back, while a new one is
        // deleted; whether a capture exists tells the two apart.
        queued->performAndWait([&] {
            if (before)
                restoreFields(*account, *before);
            else
                queued->deleteObject(account);
        });
        return nullptr;
    }
    finishCreation(s.address, firstAccount);
    return account;
}

Account *AccountCreation::createAccountUsingOAuth(const OAuthAccountSettings &s,
                                                  Account *updateAccount)
{
    DataStoreService *store = m_service.m_store;
    if (!store || !store->queuedManagedObjectContext())
        return nullptr;
    const DataStoreService::Context queued = store->queuedManagedObjectContext();

    // The refresh token is a secret: it joins the sign-in in the keychain and never the
    // record, whose fields reach the store file and the cloud copy in the clear.
    if (!s.refreshToken.isEmpty()) {
        // The stored sign-in is loaded first so that its other fields survive when only the
        // refresh token changes. If it can't be loaded, an empty one is filled with the address
        // and token. An unchanged token causes no keychain write.
        auto signIn = platform::OAuth2SignIn::load(m_service.m_keychain, s.address);
        platform::OAuth2SignIn stored = signIn.ok() ? signIn.value() : platform::OAuth2SignIn();
        if (stored.refreshToken != s.refreshToken) {
            stored.address = s.address;
            stored.refreshToken = s.refreshToken;
            // A failed save is only logged, and the account is still created, unlike the password
            // case where the record is rolled back.
            if (Status failed = stored.save(m_service.m_keychain))
                qWarning() << "the OAuth sign-in could not be stored:" << failed->description;
        }
    }

    const bool firstAccount = !hasOtherAccounts(s.address);
    Account *account = nullptr;
    queued->performAndWait([&] {
        account = insertOrTake(updateAccount);
        if (!account)
            return;
        setCommonFields(*account, s.name, s.accountName, s.address);
        account->setServer(s.imapHost);
        account->setPort(s.imapPort);
        account->setUsername(s.imapUsername);
        account->setAuthType(int(maillib::AuthType::XOAuth2));
        // An updated record may still hold a text in this field, which the cloud copy treats as
        // the refresh token, so it is emptied here.
        if (!account->generic2().isEmpty())
            account->setGeneric2(QString());
        account->setSmtpUsername(s.smtpUsername);
        account->setSmtpServer(s.smtpHost);
        account->setSmtpPort(s.smtpPort);
        account->setSmtpAuthType(int(maillib::AuthType::XOAuth2));
        setFolderPaths(*account, s.namespacePrefix, s.namespaceDelimiter);
    });
    if (!account)
        return nullptr;

    // The id and the connection fields are copied out on the queue because the callbacks below run
    // later and elsewhere. They take these values and never the record pointer, which might be
    // stale by then.
    platform::ObjectID id;
    SessionCache::AccountFields fields;
    queued->performAndWait([&] {
        id = account->objectID();
        fields = SessionCache::AccountFields::of(*account);
    });
    // The session comes once the token refresh (on this, the main thread) has answered.
    const QString address = s.address;
    // The plain pointer may be used only after the weak token has been locked. If the lock fails,
    // the service is gone and the late answer is dropped.
    AccountService *service = &m_service;
    const std::weak_ptr<int> life = m_service.lifeToken();
    m_service.m_sessions.requestSession(
        fields, SessionCache::Kind::Imap, platform::ReplyTo::main(),
        [service, life, queued, id, address](std::shared_ptr<maillib::ImapSession> session) {
            if (!session) {
                qWarning() << "a new OAuth account has no session for its folder list";
                return;
            }
            // The callback captures the session itself, which keeps it alive until the folder list
            // has arrived.
            session->fetchAllFolders({}, [service, life, queued, id, address, session](
                                             Result<std::vector<maillib::ImapFolder>> folders) {
                if (!folders.ok()) {
                    qWarning() << "the folder list of a new OAuth account failed:"
                               << folders.error().description;
                    return;
                }
                // The provider look-up may ask the DNS: it answers later, without blocking.
                EmailUtilities::providerForEmail(
                    address, QString(), QStringLiteral("Gmail"), platform::DispatchQueue::main(),
                    QPointer<QObject>(),
                    [service, life, queued, id,
                     list = folders.value()](std::optional<MailProvider> provider) {
                        // Detection changes the record, so control goes back from the main queue
                        // to the context's own queue. The locked token is held for the whole
                        // block, up to the save at its end.
                        queued->perform([service, life, queued, id, list, provider] {
                            const auto alive = life.lock();
                            if (!alive)
                                return;
                            // The account may have been removed meanwhile.
                            auto *account = dynamic_cast<Account *>(queued->existingObject(id));
                            if (!account)
                                return;
                            detectSpecialFolders(*account, list, provider, QString(),
                                                 QStringLiteral("/"));
                            service->saveQueuedContext();
                        });
                    });
            });
        });
    // Reached without waiting for the folder list. The record is saved now without the detected
    // folders, and the context is saved again once they have been filled in.
    finishCreation(s.address, firstAccount);
    return account;
}

bool AccountCreation::hasOtherAccounts(const QString &address)
{
    // Asked before the new record exists, and of the accounts themselves rather than of a
    // cache that may merely not have been built yet.
    const auto accounts = m_service.m_directory.imapAccounts();
    // Without an account list the answer is false, so the caller treats the new account as the
    // first one.
    if (!accounts)
        return false;
    return std::any_of(accounts->keyBegin(), accounts->keyEnd(),
                       [&](const QString &key) { return key != address.toLower(); });
}

// Shared last step of both ways of creating an account, run only once the record is filled in. For
// password accounts the secrets are stored by then as well.
void AccountCreation::finishCreation(const QString &address, bool firstAccount)
{
    if (firstAccount) {
        m_service.userDefaults().setValue(AccountService::defaultSendFromKey, address);
        m_service.userDefaults().synchronize();
    }
    // The cached list was built before this record existed, so it is dropped to make the next
    // reader fetch again. The save comes before the forced write, so that the write finds the new
    // record.
    m_service.m_directory.clear();
    m_service.saveQueuedContext();
    m_service.forceStoreWrite();
}

// Works in order of trust: the flags the server sets, then the provider's known paths, then fixed
// names. The later stages fill only what is still unset, so paths already on the record survive
// unless a flagged folder replaces them.
QStringList AccountCreation::detectSpecialFolders(Account &account,
                                                  const std::vector<maillib::ImapFolder> &folders,
                                                  const std::optional<MailProvider> &provider,
                                                  const QString &root, const QString &separator)
{
    using namespace maillib;
    // Paths go into the store in local form.
    QStringList paths;
    // One folder fills at most one role, and the order of the tests decides which. A folder
    // flagged both as sent mail and as all mail becomes the sent folder only. When several folders
    // carry the same deciding flag, the last in the list wins.
    for (const ImapFolder &folder : folders) {
        const QString path = EmailUtilities::decodedForLocalFolderPath(folder.path, account);
        paths.append(path);
        if (folder.flags & FolderFlagSentMail)
            account.setSentFolderPath(path);
        else if (folder.flags & FolderFlagInbox)
            account.setInboxFolderPath(path);
        else if (folder.flags & FolderFlagTrash)
            account.setDeletedFolderPath(path);
        else if (folder.flags & FolderFlagArchive)
            account.setCompleteFolderPath(path);
        else if (folder.flags & FolderFlagAllMail)
            account.setAllMailFolderPath(path);
    }
    // A provider's usual path is taken only if the server listed that folder. It is converted to
    // local form for the comparison because the collected paths are in that form.
    if (account.sentFolderPath().isEmpty() && provider && !provider->sentMailFolderPath.isEmpty() &&
        paths.contains(EmailUtilities::folderPath(provider->sentMailFolderPath, account)))
        account.setSentFolderPath(provider->sentMailFolderPath);
    if (account.deletedFolderPath().isEmpty() && provider && !provider->trashFolderPath.isEmpty() &&
        paths.contains(EmailUtilities::folderPath(provider->trashFolderPath, account)))
        account.setDeletedFolderPath(provider->trashFolderPath);
    // This last resort does not check the list, so the path may name a folder that the server does
    // not have yet.
    if (account.deletedFolderPath().isEmpty())
        account.setDeletedFolderPath(
            EmailUtilities::folderPathWithRoot(kDeletedFolder, root, separator));
    // The test is for null, so a path that is empty but not null stays as it is.
    if (account.completeFolderPath().isNull())
        account.setCompleteFolderPath(
            EmailUtilities::folderPathWithRoot(kCompletedFolder, root, separator));
    // Without a flagged inbox, the first path equal to "inbox" in any case is taken in the
    // server's spelling: "Inbox" is stored as "Inbox". If none matches, "INBOX" is stored.
    if (account.inboxFolderPath().isEmpty()) {
        QString inbox = QStringLiteral("INBOX");
        for (const QString &path : std::as_const(paths)) {
            if (path.toLower() == QLatin1String("inbox")) {
                inbox = path;
                break;
            }
        }
        account.setInboxFolderPath(inbox);
    }
    return paths;
}

bool AccountCreation::removeAccount(const QString &address,
                                    const std::shared_ptr<platform::ManagedObjectContext> &moc,
                                    std::function<void(Status)> done)
{
    // Posted, never inside the caller's call, and once.
    const auto finish = [done = std::move(done)](Status status) {
        if (done)
            platform::DispatchQueue::main().async(
                [done, status = std::move(status)] { done(status); });
    };
    Account *account = m_service.accountForAddress(address);
    // Nothing is queued in this case, so the result is true, yet the callback still gets its error
    // through the main queue.
    if (!account || !moc) {
        finish(Error{QStringLiteral("No account matches that address"), 12,
                     QStringLiteral("There is no account %1 to delete.").arg(address)});
        return true;
    }
    const QString removed = address.toLower();
    QString storedAddress;
    const DataStoreService::Context queued = m_service.m_store->queuedManagedObjectContext();
    queued->performAndWait([&] {
        // The stored spelling is kept because the secrets were filed under the address as it was
        // entered, while the lower-cased one serves only for comparing.
        storedAddress = account->address();
        // Records the sync made but whose save has not reached the parent yet would escape
        // the deletion below and stay behind without their account.
        if (queued->hasChanges()) {
            if (Status failed = queued->save())
                qWarning() << "unsaved records of the removed account may stay:"
                           << failed->description;
        }
    });

    platform::UserDefaults &defaults = m_service.userDefaults();
    // The default sender may be an alias, so it is resolved to its account before comparing. This
    // must happen while the account and its aliases still exist.
    Account *defaultAccount = m_service.accountForAddressOrAlias(
        defaults.stringValue(AccountService::defaultSendFromKey));
    if (defaultAccount == account) {
        // The first remaining account takes over as default sender. If there is none, the setting
        // keeps its value.
        for (const QString &other : m_service.imapAccountAddressesArray()) {
            if (other.toLower() != removed) {
                defaults.setValue(AccountService::defaultSendFromKey, other);
                defaults.synchronize();
                break;
            }
        }
    }

    // Secrets and connections of a removed account must not outlive it.
    m_service.m_sessions.dropSessions(storedAddress);
    // Keychain failures are logged and do not stop the removal; they are not part of the status
    // handed to the callback.
    if (Status failed = m_service.m_passwords.removePasswords(storedAddress))
        qWarning() << "the removed account's passwords stay in the keychain:"
                   << failed->description;
    if (Status failed = platform::OAuth2SignIn::remove(m_service.m_keychain, storedAddress))
        qWarning() << "the removed account's sign-in stays in the keychain:" << failed->description;

    DataStoreService *store = m_service.m_store;
    AccountService *service = &m_service;
    const std::weak_ptr<int> life = m_service.lifeToken();
    // The account belongs to the queued context, so only its id crosses over, and the block below
    // looks up its own object on the target context.
    const platform::ObjectID accountId = account->objectID();
    moc->perform([store, service, life, moc, accountId, storedAddress, finish] {
        const auto alive = life.lock();
        if (!alive) {
            finish(Error{QStringLiteral("AccountService"), 1,
                         QStringLiteral("The application stopped before the account was "
                                        "deleted.")});
            return;
        }
        auto *local = dynamic_cast<Account *>(moc->existingObject(accountId));
        // Another removal may have come first. The cache is cleared here too, since it may still
        // list the deleted account.
        if (!local) {
            service->directory().clear();
            finish(Error{QStringLiteral("No account matches that address"), 12,
                         QStringLiteral("The account %1 was already deleted.").arg(storedAddress)});
            return;
        }
        // Messages go before their folder and folders before the account. The contents are saved
        // and written as a first stage, and the account record follows in a second.
        for (Folder *folder : local->folders()) {
            for (Message *message : folder->messages())
                moc->deleteObject(message);
            moc->deleteObject(folder);
        }
        moc->processPendingChanges();
        Status failed = moc->save();
        // Saving this context is not the end of the way: its changes are passed on through the
        // store service before the file write is forced. Both stages repeat this order.
        store->saveChangesToMoc(moc);
        service->forceStoreWrite();
        moc->deleteObject(local);
        service->directory().clear();
        moc->processPendingChanges();
        // The second stage runs even if the first one failed, and the earlier error is the one
        // reported. A failed first save followed by a good second one still ends in an error.
        if (Status accountFailed = moc->save(); accountFailed && !failed)
            failed = accountFailed;
        store->saveChangesToMoc(moc);
        service->forceStoreWrite();
        finish(failed);
    });
    // False means only that the work has been queued; its outcome arrives through the callback.
    return false;
}

} // namespace tarnwick
