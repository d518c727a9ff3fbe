/*
 * Gives each test a coordinator whose store, defaults, network switch and contacts folder belong
 * to the fixture. SetUp builds the store stack first and the coordinator on top of it; TearDown
 * takes them apart in the reverse order. Tests put cards into the book with writeCard, mostly
 * built by personCard and groupCard, and then question the coordinator. makeCoordinator may be
 * called again within a test to start with fresh caches over the same data.
 */
#pragma once

// A coordinator over a real store (in a private data folder) and an address book of vCard
// files in a temporary folder, without any mail server.

#include "platform/UserDefaults.h"
#include "platform/VCardAddressBook.h"
#include "store/DataStoreService.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"
#include "tests/sync/CoordinatorTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick::test {

class ContactsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ScopedDataHome redirects XDG_DATA_HOME only if its folder could be made; going on
        // without it would open the store in the surrounding data home.
        ASSERT_TRUE(m_home.isValid());
        // Lies beside the "share" data home and does not exist until the first writeCard makes it.
        bookFolder = QDir(m_home.path()).filePath(QStringLiteral("contacts"));
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        ASSERT_TRUE(main);
        makeCoordinator();
    }

    // A new coordinator over the same store and book, as after a restart.
    void makeCoordinator()
    {
        // Assigning over the pointer would build the new coordinator while the old one still lived
        // on the same main context and defaults.
        if (coordinator)
            dropCoordinator();
        coordinator = std::make_unique<TarnwickService>(FakeReachability::make(network));
        coordinator->setAccountService(std::make_shared<AccountService>(keychain, &defaults));
        coordinator->setManagedObjectContext(main);
        coordinator->dataStoreService()->setPrivateWriterContext(stack->privateWriterContext());
        coordinator->dataStoreService()->setUserDefaults(&defaults);
        coordinator->setContactsUserDefaults(&defaults);
        coordinator->setAddressBook(std::make_shared<platform::VCardAddressBook>(bookFolder));
    }

    void dropCoordinator()
    {
        // The block is empty because only the wait matters: work queued earlier on this context
        // gets its turn before the coordinator goes.
        if (const auto queued = coordinator->dataStoreService()->queuedManagedObjectContext())
            queued->performAndWait([] {});
        coordinator.reset();
    }

    void TearDown() override
    {
        // Null when an assertion in SetUp failed before makeCoordinator; GoogleTest calls TearDown
        // even then.
        if (coordinator) {
            // Suggestions still running finish on their own contexts first.
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(coordinator->dataStoreService()->saveMainAndWait(std::chrono::seconds(20)),
                      std::nullopt);
            dropCoordinator();
        }
        // Released here and not left to the destructor: m_home is the last member and so the first
        // destroyed, which would remove the folder under an open store.
        main.reset();
        stack.reset();
    }

    // One vCard file of the book.
    void writeCard(const QString &fileName, const QByteArray &card) const
    {
        QDir().mkpath(bookFolder);
        QFile file(QDir(bookFolder).filePath(fileName));
        // WriteOnly truncates, so a card written again under the same file name replaces the old
        // one. The file is closed on return, before the coordinator can be asked.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(card);
    }
    static QByteArray personCard(const QString &uid, const QString &first, const QString &last,
                                 const QStringList &emails, const QByteArray &photo = {})
    {
        // N takes the family name first: "Bo" and "Lind" give "N:Lind;Bo;;;". Values go in
        // unescaped, so they must not hold ';', ',' or line breaks.
        QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid.toUtf8() +
                          "\r\nN:" + last.toUtf8() + ";" + first.toUtf8() + ";;;\r\n";
        for (const QString &email : emails)
            card += "EMAIL:" + email.toUtf8() + "\r\n";
        if (!photo.isEmpty())
            card += "PHOTO:data:image/png;base64," + photo.toBase64() + "\r\n";
        return card + "END:VCARD\r\n";
    }
    static QByteArray groupCard(const QString &uid, const QString &name,
                                const QStringList &memberUids)
    {
        // Member references are written just as passed, so a test chooses between a bare UID and
        // the "urn:uuid:" form.
        QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nUID:" + uid.toUtf8() +
                          "\r\nFN:" + name.toUtf8() + "\r\n";
        for (const QString &member : memberUids)
            card += "MEMBER:" + member.toUtf8() + "\r\n";
        return card + "END:VCARD\r\n";
    }

    FakeReachability::Switch network;
    MemoryKeychain keychain;
    platform::UserDefaults defaults{QString()};
    QString bookFolder;
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    // Declared after the switch, keychain and defaults it is given, so that it is also destroyed
    // before them.
    std::unique_ptr<TarnwickService> coordinator;

private:
    ScopedDataHome m_home;
};

} // namespace tarnwick::test
