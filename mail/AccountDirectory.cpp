/*
 * Keeps a map from lower-cased address to account record, built on first use and dropped by
 * clear(), and answers look-ups by address, alias or title from it. A mutex guards the map and its
 * generation counter, but is never held while the queued context works. The records in the map
 * belong to that context, so their fields are read and changed through onQueued(), which waits for
 * its queue. Changes to signatures and aliases are then saved and passed on to the main context.
 */
#include "mail/AccountDirectory.h"

#include "platform/objectstore/FetchRequest.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"

#include <QDebug>

#include <algorithm>

namespace tarnwick {

void AccountDirectory::setDataStoreService(DataStoreService *store)
{
    m_store = store;
}

void AccountDirectory::setAfterBuild(std::function<void(const Accounts &)> afterBuild)
{
    m_afterBuild = std::move(afterBuild);
}

// Waits for the work, so callers may capture locals by reference. False means that there was no
// store or context and the work did not run; the locals then keep their initial values.
bool AccountDirectory::onQueued(const std::function<void()> &work) const
{
    const DataStoreService::Context queued =
        m_store ? m_store->queuedManagedObjectContext() : DataStoreService::Context();
    if (!queued)
        return false;
    queued->performAndWait(work);
    return true;
}

// Two steps: the queued context is saved on its own queue, then the changes are passed to the main
// context. A failed save is logged and the second step is still made.
void AccountDirectory::saveQueued()
{
    const DataStoreService::Context queued =
        m_store ? m_store->queuedManagedObjectContext() : DataStoreService::Context();
    if (!queued)
        return;
    queued->performAndWait([&] {
        if (Status failed = queued->save())
            qWarning() << "account changes could not be saved:" << failed->description;
    });
    m_store->saveChangesToMainMoc();
}

std::optional<AccountDirectory::Accounts> AccountDirectory::imapAccounts()
{
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_accounts)
            return m_accounts;
        // Remembered so that a clear() during the fetch can be noticed. If it is 4 here and
        // clear() makes it 5, the fetched map is returned but not cached.
        generation = m_generation;
    }
    const DataStoreService::Context queued =
        m_store ? m_store->queuedManagedObjectContext() : DataStoreService::Context();
    if (!queued)
        return std::nullopt;
    // Fetched without the lock: the queued context's own work may ask for the cache.
    Accounts accounts;
    queued->performAndWait([&] {
        auto fetched = queued->fetch(platform::FetchRequest(Account::entityName()));
        if (!fetched.ok()) {
            qWarning() << "accounts could not be fetched:" << fetched.error().description;
            return;
        }
        for (platform::ManagedObject *record : fetched.value()) {
            // Keys are lower-cased here, which is why each look-up lower-cases its address too. Of
            // two records whose addresses differ only in case, the one fetched last stays in the
            // map.
            if (auto *account = dynamic_cast<Account *>(record))
                accounts.insert(account->address().toLower(), account);
        }
    });
    {
        std::lock_guard lock(m_mutex);
        // Two threads may fetch at the same time. The first to get here stores its map, and the
        // other drops its own and returns the stored one.
        if (m_accounts)
            return m_accounts;
        if (generation != m_generation)
            return accounts; // cleared meanwhile: answer, but let the next reader fetch again
        m_accounts = accounts;
    }
    // Called after the lock is released, so the callback may itself ask for the accounts. It runs
    // only for a map that was really stored.
    if (m_afterBuild)
        m_afterBuild(accounts);
    return accounts;
}

// Never starts a fetch: without a built cache the answer is empty, which does not mean that there
// are no accounts.
std::optional<AccountDirectory::Accounts> AccountDirectory::cachedAccounts() const
{
    std::lock_guard lock(m_mutex);
    return m_accounts;
}

void AccountDirectory::clear()
{
    std::lock_guard lock(m_mutex);
    m_accounts.reset();
    // Raised even when nothing is cached, because a fetch may be under way whose result must not
    // be stored.
    ++m_generation;
}

QStringList AccountDirectory::imapAccountAddressesArray()
{
    const auto accounts = imapAccounts();
    return accounts ? accounts->keys() : QStringList();
}

Account *AccountDirectory::accountForAddress(const QString &address)
{
    if (address.isEmpty())
        return nullptr;
    const auto accounts = imapAccounts();
    return accounts ? accounts->value(address.toLower()) : nullptr;
}

QString AccountDirectory::strippedAliasMark(const QString &text)
{
    QString stripped = text;
    if (stripped.startsWith(QLatin1String("- ")) && stripped.size() > 2)
        stripped = stripped.mid(2);
    if (stripped.startsWith(QLatin1Char('-')) && stripped.size() > 1)
        stripped = stripped.mid(1);
    return stripped;
}

// Accepts an alias with or without its list mark and in any case. The first match in map order
// wins, and its owner is returned with it so that callers can fall back on the account. Both
// pointers are null when nothing matches.
std::pair<Account *, Contact *> AccountDirectory::findAlias(const QString &alias)
{
    const QString wanted = strippedAliasMark(alias.toLower());
    const auto accounts = imapAccounts();
    std::pair<Account *, Contact *> found{nullptr, nullptr};
    if (!accounts || wanted.isEmpty())
        return found;
    onQueued([&] {
        for (Account *account : *accounts) {
            for (Contact *contact : account->alias()) {
                if (contact->email().toLower() == wanted) {
                    found = {account, contact};
                    return;
                }
            }
        }
    });
    return found;
}

Account *AccountDirectory::accountForAlias(const QString &alias)
{
    return findAlias(alias).first;
}

Contact *AccountDirectory::contactObjectForAlias(const QString &alias)
{
    return findAlias(alias).second;
}

