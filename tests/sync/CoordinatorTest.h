#pragma once

// A coordinator over a real store and N accounts of the layout's private Dovecot, with a
// delegate that records every report and a network state the test switches by hand.
//
// Use:
//   class MySyncTest : public tarnwick::test::CoordinatorTest {};
//   TEST_P(MySyncTest, Something)
//   {
//       startCoordinator(2);            // two fresh users, accounts "Account 1", "Account 2"
//       if (!coordinator)               // servers skipped or failed (the test is marked)
//           return;
//       servers->deliver(accounts[0].user, message("Hello"));
//       coordinator->syncAllAccounts();
//       ASSERT_TRUE(waitUntil([&] { return storedCount(0, "INBOX") == 1; }));
//       ASSERT_TRUE(waitForQuiet());    // every counter back at 0, queues drained
//   }
//   INSTANTIATE_TEST_SUITE_P(Layouts, MySyncTest, tarnwick::test::allLayouts(),
//                            tarnwick::test::layoutName);
//
// Account records live in the queued context; read them with onQueued(). Folder names for
// the server helpers are serverFolder(...) ({"Tarnwick", "SetAside"} and so on). The
// coordinator is destroyed in TearDown, after its queued work has drained.

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "platform/Dispatch.h"
#include "platform/Keychain.h"
#include "platform/NetworkReachability.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "sync/TarnwickServiceDelegate.h"
#include "tests/mail/AccountTestSupport.h"
#include "tests/support/LayoutServerTest.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::test {

// A network state switched by the test; each change notifies like the system's would.
class FakeReachability final : public platform::NetworkReachability {
public:
    explicit FakeReachability(std::shared_ptr<std::atomic<bool>> reachable)
        : m_reachable(std::move(reachable))
    {
    }
    bool isReachable() const override { return m_reachable->load(); }
    void start(Changed changed) override { *m_changed = std::move(changed); }

    // Held by the test: sets the state and sends the notice, on the main thread.
    struct Switch {
        std::shared_ptr<std::atomic<bool>> reachable = std::make_shared<std::atomic<bool>>(true);
        std::shared_ptr<Changed> changed = std::make_shared<Changed>();
        void set(bool online) const
        {
            reachable->store(online);
            if (*changed)
                (*changed)();
        }
    };
    static std::unique_ptr<FakeReachability> make(const Switch &toggle)
    {
        auto fake = std::make_unique<FakeReachability>(toggle.reachable);
        fake->m_changed = toggle.changed;
        return fake;
    }

private:
    std::shared_ptr<std::atomic<bool>> m_reachable;
    std::shared_ptr<Changed> m_changed = std::make_shared<Changed>();
};

// Records every report with the thread it came on. Thread-safe.
class RecordingDelegate final : public TarnwickServiceDelegate {
public:
    enum class Kind { WillGet, DidGet, CancelNew, CancelAll, NewMessages, Error, Completed };
    struct Event {
        Kind kind = Kind::Error;
        int category = 0;
        QString folder;
        QString account;
        bool onMainThread = false;
        int messageCount = 0;
        Status error;
        QString title;
        std::optional<QString> detail;
        qint64 atMs = 0;
    };

    bool cancelImplemented = true;
    // Called with each event as it is recorded, on the reporting thread. Set before use.
    std::function<void(const Event &)> onEvent;

