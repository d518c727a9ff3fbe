/*
 * Builds the services a sheet test needs from the bottom up and takes them down from the top:
 * servers, data home, store stack, engine, then a window holding the preferences pane. A test
 * fills the fields through fillBasic or fillManual, clicks, and polls with waitUntil for a signal
 * or a visible message box. Results are read back from the account records on the engine's queued
 * context, so record pointers must not be used outside that queue.
 */
#pragma once

// The Accounts pane's sheets on the virtual display over a real store and coordinator, with
// the layout's private Dovecot and Postfix; the tests press the sheets' buttons and answer
// their alerts as a user would.

#include "mail/AccountService.h"
#include "platform/NetworkReachability.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "preferences/AccountSheets.h"
#include "preferences/AdvancedPreferencesViewController.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "tests/app/EngineSupport.h"
#include "tests/mail/AccountTestSupport.h"
#include "tests/support/LayoutServerTest.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace tarnwick::test {

// Reports the network as reachable at all times and drops the change callback, so the engine gets
// no transitions from it during a test.
class OnlineForSheets final : public platform::NetworkReachability {
public:
    bool isReachable() const override { return true; }
    void start(Changed) override {}
};

class AccountSheetsTest : public LayoutServerTest {
protected:
    void SetUp() override
    {
        startServers();
        // Without servers nothing below is built, which is why TearDown and anyAlert check engine,
        // window and servers for null.
        if (!servers)
            return;
        // Set up before the stack and reset after it, so that the data home spans the store's
        // whole life.
        m_home.emplace();
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        ASSERT_TRUE(main);
        engine = std::make_unique<TarnwickService>(std::make_unique<OnlineForSheets>());
        auto accounts = std::make_shared<AccountService>(keychain, &defaults);
        // The private servers' own CA file lets the sessions verify their certificates.
        accounts->setSessionExtraCaFile(servers->caFile());
        // Well below the 60 seconds the helpers wait for an answer, so one stalled session can end
        // before the test gives up.
        accounts->setSessionTimeout(std::chrono::seconds(10));
        engine->setAccountService(accounts);
        engine->setManagedObjectContext(main);
        store()->setPrivateWriterContext(stack->privateWriterContext());
        store()->setUserDefaults(&defaults);
        defaults.setValue(QStringLiteral("supportSiteBaseURL"),
                          QStringLiteral("https://support.example.test/"));
        user = servers->addUser(QStringLiteral("sheets"));
        ASSERT_FALSE(user.address.isEmpty());

        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        // The window is passed as the parent and so owns the pane; the raw pointer is of no use
        // once the window is reset.
        pane = new AdvancedPreferencesViewController(
            [this](const QUrl &url) {
                // Records the URL instead of opening it, and reports success to the pane.
                opened.append(url);
                return true;
            },
            window.get());
        pane->setEmailService(*engine);
        pane->setDefaults(&defaults);
        window->show();
    }

    void TearDown() override
    {
        // Taken first, while the servers are still there to ask; only the last 4000 characters are
        // added.
        if (HasFailure() && servers)
            ADD_FAILURE() << "server log (tail):\n"
                          << servers->serverLog().right(4000).toStdString();
        // The pane was given the engine by reference, so it goes with its window before the engine
        // does.
        window.reset();
        if (engine) {
            EXPECT_TRUE(waitUntil([&] { return !anyAlert(); }, std::chrono::seconds(5)));
            // Main's changes are saved while the engine and both contexts still exist; sessions
            // are cleared next, and the stack goes only after the engine and the fixture's own
            // hold on main.
            store()->saveMainAndWait(std::chrono::seconds(20));
            engine->accountService()->clearSessions();
            engine.reset();
        }
        main.reset();
        stack.reset();
        m_home.reset();
    }

    DataStoreService *store() const { return engine->dataStoreService(); }
    AccountSheets &sheets() const { return pane->sheets(); }

    // Searches the window's descendants at any depth. A box that was dismissed but not yet deleted
    // is still found there, hence the visibility test. Null means no alert is showing or there is
    // no window.
    QMessageBox *anyAlert() const
    {
        if (!window)
            return nullptr;
        for (QMessageBox *box : window->findChildren<QMessageBox *>())
            if (box->isVisible())
                return box;
        return nullptr;
    }
    // The alert on screen, once it is there.
    QMessageBox *waitForAlert(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        QMessageBox *box = nullptr;
        // The condition stores each poll's result in box, so a timeout leaves it null and the
        // caller has to check.
        waitUntil([&] { return (box = anyAlert()) != nullptr; }, timeout);
        return box;
    }
    static QStringList buttonTitles(QMessageBox *box)
    {
        QStringList titles;
        for (QAbstractButton *b : box->buttons())
            titles.append(b->text());
        return titles;
    }
    // The title must equal the button's text exactly, including any & that marks a shortcut. A
    // missing title fails the test and lists the buttons there were.
    static void press(QMessageBox *box, const QString &title)
    {
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == title) {
                b->click();
                // Returns at once, since the click's handlers have already run and may have closed
                // the box.
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString() << " among "
                      << buttonTitles(box).join(u'|').toStdString();
    }

