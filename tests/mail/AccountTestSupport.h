/*
 * Builds the layers under an AccountService for one test and takes them down again in dependency
 * order. The constructor points XDG_DATA_HOME at a temporary folder before it creates the store
 * stack, then sets up the data store service and the account service on top. Tests reach account
 * records through onQueued and poll for work that ends later. The keychain is passed in by
 * reference and must outlive the AccountStore.
 */
#pragma once

// A store and an account service for the account tests: the store file in a private data
// folder, settings in memory, and a keychain in memory (or the real one) that can be told
// to fail.

#include "mail/AccountService.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/StoreStack.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace tarnwick::test {

// Items are keyed by service and account with a line feed between them, so "a" with "bc" and "ab"
// with "c" do not fall together. Each method takes the lock because calls can come from the main
// thread and from a context's queue.
class MemoryKeychain final : public platform::Keychain {
public:
    Result<QString> readPassword(const QString &service, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_items.constFind(service + QLatin1Char('\n') + account);
        if (found == m_items.cend())
            return Error{QString(errorDomain), ItemNotFound, QStringLiteral("no item")};
        return *found;
    }
    Result<bool> contains(const QString &service, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        return m_items.contains(service + QLatin1Char('\n') + account);
    }
    Status setPassword(const QString &service, const QString &account,
                       const QString &password) override
    {
        std::lock_guard lock(m_mutex);
        // Checked before the insert, so a refused write leaves the earlier password in place.
        // Reading and deleting go on working while writes fail.
        if (failWrites)
            return Error{QString(errorDomain), NoBackend, QStringLiteral("No Secret Service")};
        m_items.insert(service + QLatin1Char('\n') + account, password);
        return std::nullopt;
    }
    Status deletePassword(const QString &service, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        // Deleting an item that does not exist also counts as success.
        m_items.remove(service + QLatin1Char('\n') + account);
        return std::nullopt;
    }
    int itemCount() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_items.size());
    }

    bool failWrites = false;

private:
    // Mutable so that the const itemCount can lock it.
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_items;
};

// The store stack and service in a private data folder, and an account service over them.
class AccountStore {
public:
    explicit AccountStore(platform::Keychain &keychain)
    {
        EXPECT_TRUE(m_home.isValid());
        // Remembered apart from the value, because qgetenv returns an empty array both for an
        // unset variable and for an empty one. The destructor needs to tell them apart.
        m_hadHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        m_previousHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QDir(m_home.path()).filePath(QStringLiteral("share")).toUtf8());
        m_stack = std::make_unique<StoreStack>();
        main = m_stack->managedObjectContext();
        store = std::make_unique<DataStoreService>();
        store->setManagedObjectContext(main);
        store->setPrivateWriterContext(m_stack->privateWriterContext());
        service = std::make_unique<AccountService>(keychain, &defaults);
        service->setDataStoreService(store.get());
    }
    ~AccountStore()
    {
        // The store's background work must end before the store and its folder go.
        EXPECT_TRUE(
            waitUntil([&] { return !service->hasPendingStoreWrites(); }, std::chrono::seconds(20)));
        // Pending writes have ended by now. The queued context is saved first, then the main
        // context must settle before it is saved in turn.
        service->saveQueuedContext();
        EXPECT_TRUE(waitUntil([&] { return !main->hasChanges(); }, std::chrono::seconds(20)));
        // The service goes first because it holds a plain pointer to the store.
        service.reset();
        EXPECT_EQ(store->saveMainAndWait(std::chrono::seconds(20)), std::nullopt);
        store.reset();
        main.reset();
        m_stack.reset();
        if (m_hadHome)
            qputenv("XDG_DATA_HOME", m_previousHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    DataStoreService::Context queued() const { return store->queuedManagedObjectContext(); }

    // Runs on the queued context's queue, which owns the account records.
    template<class F>
    auto onQueued(F &&work)
    {
        using R = decltype(work());
        // A void result cannot be held in a variable, so such work is passed on directly.
        if constexpr (std::is_void_v<R>) {
            queued()->performAndWait(std::forward<F>(work));
        } else {
            // The result type must be default constructible and assignable. Waiting for the work
            // to end keeps the references to these locals valid.
            R result{};
            queued()->performAndWait([&] { result = work(); });
            return result;
        }
    }

    // Every byte of the store's files (the database and its journal).
    QByteArray storeFileBytes() const
    {
        QByteArray bytes;
        QDirIterator it(m_home.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // A file that cannot be opened is skipped without a sign.
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }

    int accountRecordCount()
    {
        // A failed fetch gives -1, so it cannot pass for an empty store.
        return onQueued([&] {
            auto fetched = queued()->fetch(platform::FetchRequest(Account::entityName()));
            return fetched.ok() ? int(fetched.value().size()) : -1;
        });
    }

    platform::UserDefaults defaults{QString()};
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<DataStoreService> store;
    std::unique_ptr<AccountService> service;

private:
    // Left to themselves, the members declared here would be destroyed before the public ones that
    // depend on them. The destructor's explicit resets prevent that, so new members need a place
    // in that sequence.
    QTemporaryDir m_home;
    QByteArray m_previousHome;
    bool m_hadHome = false;
    std::unique_ptr<StoreStack> m_stack;
};

} // namespace tarnwick::test