Account *AccountDirectory::accountForAddressOrAlias(const QString &addressOrAlias)
{
    if (addressOrAlias.isEmpty())
        return nullptr;
    const QString lower = addressOrAlias.toLower();
    // An address that is both an account and an alias of another one resolves to the account.
    if (Account *account = accountForAddress(lower))
        return account;
    return accountForAlias(lower);
}

// No value means that the address is unknown, which differs from a known account or alias whose
// name is empty.
std::optional<QString> AccountDirectory::fromNameForAddressOrAlias(const QString &addressOrAlias)
{
    std::optional<QString> name;
    if (Account *account = accountForAddress(addressOrAlias)) {
        onQueued([&] { name = account->name(); });
        return name;
    }
    if (Contact *contact = contactObjectForAlias(addressOrAlias))
        onQueued([&] { name = contact->aliasFromName(); });
    return name;
}

// An account's own signature comes first, but an empty one lets the search go on to the aliases.
// An alias without a signature uses its owner's, even if that is empty too. The default is left
// for an address that neither step settled.
QString AccountDirectory::signatureForAddressOrAlias(const QString &addressOrAlias)
{
    QString signature;
    if (Account *account = accountForAddress(addressOrAlias)) {
        onQueued([&] { signature = account->signature(); });
        if (!signature.isEmpty())
            return signature;
    }
    const auto [aliasAccount, contact] = findAlias(addressOrAlias);
    if (contact) {
        // The two names come from a structured binding, so they are captured as copies under their
        // own names.
        onQueued([&, aliasAccount = aliasAccount, contact = contact] {
            signature = contact->aliasSignature();
            if (signature.isEmpty())
                signature = aliasAccount->signature();
        });
        return signature;
    }
    return defaultSignature;
}

// The two branches do not exclude each other: an address that is both account and alias has both
// records changed, each followed by its own save.
void AccountDirectory::setSignature(const QString &signature, const QString &addressOrAlias)
{
    if (Account *account = accountForAddress(addressOrAlias)) {
        onQueued([&] { account->setSignature(signature); });
        saveQueued();
    }
    if (Contact *contact = contactObjectForAlias(addressOrAlias)) {
        onQueued([&] { contact->setAliasSignature(signature); });
        saveQueued();
    }
}

void AccountDirectory::changeAlias(const QString &alias, Account *account, bool add)
{
    if (!account || alias.isEmpty())
        return;
    // The contact is looked up by the alias exactly as passed, with neither lower-casing nor
    // removal of the mark, so callers should pass the bare address. The save has to wait until
    // this block has left the queue's work complete.
    const bool ran = onQueued([&] {
        auto *contact =
            dynamic_cast<Contact *>(DataStoreService::getOrCreateManagedObjectWithEntityName(
                Contact::entityName(), QStringLiteral("email"), alias, QStringLiteral("="),
                m_store->queuedManagedObjectContext()));
        if (!contact)
            return;
        if (add)
            account->addAliasObject(contact);
        else
            account->removeAliasObject(contact);
    });
    if (ran)
        saveQueued();
}

void AccountDirectory::addAlias(const QString &alias, Account *account)
{
    changeAlias(alias, account, true);
}

void AccountDirectory::removeAlias(const QString &alias, Account *account)
{
    changeAlias(alias, account, false);
}

namespace {

QStringList sortedAddresses(const AccountDirectory::Accounts &accounts)
{
    QStringList addresses = accounts.keys();
    // Gives the lists a fixed order that does not depend on how the map orders its keys.
    std::sort(addresses.begin(), addresses.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return addresses;
}

} // namespace

QStringList AccountDirectory::fromAddressesAndAliases()
{
    const auto accounts = imapAccounts();
    QStringList entries;
    if (!accounts)
        return entries;
    onQueued([&] {
        for (const QString &address : sortedAddresses(*accounts)) {
            entries.append(address);
            for (Contact *contact : accounts->value(address)->alias())
                entries.append(QStringLiteral("- %1").arg(contact->email().toLower()));
        }
    });
    return entries;
}

QStringList AccountDirectory::fromAliases()
{
    const auto accounts = imapAccounts();
    QStringList aliases;
    if (!accounts)
        return aliases;
    onQueued([&] {
        for (const QString &address : sortedAddresses(*accounts)) {
            for (Contact *contact : accounts->value(address)->alias())
                aliases.append(contact->email().toLower());
        }
    });
    return aliases;
}

// Titles need not be unique, so all accounts with an equal name are returned, compared without
// regard to case.
QList<Account *> AccountDirectory::accountsWithTitle(const QString &title)
{
    const auto accounts = imapAccounts();
    QList<Account *> found;
    if (!accounts)
        return found;
    const QString wanted = title.toLower();
    onQueued([&] {
        for (Account *account : *accounts) {
            if (account->accountName().toLower() == wanted)
                found.append(account);
        }
    });
    return found;
}

QString AccountDirectory::replyFromAddressForThread(const Thread *thread)
{
    if (!thread)
        return QString();
    const QStringList aliases = fromAliases();
    // The first recipient that is one of the user's aliases decides, so a reply leaves from the
    // address that was written to. It is returned with the list mark, in the form of the sender
    // list's entries.
    for (const Contact *contact : thread->recipientsList()) {
        const QString email = contact->email().toLower();
        if (aliases.contains(email))
            return QStringLiteral("- %1").arg(email);
    }
    // Otherwise the account holding the primary message is used. If the message, its folder or the
    // account is absent, the answer is an empty text.
    const Message *primary = thread->primaryMessage();
    const Folder *folder = primary ? primary->folder() : nullptr;
    const Account *account = folder ? folder->account() : nullptr;
    return account ? account->address().toLower() : QString();
}

} // namespace tarnwick
