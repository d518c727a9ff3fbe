#pragma once

// Compose windows over a real coordinator whose one account sends through the test Postfix
// and receives in the test Dovecot, in a throwaway data home with settings and an address book
// of the test's own.

#include "compose/ComposeSchemes.h"
#include "compose/ComposeWebViewTW2.h"
#include "compose/ComposeWindowController.h"
#include "facade/AccountFacade.h"
#include "platform/UserDefaults.h"
#include "platform/VCardAddressBook.h"
#include "platform/objectstore/FetchRequest.h"
#include "store/Draft.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/LayoutServerTest.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace tarnwick::test {

// The compose page's scheme must be known before the application object exists, and this runs
// while the test executable starts.
inline const bool composeEngineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ComposeSchemes::registerSchemes();
    return true;
}();

class ComposeWindowFixture : public LayoutServerTest {
protected:
    void SetUp() override
    {
        startServers();
        if (!servers)
            return;
        home.emplace();
        ASSERT_TRUE(home->isValid());
        user = servers->addUser(QStringLiteral("writer"));
        recipient = servers->addUser(QStringLiteral("reader"));
        createAccounts(*servers, {user});
        if (HasFatalFailure())
            return;
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        ASSERT_TRUE(main);
        engine = makeEngine();
        engine->setManagedObjectContext(main);
        engine->dataStoreService()->setPrivateWriterContext(stack->privateWriterContext());
        AccountFacade(*engine).trustExtraCaFile(servers->caFile());
        ASSERT_TRUE(settingsDir.isValid());
        defaults = std::make_unique<platform::UserDefaults>(settingsDir.filePath("settings.plist"));
        book = std::make_shared<platform::VCardAddressBook>(settingsDir.filePath("contacts"));
        engine->setAddressBook(book);
        engine->setContactsUserDefaults(defaults.get());
    }

    void TearDown() override
    {
        if (HasFailure() && servers)
            ADD_FAILURE() << servers->serverLog().right(3000).toStdString();
        windows.clear();
        retireEngine(engine);
        main.reset();
        stack.reset();
        home.reset();
    }

    // A window made the way the factory makes one: `presets` sets what it wants between the
    // coordinator and showing. With `withEditor` the window's editor page is set up too.
    ComposeWindowController *open(const std::function<void(ComposeWindowController &)> &presets,
                                  bool withEditor)
    {
        ComposeWindowController::Shell shell;
        shell.defaults = defaults.get();
        shell.filesFolder = settingsDir.filePath("files");
        auto controller = std::make_unique<ComposeWindowController>(shell);
        ComposeWindowController *window = controller.get();
        window->setEmailService(engine.get());
        if (presets)
            presets(*window);
        window->showWindow();
        windows.push_back(std::move(controller));
        if (withEditor)
            EXPECT_TRUE(
                waitUntil([&] { return window->isWebviewSetup(); }, std::chrono::seconds(30)))
                << "the editor page never became ready";
        return window;
    }
    ComposeWindowController *open(bool withEditor = false) { return open({}, withEditor); }

    // A stored draft opened as the factory opens one, with its own values; `more` adds to them.
    ComposeWindowController *
    openDraft(Draft *stored, bool withEditor,
              const std::function<void(ComposeWindowController &)> &more = {})
    {
        return open(
            [&](ComposeWindowController &w) {
                w.setDraft(stored);
                w.setPresetBody(stored->body());
                w.setPresetSubject(stored->subject());
                w.setPresetTo(stored->to());
                w.setPresetFrom(stored->from());
                if (more)
                    more(w);
            },
            withEditor);
    }

    // The value of a script in the editor page.
    QVariant pageValue(ComposeWindowController &window, const QString &script)
    {
        QVariant result;
        bool done = false;
        window.htmlComposer()->page()->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
        return result;
    }

    // What the editor holds, read the way the window reads it.
    EditorContent read(ComposeWindowController &window)
    {
        std::optional<EditorContent> content;
        QObject guard;
        window.htmlComposer()->read(&guard, [&](const EditorContent &c) { content = c; });
        EXPECT_TRUE(waitUntil([&] { return content.has_value(); }, std::chrono::seconds(20)));
        return content.value_or(EditorContent{});
    }

    QList<Draft *> drafts() const
    {
        const auto found = main->fetch(platform::FetchRequest(Draft::entityName()));
        QList<Draft *> out;
        if (found.ok())
            for (auto *record : found.value())
                if (auto *draft = dynamic_cast<Draft *>(record); draft && !draft->isDeleted())
                    out.append(draft);
        return out;
    }

    // The messages in the recipient's INBOX, as IMAP serves them.
    QList<QByteArray> delivered(const MailUser &to) const
    {
        QList<QByteArray> out;
        for (quint32 uid : servers->uids(to, QStringLiteral("INBOX")))
            out.append(servers->message(to, QStringLiteral("INBOX"), uid));
        return out;
    }

    std::optional<ScopedDataHome> home;
    MailUser user;
    MailUser recipient;
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<TarnwickService> engine;
    QTemporaryDir settingsDir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<platform::VCardAddressBook> book;
    std::vector<std::unique_ptr<ComposeWindowController>> windows;
};

} // namespace tarnwick::test
