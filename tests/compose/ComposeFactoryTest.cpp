/*
 * Checks how requests to write mail turn into compose windows and which presets each window
 * receives. The tests call the hub's opening methods, the menu action or a mailto link, then read
 * the presets from windows that RecordedComposeWindows collects. A table feeds links straight to
 * MailtoLink::parse, and a separate fixture counts how often the compose page is built and dropped
 * as font defaults change. Both fixtures fill in shell.setup first and call shell.make()
 * afterwards.
 */
#include "app/MailtoLink.h"
#include "app/MainWindow.h"
#include "compose/TarnwickComposeFactory.h"
#include "store/Draft.h"
#include "tests/app/ShellFixture.h"
#include "tests/compose/RecordedComposeWindow.h"
#include "tests/store/RecordStoreFixture.h"

#include <QAction>
#include <QMutex>
#include <QThreadPool>

namespace tarnwick::test {
namespace {

// Joins the record store, the shell and the recorder, so a test can open real Draft records and
// look at the windows that result.
class ComposeFactoryTest : public RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        // The recorder goes into the setup before make(), so that the shell is made from a setup
        // that already carries it.
        recorded.install(shell.setup);
        shell.make();
    }

    Draft *makeDraft(const QString &subject)
    {
        // The cast is unchecked: it holds because the entity name passed in is Draft's own, and
        // the two must change together.
        auto *draft = static_cast<Draft *>(context->insertObject(Draft::entityName()));
        draft->setSubject(subject);
        save();
        return draft;
    }

    AppDelegate &hub() { return shell.delegate(); }

    // Members are destroyed in reverse order, so the recorder and its windows go before the shell
    // does.
    ShellFixture shell;
    RecordedComposeWindows recorded;
    // These references are short names for the recorder's own members, so setting hasSender in a
    // test changes the recorder itself. They are initialised from recorded, which is therefore
    // declared above them.
    bool &hasSender = recorded.hasSender;
    std::vector<std::unique_ptr<RecordedComposeWindow>> &windows = recorded.windows;
};

TEST_F(ComposeFactoryTest, NothingOpensWithoutASenderAddress)
{
    // With no sender, four ways in are tried: an empty window, preset fields, a stored draft and a
    // mailto link. Each must leave both the window list and the hub's controller list empty.
    hasSender = false;
    Draft *draft = makeDraft(QStringLiteral("kept"));
    hub().openCompose();
    hub().openComposeTo(QStringLiteral("bob@example.test"), QString(), QString(),
                        QStringLiteral("Re: plans"), QStringLiteral("<p>hi</p>"), {}, nullptr, 1);
    hub().openComposeTo(QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                        {}, draft, nullptr, 0);
    hub().openArguments({QStringLiteral("mailto:bob@example.test?subject=Hi")});
    EXPECT_TRUE(windows.empty());
    EXPECT_TRUE(hub().composeControllers().isEmpty());

    // Only the flag changes here, so the window that now opens shows that the missing sender was
    // what held the others back. A count of one also shows that the refused requests were not kept
    // for later.
    hasSender = true;
    hub().openCompose();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(hub().composeControllers(), QList<ComposeWindow *>{windows.front().get()});
    // The File menu's New Message is the same empty window.
    shell.window().newMessageAction()->trigger();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_TRUE(windows.back()->presets.to.isEmpty());
    EXPECT_EQ(windows.back()->presets.replyType, 0);
}

TEST_F(ComposeFactoryTest, ADraftOpensInOneWindowOnly)
{
    Draft *first = makeDraft(QStringLiteral("first"));
    Draft *second = makeDraft(QStringLiteral("second"));
    // Each call passes the same arguments apart from the draft and its subject, so a difference in
    // the outcome comes down to the draft.
    const auto open = [&](Draft *draft) {
        hub().openComposeTo(QStringLiteral("to"), QString(), QString(), QStringLiteral("from"),
                            draft->subject(), QStringLiteral("<p>body</p>"), QStringLiteral("sig"),
                            {}, draft, nullptr, 0);
    };
    open(first);
    // Hiding the window first gives the second opening something visible to do. Without it, the
    // check for visibility would pass even if the request were ignored.
    windows.front()->widget.hide();
    open(first);
    ASSERT_EQ(windows.size(), 1u);
    // The second opening brought the hidden window back instead of making another.
    EXPECT_TRUE(windows.front()->widget.isVisible());
    open(second);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows.at(1)->presets.draft, second);

    // Windows without a draft never stand for one another.
    hub().openCompose();
    hub().openCompose();
    EXPECT_EQ(windows.size(), 4u);
    EXPECT_EQ(hub().composeControllers().size(), 4);

    // Once its window closed, the draft opens a new one.
    hub().composeControllerClosed(windows.front().get());
    open(first);
    // The recorder keeps the closed window, so it counts 4 + 1 = 5, while the hub dropped one
    // controller and gained one: 4 - 1 + 1 = 4.
    ASSERT_EQ(windows.size(), 5u);
    EXPECT_EQ(windows.back()->presets.draft, first);
    EXPECT_EQ(hub().composeControllers().size(), 4);
    EXPECT_EQ(hub().composeControllers().last(), windows.back().get());
}

