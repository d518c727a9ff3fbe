#include "compose/ComposeFields.h"
#include "compose/ComposePageText.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeShellHooks.h"
#include "compose/ComposeTokenField.h"
#include "compose/ComposeWindowController.h"
#include "compose/TarnwickDraftViewGenerator.h"
#include "facade/AccountFacade.h"
#include "store/Draft.h"
#include "tests/app/EngineSupport.h"
#include "tests/app/ShellFixture.h"
#include "tests/support/LayoutServerTest.h"

namespace tarnwick::test {
namespace {

inline const bool composeSchemesReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ComposeSchemes::registerSchemes();
    return true;
}();

// The shell with the compose folder's hooks over a real coordinator: the account that makes a
// sender appears only while the test runs.
class ComposeFactoryServerTest : public LayoutServerTest {
protected:
    void TearDown() override
    {
        if (HasFailure() && servers)
            ADD_FAILURE() << servers->serverLog().right(3000).toStdString();
        shell.reset();
        retireEngine(engine);
    }

    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<ShellFixture> shell;
};

TEST_P(ComposeFactoryServerTest, RealWindowsOpenOnlyWithASenderAndOncePerDraft)
{
    startServers();
    if (!servers)
        return;
    shell = std::make_unique<ShellFixture>();
    engine = makeEngine();
    shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
    shell->setup.extraCaFile = servers->caFile();
    shell->setup.compose = ComposeShellHooks::hooks(
        std::make_shared<ComposePageText>(*shell->defaults));
    shell->make();
    shell->launch();
    AppDelegate &hub = shell->delegate();

    TarnwickDraftViewGenerator drafts;
    drafts.setHub(&hub);
    auto *draft = static_cast<Draft *>(
        hub.managedObjectContext()->insertObject(Draft::entityName()));
    draft->setTo(QStringLiteral("bob@example.test"));
    draft->setSubject(QStringLiteral("Stored"));
    draft->setBody(QStringLiteral("<p>kept</p>"));

    // No account: no way into compose opens anything.
    hub.openCompose();
    hub.openArguments({QStringLiteral("mailto:bob@example.test?subject=Hi")});
    drafts.openComposeForDraft(*draft);
    EXPECT_TRUE(hub.composeControllers().isEmpty());

    const MailUser user = servers->addUser(QStringLiteral("factory"));
    AccountFacade::PasswordAccount account;
    account.address = user.address;
    account.name = QStringLiteral("Factory");
    account.accountName = QStringLiteral("Factory");
    account.host = servers->host();
    account.imapPort = servers->imapsPort();
    account.smtpPort = servers->submissionPort();
    account.username = user.userName;
    account.password = user.password;
    std::optional<Status> created;
    AccountFacade(*engine).createPasswordAccount(account, [&](Status s) { created = s; });
    ASSERT_TRUE(waitUntil([&] { return created.has_value(); }, std::chrono::seconds(60)));
    ASSERT_EQ(*created, std::nullopt) << (*created)->description.toStdString();

    drafts.openComposeForDraft(*draft);
    drafts.openComposeForDraft(*draft);
    ASSERT_EQ(hub.composeControllers().size(), 1);
    auto *window = dynamic_cast<ComposeWindowController *>(hub.composeControllers().first());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->draft(), draft);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->fields()->toField()->text().trimmed().remove(u','), "bob@example.test");

    hub.openArguments({QStringLiteral("mailto:ann@example.test?subject=Tom%20%26%20Jerry")});
    ASSERT_EQ(hub.composeControllers().size(), 2);
    auto *link = dynamic_cast<ComposeWindowController *>(hub.composeControllers().last());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->draft(), nullptr);
    EXPECT_EQ(link->fields()->toField()->text().trimmed().remove(u','), "ann@example.test");

    // A closed window leaves the list and goes; the draft opens in a new one afterwards.
    QPointer<ComposeWindowController> closed(window);
    window->window()->close();
    ASSERT_TRUE(waitUntil([&] { return hub.composeControllers().size() == 1 && !closed; },
                          std::chrono::seconds(20)));
    drafts.openComposeForDraft(*draft);
    EXPECT_EQ(hub.composeControllers().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ComposeFactoryServerTest, allLayouts(), layoutName);

} // namespace
} // namespace tarnwick::test