    void newIncompleteMessagesReceived(const QList<Message *> &messages) override
    {
        Event e = make(Kind::NewMessages);
        e.messageCount = int(messages.size());
        add(e);
    }
    void tarnwickServiceError(const Status &error, const QString &title,
                              const std::optional<QString> &detail) override
    {
        Event e = make(Kind::Error);
        e.error = error;
        e.title = title;
        e.detail = detail;
        add(e);
    }
    void willGetNewMessagesInCategory(int category, const QString &folder,
                                      const QString &account) override
    {
        add(make(Kind::WillGet, category, folder, account));
    }
    void didGetNewMessagesInCategory(int category, const QString &folder,
                                     const QString &account) override
    {
        add(make(Kind::DidGet, category, folder, account));
    }
    bool implementsDidCancelNewMessages() const override { return cancelImplemented; }
    void didCancelNewMessagesInCategory(int category, const QString &folder,
                                        const QString &account) override
    {
        add(make(Kind::CancelNew, category, folder, account));
    }
    void didCancelOperations() override { add(make(Kind::CancelAll)); }
    void messagesCompleted(int count) override
    {
        Event e = make(Kind::Completed);
        e.messageCount = count;
        add(e);
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<Event> eventsOf(Kind kind) const
    {
        std::vector<Event> out;
        for (const Event &e : events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    int count(Kind kind) const { return int(eventsOf(kind).size()); }
    // Reports of the kind for the refresh key of (category, folder, account).
    int count(Kind kind, int category, const QString &folder, const QString &account) const
    {
        const QString key = EmailUtilities::keyForCategory(category, folder, account);
        int n = 0;
        for (const Event &e : eventsOf(kind))
            if (EmailUtilities::keyForCategory(e.category, e.folder, e.account) == key)
                ++n;
        return n;
    }
    int newMessageTotal() const { return total(Kind::NewMessages); }
    int total(Kind kind) const
    {
        int n = 0;
        for (const Event &e : eventsOf(kind))
            n += e.messageCount;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    static Event make(Kind kind, int category = 0, const QString &folder = QString(),
                      const QString &account = QString())
    {
        Event e;
        e.kind = kind;
        e.category = category;
        e.folder = folder;
        e.account = account;
        return e;
    }
    void add(Event e)
    {
        e.onMainThread = platform::DispatchQueue::main().isCurrent();
        e.atMs = QDateTime::currentMSecsSinceEpoch();
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(e);
        }
        if (onEvent)
            onEvent(e);
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

struct CoordinatorAccount {
    MailUser user;
    Account *record = nullptr; // of the queued context
    QString address;
};

class CoordinatorTest : public LayoutServerTest {
protected:
    // Starts the layout's Dovecot (no Postfix), the store, the coordinator and `count`
    // accounts; Set Aside, Past Due and the Tarnwick root exist on the server when
    // `tarnwickFolders` is set. Leaves `coordinator` null when the servers are skipped.
    void startCoordinator(int count, bool tarnwickFolders = true)
    {
        startServers(false);
        if (!servers)
            return;
        m_home.emplace();
        ASSERT_TRUE(m_home->isValid());
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        ASSERT_TRUE(main);

        coordinator = std::make_unique<TarnwickService>(FakeReachability::make(network));
        auto accountService = std::make_shared<AccountService>(keychain, &defaults);
        accountService->setSessionExtraCaFile(servers->caFile());
        accountService->setSessionTimeout(std::chrono::seconds(20));
        coordinator->setAccountService(accountService);
        coordinator->setManagedObjectContext(main);
        store()->setPrivateWriterContext(stack->privateWriterContext());
        store()->setUserDefaults(&defaults);
        coordinator->setDelegate(delegate);

        for (int i = 0; i < count; ++i)
            addAccount(QStringLiteral("coord%1").arg(i + 1), tarnwickFolders);
    }

    // One more account of a fresh user; answers its index.
    int addAccount(const QString &localPart, bool tarnwickFolders = true)
    {
        CoordinatorAccount added;
        added.user = servers->addUser(localPart);
        EXPECT_FALSE(added.user.address.isEmpty());
        added.address = added.user.address;
        if (tarnwickFolders) {
            for (const QStringList &path :
                 {QStringList{"Tarnwick"}, QStringList{"Tarnwick", "SetAside"},
                  QStringList{"Tarnwick", "ReviewOn"},
                  QStringList{"Tarnwick", "ReviewOn", "PastDue"}})
                EXPECT_TRUE(servers->createFolder(added.user, servers->folderName(path)));
        }
        const QString prefix = servers->prefix();
        const QString separator = QString(servers->separator());
        const int index = int(accounts.size());
        queued()->performAndWait([&] {
            auto *record = insertRecord<Account>(*queued());
            record->setAddress(added.address);
            record->setName(QStringLiteral("Tester %1").arg(index + 1));
            record->setAccountName(QStringLiteral("Account %1").arg(index + 1));
            record->setServer(servers->host());
            record->setPort(servers->imapsPort());
            record->setUsername(added.user.userName);
            record->setConnectionType(4);
            record->setAuthType(2);
            record->setNamespacePrefix(prefix);
            record->setNamespaceDelimiter(separator);
            record->setInboxFolderPath(QStringLiteral("INBOX"));
            record->setSentFolderPath(
                EmailUtilities::folderPathWithRoot("Sent", prefix, separator));
            record->setDeletedFolderPath(
                EmailUtilities::folderPathWithRoot("Trash", prefix, separator));
            record->setCompleteFolderPath(
                EmailUtilities::folderPathWithRoot("Archive", prefix, separator));
            record->setReviewFolderPath(
                EmailUtilities::folderPathWithRoot("Tarnwick/SetAside", prefix, separator));
            record->setPastDueFolderPath(
                EmailUtilities::folderPathWithRoot("Tarnwick/ReviewOn/PastDue", prefix, separator));
            added.record = record;
        });
        store()->saveChangesToMoc(queued());
        EXPECT_EQ(accountService().setPassword(added.user.password, added.address), std::nullopt);
        accountService().directory().clear();
        accounts.push_back(added);
        return index;
    }

    void TearDown() override
    {
        if (HasFailure() && servers) {
            ADD_FAILURE() << "server log (tail):\n"
                          << servers->serverLog().right(4000).toStdString();
            std::string lines;
            const qint64 start = delegate->events().empty() ? 0 : delegate->events()[0].atMs;
            for (const auto &e : delegate->events())
                lines +=
                    std::to_string(e.atMs - start) + "ms kind " + std::to_string(int(e.kind)) +
                    " " +
                    EmailUtilities::keyForCategory(e.category, e.folder, e.account).toStdString() +
                    " n=" + std::to_string(e.messageCount) + " " + e.title.toStdString() +
                    (e.error ? " " + e.error->description.toStdString() : std::string()) + "\n";
            ADD_FAILURE() << "delegate reports:\n" << lines;
        }
        if (coordinator) {
            waitForQuiet(std::chrono::seconds(20));
            coordinator->setDelegate({});
            EXPECT_EQ(store()->saveMainAndWait(std::chrono::seconds(20)), std::nullopt);
            coordinator->accountService()->clearSessions();
            coordinator.reset();
        }
        main.reset();
        stack.reset();
        m_home.reset();
    }

    DataStoreService *store() const { return coordinator->dataStoreService(); }
    AccountService &accountService() const { return *coordinator->accountService(); }
    DataStoreService::Context queued() const { return store()->queuedManagedObjectContext(); }

    template<class F>
    auto onQueued(F &&work)
    {
        using R = decltype(work());
        if constexpr (std::is_void_v<R>) {
            queued()->performAndWait(std::forward<F>(work));
        } else {
            R result{};
            queued()->performAndWait([&] { result = work(); });
            return result;
        }
    }

    // The server-side name of a folder below the personal namespace.
    QString serverFolder(const QStringList &path) const { return servers->folderName(path); }
    // The account's local path of a generic one ("Tarnwick/SetAside" -> "INBOX.Tarnwick...").
    QString localPath(const QString &generic) const
    {
        return EmailUtilities::folderPathWithRoot(generic, servers->prefix(),
                                                  QString(servers->separator()));
    }

    // Messages stored in the folder (local path) of the account, in the queued context.
    int storedCount(int account, const QString &folderPath)
    {
        return onQueued([&] {
            Folder *folder = DataStoreService::folderForPath(folderPath, accounts[account].record,
                                                             false, queued());
            return folder ? int(folder->messages().size()) : 0;
        });
    }
    int storedBodies(int account, const QString &folderPath)
    {
        return onQueued([&] {
            Folder *folder = DataStoreService::folderForPath(folderPath, accounts[account].record,
                                                             false, queued());
            int n = 0;
            if (folder)
                for (Message *m : folder->messages())
                    n += m->hasBody() ? 1 : 0;
            return n;
        });
    }

    // Every counter at 0, no old-message pass running and the queues drained (the serial
    // queue and the queued context).
    // Counters are looked up by key: the category keys and each account's plain-folder keys
    // of the folders the tests use, each with its types.
    bool countersAtZero() const
    {
        QStringList keys;
        for (int category : {1, 2, 3, 4, 5, 6, 11, 17})
            keys.append(EmailUtilities::keyForCategory(category, QString(), QString()));
        for (const CoordinatorAccount &account : accounts)
            for (const QString &generic :
                 {QStringLiteral("INBOX"), QStringLiteral("Sent"), QStringLiteral("Archive"),
                  QStringLiteral("Tarnwick/SetAside"), QStringLiteral("Tarnwick/ReviewOn/PastDue")})
                keys.append(EmailUtilities::keyForCategory(0, generic, account.address));
        for (const QString &key : std::as_const(keys))
            for (const QString &type :
                 {QString(), QStringLiteral("syncWrapper"), QStringLiteral("moving")})
                if (coordinator->refreshingCountForKey(
                        type.isEmpty() ? key : (key + u'-' + type).toUpper()) != 0)
                    return false;
        return true;
    }
    // Whether an old-message pass still owns an account's session.
    bool passesRunning()
    {
        return onQueued([&] {
            for (const CoordinatorAccount &account : accounts) {
                if (!account.record || account.record->isDeleted() ||
                    (!account.record->isInserted() &&
                     !queued()->existingObject(account.record->objectID())))
                    continue;
                const auto session = accountService().sessionForAccount(*account.record);
                if (session && coordinator->imapService()->syncingFolderForSession(session))
                    return true;
            }
            return false;
        });
    }
    bool waitForQuiet(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return waitUntil(
            [&] {
                if (!countersAtZero() || passesRunning())
                    return false;
                coordinator->serialQueue().sync([] {});
                queued()->performAndWait([] {});
                QCoreApplication::sendPostedEvents();
                return countersAtZero();
            },
            timeout);
    }

    static QByteArray message(const QString &subject, const QString &messageId = QString(),
                              const QString &inReplyTo = QString())
    {
        const QString id = messageId.isEmpty()
                               ? QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                     QStringLiteral("@example.test")
                               : messageId;
        QByteArray text = "From: Sender <sender@example.test>\r\n"
                          "To: someone@example.test\r\n"
                          "Subject: " +
                          subject.toUtf8() + "\r\nMessage-ID: <" + id.toUtf8() + ">\r\n";
        if (!inReplyTo.isEmpty())
            text += "In-Reply-To: <" + inReplyTo.toUtf8() + ">\r\nReferences: <" +
                    inReplyTo.toUtf8() + ">\r\n";
        text += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8() +
                "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                "Body of " +
                subject.toUtf8() + "\r\n";
        return text;
    }

    FakeReachability::Switch network;
    MemoryKeychain keychain; // no test needs the Secret Service
    platform::UserDefaults defaults{QString()};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<TarnwickService> coordinator;
    std::vector<CoordinatorAccount> accounts;

private:
    // Only tests that reach the servers get a data home of their own.
    std::optional<ScopedDataHome> m_home;
};

} // namespace tarnwick::test