TEST_F(ComposeFactoryTest, EachFormHandsOverItsPresets)
{
    // The order of the four openings matters, as the checks below find each window by its index, 0
    // to 3.
    Draft *draft = makeDraft(QStringLiteral("stored"));
    hub().openCompose();
    hub().openComposeTo(QStringLiteral("ann@example.test"), QStringLiteral("cc@example.test"),
                        QStringLiteral("bcc@example.test"), QStringLiteral("Fwd: plans"),
                        QStringLiteral("<p>quoted</p>"), {QStringLiteral("/tmp/a b.txt")}, nullptr,
                        4);
    hub().openComposeTo(QStringLiteral("t"), QStringLiteral("c"), QStringLiteral("b"),
                        QStringLiteral("me@example.test"), QStringLiteral("s"),
                        QStringLiteral("<p>x</p>"), QStringLiteral("-- me"), {QStringLiteral("/f")},
                        draft, nullptr, 0);
    hub().openArguments({QStringLiteral("mailto:bob@example.test?subject=Tom%20%26%20Jerry&body="
                                        "%3Cb%3Ehi%3C%2Fb%3E")});
    ASSERT_EQ(windows.size(), 4u);

    const AppDelegate::ComposePresets &empty = windows.at(0)->presets;
    EXPECT_TRUE(empty.to.isEmpty() && empty.subject.isEmpty() && empty.body.isEmpty());
    EXPECT_EQ(empty.draft, nullptr);
    EXPECT_EQ(empty.replyType, 0);

    const AppDelegate::ComposePresets &forward = windows.at(1)->presets;
    EXPECT_EQ(forward.to, "ann@example.test");
    EXPECT_EQ(forward.cc, "cc@example.test");
    EXPECT_EQ(forward.bcc, "bcc@example.test");
    EXPECT_EQ(forward.subject, "Fwd: plans");
    EXPECT_EQ(forward.body, "<p>quoted</p>");
    EXPECT_FALSE(forward.bodyIsText);
    // The path contains a space and must arrive as one attachment, not two.
    EXPECT_EQ(forward.attachments, QStringList{"/tmp/a b.txt"});
    EXPECT_TRUE(forward.from.isEmpty());
    EXPECT_TRUE(forward.signature.isEmpty());
    EXPECT_EQ(forward.draft, nullptr);
    EXPECT_EQ(forward.replyType, 4);
    // Only the mailto window expects reloadPresets and bodyIsText to be true; this form carries
    // HTML and expects both to be false.
    EXPECT_FALSE(forward.reloadPresets);

    const AppDelegate::ComposePresets &reopened = windows.at(2)->presets;
    EXPECT_EQ(reopened.from, "me@example.test");
    EXPECT_EQ(reopened.signature, "-- me");
    EXPECT_EQ(reopened.draft, draft);

    // A link's body is text: the markup in it stays characters.
    const AppDelegate::ComposePresets &link = windows.at(3)->presets;
    EXPECT_EQ(link.to, "bob@example.test");
    EXPECT_EQ(link.subject, "Tom & Jerry");
    EXPECT_EQ(link.body, "<b>hi</b>");
    EXPECT_TRUE(link.bodyIsText);
    EXPECT_TRUE(link.reloadPresets);
}

// A link the reader hands over reaches the window through the shell's own splitting: the
// escaped "&" stays in the body, and nothing opens before the factory knows its shell.
TEST_F(ComposeFactoryTest, TheReadersMailLinkOpensThroughTheShell)
{
    TarnwickComposeFactory factory;
    const QString link = QStringLiteral("mailto:a@x.test?subject=Hi%20there&body=a%26b");
    factory.openMailtoLink(link);
    EXPECT_TRUE(windows.empty());
    // The same link is sent again once the hub is known. Exactly one window must result, so the
    // first call may not be stored and replayed.
    factory.setHub(&hub());
    factory.openMailtoLink(link);
    ASSERT_EQ(windows.size(), 1u);
    const AppDelegate::ComposePresets &presets = windows.front()->presets;
    EXPECT_EQ(presets.to, "a@x.test");
    EXPECT_EQ(presets.subject, "Hi there");
    EXPECT_EQ(presets.body, "a&b");
    EXPECT_TRUE(presets.bodyIsText);
}