    // The basic sheet filled in for the test's user.
    void fillBasic(const QString &password)
    {
        // Opened before the fields are set, so whatever opening puts into them is overwritten.
        pane->openAcountSheet();
        sheets().fieldAddress->setText(user.address);
        sheets().fieldPassword->setText(password);
        sheets().fieldName->setText(QStringLiteral("Sheet User"));
        sheets().fieldAccountTitle->setText(QStringLiteral("Sheets"));
    }
    // The manual sheet as its Advanced button opens it, then the private servers' settings.
    void fillManual(const QString &password)
    {
        fillBasic(password);
        // The button is passed as the sender, as if it had been clicked. The server fields are set
        // afterwards and replace what this step filled in.
        pane->skipToAdvanced(sheets().buttonAdvanced2);
        AccountSheets &s = sheets();
        s.imapHost->setText(servers->host());
        s.imapPort->setText(QString::number(servers->imapsPort()));
        // On a combo box that is not editable, setCurrentText selects the item with exactly this
        // text and does nothing if there is none, so a renamed item would silently keep the old
        // choice.
        s.imapConnectionType->setCurrentText(QStringLiteral("TLS / SSL"));
        s.imapAuthType->setCurrentText(QStringLiteral("Auto detect"));
        s.smtpHost->setText(servers->host());
        s.smtpPort->setText(QString::number(servers->submissionPort()));
        // The type has to suit the port: IMAP above speaks TLS from the first byte on its imaps
        // port, while submission starts in plain text and upgrades.
        s.smtpConnectionType->setCurrentText(QStringLiteral("Start TLS"));
        s.smtpAuthType->setCurrentText(QStringLiteral("Auto detect"));
    }

    // The test's user added through the manual sheet; its record, or null with the reason
    // added to the test's failures.
    platform::ObjectID addAccountFromManualSheet()
    {
        // The spy is attached before the click, so a signal sent during the click is counted as
        // well.
        QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
        fillManual(user.password);
        sheets().buttonNext3->click();
        // Either outcome ends the wait, so a refused account is reported with the alert's text
        // instead of running into the timeout.
        if (!waitUntil([&] { return added.count() == 1 || anyAlert(); },
                       std::chrono::seconds(60))) {
            ADD_FAILURE() << "the manual sheet did not answer";
            return {};
        }
        if (QMessageBox *box = anyAlert()) {
            ADD_FAILURE() << box->text().toStdString() << " "
                          << box->informativeText().toStdString();
            return {};
        }
        return pane->newAccount();
    }

    // An account made as the sheets make one, on the fixture's coordinator; its record, or
    // null with the reason added to the test's failures.
    platform::ObjectID addAccount(const MailUser &who, const QString &title, const QString &name)
    {
        AccountFacade accounts(*engine);
        const ::testing::AssertionResult made =
            createdAccount(accounts, passwordAccount(*servers, who, name, title));
        if (!made) {
            ADD_FAILURE() << "the account was not made: " << made.message();
            return {};
        }
        return accounts.accountForAddress(who.address);
    }

    // What `read` takes from each account record, on the engine's queued context.
    template<class F>
    auto readAccounts(F read)
    {
        // The element type is whatever read returns. It should be a plain value, because the list
        // is used after the queue has been left.
        QList<decltype(read(std::declval<Account &>()))> list;
        const QList<Account *> records = accountRecords();
        store()->queuedManagedObjectContext()->performAndWait([&] {
            for (Account *a : records)
                list.append(read(*a));
        });
        return list;
    }

    // The only account is the Google copy another machine shared: its address, sender name
    // and title as shared, signed in with OAuth.
    void expectOnlyTheSyncedGoogleAccount()
    {
        // The number is turned into text so that one list comparison covers all four fields.
        const QList<QStringList> records = readAccounts([](Account &a) {
            return QStringList{a.address(), a.name(), a.accountName(),
                               QString::number(a.authType())};
        });
        // Stops here on any other count, as first() must not be called on an empty list.
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records.first(),
                  (QStringList{"synced@example.test", "Synced Sender", "From Elsewhere", "256"}));
    }

    // Returns pointers that belong to the queued context; use them only on its queue, as
    // readAccounts does. A failed fetch gives an empty list, which looks the same as having no
    // accounts.
    QList<Account *> accountRecords()
    {
        QList<Account *> found;
        store()->queuedManagedObjectContext()->performAndWait([&] {
            auto fetched =
                store()->queuedManagedObjectContext()->fetch(platform::FetchRequest("Account"));
            if (fetched.ok())
                for (platform::ManagedObject *o : fetched.value())
                    found.append(static_cast<Account *>(o));
        });
        return found;
    }

    // The keychain and defaults are declared before the engine, so they are destroyed after it
    // even without TearDown's resets.
    MemoryKeychain keychain;
    platform::UserDefaults defaults{QString()};
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<QWidget> window;
    AdvancedPreferencesViewController *pane = nullptr;
    QList<QUrl> opened;
    MailUser user;

private:
    // Declared last, so it would be destroyed first; TearDown's explicit resets are what keep it
    // in place until the stack is gone.
    std::optional<ScopedDataHome> m_home;
};

} // namespace tarnwick::test
