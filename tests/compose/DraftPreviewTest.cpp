/*
 * Checks the preview of a draft in the reader, from the wording of its age to the finished page in
 * a real web view. The first two tests call the generator's static helpers directly. The others
 * store a draft, let the reader load the generator's page for it and question that page by script.
 * A click on the page's edit link goes on to the app delegate, where a recorder stands in for the
 * compose windows and keeps the presets. Requests and draft deletions are recorded as well, so the
 * test can check that hostile content caused neither.
 */
#include "compose/TarnwickDraftViewGenerator.h"
#include "reader/DraftPageServer.h"
#include "tests/app/ShellFixture.h"
#include "tests/compose/RecordedComposeWindow.h"
#include "tests/reader/ReaderViewFixture.h"

#include <QLocale>

namespace tarnwick::test {
namespace {

TEST(DraftViewGenerator, AgesReadInWordsThenAsTheDate)
{
    // The oldest case is printed as a date with a month name, which would otherwise follow the
    // language of the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Noon, so that the date of the oldest case is the same in every time zone.
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    // The values sit close to where the wording changes, and units are rounded, not cut: 90 s is
    // 1.5 minutes and reads "2 minutes ago", 89 minutes is about 1.48 hours and reads "1 hour
    // ago", and 150 minutes is 2.5 hours and reads "3 hours ago". A time in the future, from a
    // clock that runs ahead, counts as "seconds ago".
    const struct {
        qint64 msecsAgo;
        const char *text;
    } cases[] = {
        {-5000, "seconds ago"},
        {500, "seconds ago"},
        {30000, "less than a minute ago"},
        {61000, "1 minute ago"},
        {90000, "2 minutes ago"},
        {89 * 60000, "1 hour ago"},
        {150 * 60000, "3 hours ago"},
        {25 * 3600000LL, "Mar 09, 2026"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TarnwickDraftViewGenerator::dateDiff(now.addMSecs(-c.msecsAgo), now), c.text);
    }
}

TEST(DraftViewGenerator, SlotsAreFilledInOnePass)
{
    // A marker inside a value is plain text: "a%@" fills the first slot and its own marker stays,
    // so "%@b" goes to the second slot and not into the first value. The third slot has no value
    // left and becomes empty.
    EXPECT_EQ(TarnwickDraftViewGenerator::fill(QStringLiteral("<%@|%@|%@>"),
                                               {QStringLiteral("a%@"), QStringLiteral("%@b")}),
              "<a%@|%@b|>");
}

class DraftPreviewTest : public ReaderViewTest {
protected:
    void SetUp() override
    {
        ReaderViewTest::SetUp();
        // The recorder changes the set-up that make() builds the shell from, so it has to be
        // installed first.
        recorded.install(shell.setup);
        shell.make();
        // The delegate exists only once the shell is made. The generator passes the page's
        // requests to edit a draft on to it.
        generator->setHub(&shell.delegate());
        ThreadView::Options options;
        options.applicationFilesDirectory = files.path();
        options.defaults = &defaults;
        options.neighbours.actionBar = actionBar;
        options.neighbours.drafts = generator;
        reader = std::make_unique<ThreadView>(options);
        auto recording = std::make_unique<RecordingEngine>();
        // The reader takes ownership of the engine in the next step; this plain pointer is kept to
        // look at its records and is valid only as long as the reader.
        engine = recording.get();
        reader->setEngine(std::move(recording));
        window.layout()->addWidget(reader->view());
    }

    void TearDown() override
    {
        // The reader was given pointers to the base fixture's settings and its view sits in the
        // base's window, so it goes before the base is torn down.
        reader.reset();
        ReaderViewTest::TearDown();
    }