// Splitting must come first: in "Tom%20%26%20Jerry" the %26 becomes "&" only after the fields are
// separated, or the subject would end at "Tom ". The table also holds that the scheme and field
// names ignore case and that unknown fields are dropped.
TEST(MailtoLink, SplitsBeforeItDecodes)
{
    const struct {
        const char *link;
        const char *to;
        const char *cc;
        const char *bcc;
        const char *subject;
        const char *body;
    } cases[] = {
        {"mailto:bob@example.test", "bob@example.test", "", "", "", ""},
        {"mailto:bob@example.test?subject=Plans&body=See%20you", "bob@example.test", "", "",
         "Plans", "See you"},
        // An escaped separator is part of its value.
        {"mailto:bob@x.test?subject=Tom%20%26%20Jerry", "bob@x.test", "", "", "Tom & Jerry", ""},
        {"mailto:bob@x.test?subject=a%3Db%3Fc", "bob@x.test", "", "", "a=b?c", ""},
        // A plain "=" inside a value, or no "=" at all, leaves the field without a value.
        {"mailto:bob@x.test?subject=a=b&body", "bob@x.test", "", "", "", ""},
        // Later fields win; a "to" field replaces the address before the "?".
        {"mailto:bob@x.test?subject=one&subject=two&to=ann@x.test", "ann@x.test", "", "", "two",
         ""},
        {"mailto:?SUBJECT=Hi&Cc=c@x.test&BCC=d@x.test&x-mailer=z", "", "c@x.test", "d@x.test", "Hi",
         ""},
        {"MAILTO:bob@x.test", "bob@x.test", "", "", "", ""},
        {"mailto:a@x.test,b@x.test?cc=%22Ann%20S%22%20%3Cann@x.test%3E", "a@x.test,b@x.test",
         "\"Ann S\" <ann@x.test>", "", "", ""},
        // UTF-8 octets; "+" is a plus; line breaks survive.
        {"mailto:bob@x.test?subject=caf%C3%A9+1&body=one%0D%0Atwo", "bob@x.test", "", "",
         "caf\u00e9+1", "one\r\ntwo"},
        // Only the last "?" starts the fields.
        {"mailto:bob@x.test?subject=lost?body=kept", "bob@x.test", "", "", "", "kept"},
        {"mailto:%62ob@x.test", "bob@x.test", "", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const MailtoLink link = MailtoLink::parse(QString::fromUtf8(c.link));
        // Qt's == treats a null and an empty QString as equal, so an empty column accepts a field
        // that was never set.
        EXPECT_EQ(link.to, QString::fromUtf8(c.to));
        EXPECT_EQ(link.cc, QString::fromUtf8(c.cc));
        EXPECT_EQ(link.bcc, QString::fromUtf8(c.bcc));
        EXPECT_EQ(link.subject, QString::fromUtf8(c.subject));
        EXPECT_EQ(link.body, QString::fromUtf8(c.body));
    }
}

// Replaces the page's build and drop steps with counters, so that a test can tell a rebuild from a
// change that was ignored.
class ComposePageRebuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter is guarded by the mutex because a build may run on a thread other than the
        // test's.
        shell.setup.compose.pageText = [this] {
            QMutexLocker lock(&mutex);
            ++builds;
            return QStringLiteral("page");
        };
        shell.setup.compose.dropPageText = [this] {
            QMutexLocker lock(&mutex);
            ++drops;
        };
        // A face is stored before the shell is made, so that the row "same face again" really sets
        // an equal value.
        shell.defaults->setValue(QStringLiteral("defaultFontFace"), QStringLiteral("Serif"));
        shell.make();
    }
    int buildCount()
    {
        QMutexLocker lock(&mutex);
        return builds;
    }

    ShellFixture shell;
    QMutex mutex;
    int builds = 0;
    int drops = 0;
};

TEST_F(ComposePageRebuildTest, OnlyAFontChangeRebuildsThePage)
{
    EXPECT_EQ(shell.delegate().getComposeHtmlStringToLoad(), "page");
    ASSERT_EQ(buildCount(), 1);
    platform::UserDefaults &defaults = *shell.defaults;

    // The rows build on one another and must stay in order: the number 14 counts as unchanged only
    // because the row before stored the text "14", and removing the size is a change only while
    // one is set.
    const struct {
        const char *name;
        const char *key;
        QVariant value;
        bool rebuilds;
    } changes[] = {
        {"unrelated", "zoomFactor", 1.5, false},
        {"same face again", "defaultFontFace", QStringLiteral("Serif"), false},
        {"face", "defaultFontFace", QStringLiteral("Sans"), true},
        {"size", "defaultFontSize", QStringLiteral("14"), true},
        {"same size as a number", "defaultFontSize", 14, false},
        {"size removed", "defaultFontSize", QVariant(), true},
    };
    int expected = 1;
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        defaults.setValue(QLatin1String(c.key), c.value);
        // Lets queued notices of the change be delivered before the counters are checked.
        QCoreApplication::processEvents();
        if (c.rebuilds) {
            ++expected;
            ASSERT_TRUE(waitUntil([&] { return buildCount() == expected; }));
        }
        // The first build had nothing to drop, so drops stay one behind: after the face, size and
        // removal rows, 4 builds stand against 3 drops.
        EXPECT_EQ(drops, expected - 1);
    }
    // Nothing else arrives late.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(buildCount(), expected);
}

} // namespace
} // namespace tarnwick::test