    std::shared_ptr<TarnwickDraftViewGenerator> generator =
        std::make_shared<TarnwickDraftViewGenerator>();
    ShellFixture shell;
    RecordedComposeWindows recorded;
};

TEST_F(DraftPreviewTest, AHostileDraftRunsNothingAndReopensInOneWindow)
{
    CountingServer server;
    // Markup, a letter outside ASCII and a slot marker in one value: each would show if the
    // subject were put into the page unescaped or filled in a second pass.
    const QString subject = QStringLiteral("<img src=x onerror=\"document.title='pwned'\"> "
                                           "caf\u00e9 100%@");
    // The body tries several ways out: a script that reaches for the parent page, a picture whose
    // failure handler asks for a deletion, and a quote with a closing iframe tag that would end
    // the attribute holding the body.
    const QString body =
        QStringLiteral("<script>parent.document.title='pwned';top.location.href="
                       "'tw-delete-draft:'</script><p>Dear Bob</p><img src=\"%1/body.png\" "
                       "onerror=\"top.location.href='tw-delete-draft:'\">\"></iframe><script>"
                       "document.title='pwned'</script>%@")
            .arg(server.base());
    auto *draft = static_cast<Draft *>(context->insertObject(Draft::entityName()));
    draft->setFrom(QStringLiteral("Ann <ann@example.test>"));
    draft->setSubject(subject);
    draft->setBody(body);
    draft->setSignature(QStringLiteral("-- Ann"));
    draft->setAttachments({QStringLiteral("/tmp/plan.pdf")});
    // 90 seconds round up to two minutes, and the text stays the same if loading the page takes
    // some seconds more.
    draft->setTimestamp(QDateTime::currentDateTimeUtc().addSecs(-90));
    save();

    const QString html = generator->htmlForDraft(*draft);
    // The accented letter is U+00E9, which is 233 in decimal, so it is written as a character
    // reference and does not depend on the page's encoding.
    EXPECT_TRUE(html.contains(QLatin1String("caf&#233; 100%@"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QLatin1String("<img src=x")));

    QSignalSpy loaded(reader.get(), &ThreadView::pageLoaded);
    reader->setDraft(draft);
    ASSERT_TRUE(waitForPage(loaded));
    EXPECT_TRUE(DraftPageServer::isDraftUrl(reader->page()->url()));
    EXPECT_EQ(js("document.getElementById('updated').textContent").toString(),
              "Last updated 2 minutes ago");
    EXPECT_EQ(js("document.getElementById('from').textContent").toString(),
              "Ann <ann@example.test>");
    EXPECT_EQ(js("document.getElementById('to').textContent").toString(), "(None)");
    for (const char *line : {"ccLine", "bccLine"}) {
        EXPECT_EQ(js(QStringLiteral("getComputedStyle(document.getElementById('%1')).display")
                         .arg(QLatin1String(line)))
                      .toString(),
                  "none")
            << line;
    }
    EXPECT_EQ(js("document.getElementById('subject').textContent").toString(), subject);
    // The text alone could match with an element beside it; having no child elements shows that
    // the tag was kept as text.
    EXPECT_EQ(js("document.getElementById('subject').children.length").toInt(), 0);
    // The body is the whole document of the one sandboxed frame, which may run nothing.
    EXPECT_EQ(js("document.querySelectorAll('iframe').length").toInt(), 1);
    // The attribute gives back the body character for character, so its quotes did not end the
    // attribute early.
    EXPECT_EQ(js("document.getElementById('body').getAttribute('srcdoc')").toString(), body);
    EXPECT_EQ(js("document.getElementById('body').getAttribute('sandbox')").toString(), "");
    EXPECT_EQ(js("document.querySelectorAll('script').length").toInt(), 0);
    EXPECT_NE(js("document.title").toString(), "pwned");

    // Edit, twice: one compose window on the draft, as a new message with its fields.
    js("document.getElementById('open').click()");
    ASSERT_TRUE(waitUntil([&] { return !recorded.windows.empty(); }));
    // Hidden so that the second click has a visible effect: the same window must come back, and
    // the count below stays at one.
    recorded.windows.front()->widget.hide();
    js("document.getElementById('open').click()");
    ASSERT_TRUE(waitUntil([&] { return recorded.windows.front()->widget.isVisible(); }));
    ASSERT_EQ(recorded.windows.size(), 1u);
    const AppDelegate::ComposePresets &presets = recorded.windows.front()->presets;
    EXPECT_EQ(presets.draft, draft);
    EXPECT_EQ(presets.from, "Ann <ann@example.test>");
    EXPECT_EQ(presets.subject, subject);
    EXPECT_EQ(presets.body, body);
    EXPECT_EQ(presets.signature, "-- Ann");
    EXPECT_EQ(presets.attachments, QStringList{"/tmp/plan.pdf"});
    EXPECT_EQ(presets.referencedMessage, nullptr);
    EXPECT_EQ(presets.replyType, 0);
    // Neither the frame's script nor its picture reached anything.
    EXPECT_TRUE(engine->deletedDrafts.isEmpty());
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(u' ').toStdString();
}

// Only Cc is set. From, To, subject and body fall back to a placeholder, while an empty Bcc hides
// its whole line; without a timestamp the age is left blank.
TEST_F(DraftPreviewTest, AnEmptyDraftShowsNoneAndNoAge)
{
    auto *draft = static_cast<Draft *>(context->insertObject(Draft::entityName()));
    draft->setCc(QStringLiteral("c\u00e9@example.test"));
    save();
    QSignalSpy loaded(reader.get(), &ThreadView::pageLoaded);
    reader->setDraft(draft);
    ASSERT_TRUE(waitForPage(loaded));
    EXPECT_EQ(js("document.getElementById('updated').textContent").toString(), "");
    for (const char *slot : {"from", "to", "subject"}) {
        EXPECT_EQ(
            js(QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(slot)))
                .toString(),
            "(None)")
            << slot;
    }
    EXPECT_EQ(js("getComputedStyle(document.getElementById('ccLine')).display").toString(),
              "block");
    EXPECT_EQ(js("document.getElementById('cc').textContent").toString(),
              QString::fromUtf8("c\u00e9@example.test"));
    EXPECT_EQ(js("getComputedStyle(document.getElementById('bccLine')).display").toString(),
              "none");
    // The placeholder for the body goes through the same frame as a real body.
    EXPECT_EQ(js("document.getElementById('body').getAttribute('srcdoc')").toString(), "(None)");
}

} // namespace
} // namespace tarnwick::test
