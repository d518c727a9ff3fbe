/*
 * Builds conversation pages from stored records and compares the resulting HTML, and the body
 * files written for it, with exact fragments. A test first makes threads and messages through the
 * fixture, then builds the page from messagesSortedAscending(true), and last searches the returned
 * string or reads the files back. The build helper makes a new page object for each call, while
 * tests that also need file names keep one page object and ask its files() afterwards. One
 * AvatarRow serves the pages of a test and is also called directly to check rows at several
 * widths.
 */
#include "reader/ConversationPage.h"

#include "reader/AvatarRow.h"
#include "reader/MessageBodyBlock.h"
#include "reader/MessageFiles.h"
#include "tests/reader/ReaderRecords.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class ConversationPageTest : public ReaderRecordsTest {
protected:
    // Fills in only what the test left unset, so a test states just the inputs it cares about. An
    // invalid time becomes the current one and a width of zero becomes 800, which means a zero
    // width cannot be tested through this helper.
    QString build(Thread *thread, ConversationPage::Inputs inputs = {})
    {
        if (!inputs.now.isValid())
            inputs.now = platform::Calendar::now();
        if (!inputs.width)
            inputs.width = 800;
        ConversationPage page(files.path(), avatars);
        return page.build(*thread, thread->messagesSortedAscending(true), inputs);
    }

    // The class attribute of each message block, in page order, without blanks at the ends.
    static QStringList blockClasses(const QString &html)
    {
        QStringList classes;
        // The blank after messageItem is part of the match, so a block whose class attribute holds
        // nothing but that word is not counted.
        static const QRegularExpression block(QStringLiteral("class=\"messageItem ([^\"]*)\""));
        // Blanks are collapsed first because the removal looks for notSent with exactly one blank
        // before it. As the first class in the list it would stay.
        for (const auto &match : block.globalMatch(html))
            classes.append(match.captured(1).simplified().remove(QStringLiteral(" notSent")));
        return classes;
    }

    // Gives the text after the file's two-byte mark and, if asked, the mark itself through start.
    // A file that cannot be opened gives an empty string, so later contains checks fail instead of
    // the read.
    static QString readUtf16(const QString &path, QByteArray *start = nullptr)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        if (start)
            *start = bytes.left(2);
        // The size counts bytes while fromUtf16 counts 16-bit units, hence the two bytes less and
        // the halving. With the mark skipped, the units are taken in the machine's own byte order.
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                  (bytes.size() - 2) / 2);
    }

    // Lives in the fixture, so it outlasts the page objects that the test bodies build with it.
    AvatarRow avatars{QString()};
};

TEST_F(ConversationPageTest, StartStates)
{
    ConversationPage filed(files.path(), avatars);
    const auto ann = makeContact("ann@example.test", "Ann");
    struct Case {
        const char *name;
        QList<bool> unread;
        QStringList classes;
    };
    // Classes are listed from the oldest message to the newest. With everything read, only the
    // newest opens and is the scroll target. With unread ones, each of them opens, the first takes
    // the scroll target, and the newest opens too although it is read. A single message opens
    // without a scroll target.
    const QList<Case> cases = {
        {"three read", {false, false, false}, {"doCloseIt", "doCloseIt", "doOpen scrollTo"}},
        {"two unread in the middle",
         {false, true, true, false},
         {"doCloseIt", "doOpen scrollTo", "doOpen", "doOpen"}},
        {"one message", {false}, {"doOpen"}},
    };
    int threadNumber = 0;
    for (const Case &c : cases) {
        // Each case gets its own thread and message ids, so records left by an earlier case cannot
        // join its page.
        Thread *thread = makeThread(QStringLiteral("<t%1@x>").arg(++threadNumber));
        // The age falls by ten with each step (1000, 990, 980), so the position in the unread list
        // is also the position on the page.
        for (int i = 0; i < c.unread.size(); ++i)
            receive(thread, QStringLiteral("<m%1.%2@x>").arg(threadNumber).arg(i), 1000 - i * 10,
                    ann, {}, c.unread.at(i));
        EXPECT_EQ(blockClasses(filed.build(*thread, thread->messagesSortedAscending(true),
                                           {false, {}, 800, {}, platform::Calendar::now()})),
                  c.classes)
            << c.name;
    }
    // An unread message the user sent is no reason to open it.
    Thread *thread = makeThread(QStringLiteral("<sent@x>"));
    // Older than the other message and unread, but sent by the user. The result has to equal that
    // of a thread with everything read: this one closed, the newest open and scrolled to.
    Message *mine = receive(thread, QStringLiteral("<mine@x>"), 100, me(), {}, true);
    mine->setFolder(sent);
    receive(thread, QStringLiteral("<theirs@x>"), 50, ann);
    EXPECT_EQ(blockClasses(build(thread)), QStringList({"doCloseIt", "doOpen scrollTo"}));
}

TEST_F(ConversationPageTest, MailValuesAreEscapedWherePlaced)
{
    Thread *thread = makeThread(QStringLiteral("<hostile@x>"));
    Contact *sender = makeContact(QStringLiteral("evil@x.test"), QStringLiteral("Evil \"Q\" <b>"));
    // The id holds both kinds of quotes, so it would break out of an attribute whichever kind
    // encloses it.
    Message *message = receive(thread, QStringLiteral("<id\"'<@x>"), 10, sender);
    message->setSubject(QStringLiteral("<img src=x onerror=alert(1)>"));
    message->setPreview(QStringLiteral("<script>p</script>"));
    const QString html = build(thread);
    // These three only show that the raw markup is absent. The positive checks after them show
    // that the values were escaped and not simply dropped.
    EXPECT_FALSE(html.contains(QLatin1String("<img src=x")));
    EXPECT_FALSE(html.contains(QLatin1String("<script>p")));
    EXPECT_FALSE(html.contains(QLatin1String("<b>")));
    EXPECT_TRUE(html.contains(
        QLatin1String("<div class=\"subject\">&lt;img src=x onerror=alert(1)&gt;</div>")));
    // In this attribute the double quotes of the name come out as escaped single quotes, and the
    // angle brackets around the address are escaped like those in the name. The id below keeps its
    // double quotes, as &quot;.
    EXPECT_TRUE(html.contains(
        QLatin1String("data-from=\"Evil &#39;Q&#39; &lt;b&gt; &lt;evil@x.test&gt;\"")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QLatin1String("data-mid=\"&lt;id&quot;&#39;&lt;@x&gt;\"")));

    // No subject at all.
    Thread *empty = makeThread(QStringLiteral("<empty@x>"));
    receive(empty, QStringLiteral("<e@x>"), 10, sender)->setSubject(QString());
    EXPECT_TRUE(build(empty).contains(QLatin1String("<div class=\"subject\">No subject</div>")));
}

TEST_F(ConversationPageTest, AvatarRowFollowsTheWidth)
{
    Thread *thread = makeThread(QStringLiteral("<many@x>"));
    QList<Contact *> others;
    for (int i = 0; i < 9; ++i)
        others.append(makeContact(QStringLiteral("p%1@x.test").arg(i)));
    Message *message =
        receive(thread, QStringLiteral("<many1@x>"), 10,
                makeContact(QStringLiteral("s@x.test"), QStringLiteral("Sam")), others);
    // Pictures and the number behind the plus add up to ten at each width: 6 and 4 at 600, 0 and
    // 10 at 340, and all 10 with no plus circle at 849.
    const struct {
        int width;
        int pictures;
        const char *plus;
    } cases[] = {{600, 6, "+4"}, {340, 0, "+10"}, {849, 10, nullptr}};
    for (const auto &c : cases) {
        const QString row = avatars.generateGravatarHtml(*message, c.width, false);
        EXPECT_EQ(row.count(QLatin1String("senderInitialsCircle")), 1) << c.width;
        // The closing quote in the pattern matters: the plus and info circles also carry
        // initialsCircle, but with a second class, and must not be counted as pictures.
        EXPECT_EQ(row.count(QLatin1String("<p class=\"initialsCircle\">")), c.pictures) << c.width;
        if (c.plus)
            EXPECT_TRUE(row.contains(QStringLiteral("openInfoCircle\">%1</p>").arg(c.plus)))
                << c.width;
        else
            EXPECT_FALSE(row.contains(QLatin1String("\">+"))) << c.width;
        EXPECT_TRUE(
            row.endsWith(QLatin1String("<p class=\"initialsCircle openInfoCircle\"><i>i</i></p>")));
    }
}

TEST_F(ConversationPageTest, DataWithLeavesTheUserOut)
{
    Thread *thread = makeThread(QStringLiteral("<with@x>"));
    Contact *bob = makeContact(QStringLiteral("bob@x.test"), QStringLiteral("Bob"));
    Contact *alias = makeContact(QStringLiteral("alias@example.test"));
    Message *message =
        receive(thread, QStringLiteral("<w@x>"), 10,
                makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann")), {bob, alias});
    ConversationPage::Inputs inputs;
    // The alias is a recipient here and also one of the user's own addresses, so it must vanish
    // from data-with. The match includes the closing quote, which proves that nobody follows Bob.
    inputs.ownAddresses = {QStringLiteral("me@example.test"), QStringLiteral("alias@example.test")};
    const QString html = build(thread, inputs);
    EXPECT_TRUE(html.contains(QLatin1String("data-with=\"Bob &lt;bob@x.test&gt;\"")))
        << html.toStdString();
    Q_UNUSED(message);
}

TEST_F(ConversationPageTest, BodyFilesAreSafeAndKeptApart)
{
    ConversationPage filed(files.path(), avatars);
    Account *other =
        makeAccount(QStringLiteral("other@example.test"), QString(), QStringLiteral("/"));
    Folder *otherInbox = makeFolder(other, QStringLiteral("INBOX"), CategoryInbox);
    Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));

    Thread *first = makeThread(QStringLiteral("<a1@x>"));
    Message *a = receive(first, QStringLiteral("<a1@x>"), 100, ann);
    a->setUid(7);
    giveBody(a, QString(), QStringLiteral("<p>first account</p>"));
    Thread *second = makeThread(QStringLiteral("<b1@x>"));
    Message *b = receive(second, QStringLiteral("<b1@x>"), 100, ann);
    b->setFolder(otherInbox);
    // Both messages now have uid 7 but sit in folders of different accounts, so the uid alone
    // cannot tell their files apart. With equal names the second build would overwrite the first
    // message's body.
    b->setUid(7);
    giveBody(b, QString(), QStringLiteral("<p>second account</p>"));

    const MessageFiles &names = filed.files();
    ASSERT_NE(names.fileNameForMessage(*a), names.fileNameForMessage(*b));
    // The two builds differ in their first two inputs. The first allows remote pictures and passes
    // a zoom of 10, which shows up as http: and https: in img-src and as 110%. The second does
    // neither, and its img-src ends after data:.
    filed.build(*first, first->messagesSortedAscending(true),
                {true, 10, 800, {}, platform::Calendar::now()});
    filed.build(*second, second->messagesSortedAscending(true),
                {false, {}, 800, {}, platform::Calendar::now()});
    QByteArray start;
    const QString firstFile =
        readUtf16(QDir(files.path()).filePath(names.fileNameForMessage(*a)), &start);
    // FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_EQ(start, QByteArray("\xFF\xFE"));
    // The policy has to stand ahead of the mail's own markup, because a policy in a meta element
    // does not govern content that comes before it.
    EXPECT_TRUE(firstFile.startsWith(
        QLatin1String("<base target=\"_blank\" /><meta http-equiv=\"Content-Security-Policy\"")));
    EXPECT_TRUE(firstFile.contains(
        QLatin1String("script-src 'none'; object-src 'none'; form-action 'none'")));
    EXPECT_TRUE(firstFile.contains(QLatin1String("img-src file: data: http: https:")));
    EXPECT_TRUE(firstFile.contains(QLatin1String("first account")));
    EXPECT_TRUE(firstFile.contains(QLatin1String("body {zoom: 110% !important; }")));
    const QString secondFile = readUtf16(QDir(files.path()).filePath(names.fileNameForMessage(*b)));
    EXPECT_TRUE(secondFile.contains(QLatin1String("second account")));
    EXPECT_TRUE(secondFile.contains(QLatin1String("img-src file: data:;")));

    names.deletePreviousFiles();
    EXPECT_TRUE(QDir(files.path()).entryList({QStringLiteral("uid-*")}, QDir::Files).isEmpty());

    // A slash becomes a dash, and a dot with the blank after it becomes one dash, not two.
    EXPECT_EQ(MessageFiles::folderPart(QStringLiteral("Lists/Q1. Plans")),
              QStringLiteral("Lists-Q1-Plans"));
    EXPECT_EQ(MessageFiles::folderPart(QStringLiteral("Tarnwick/SetAside")),
              QStringLiteral("Tarnwick-SetAside"));
}

TEST_F(ConversationPageTest, QuotesSplitOffAndPlainTextStaysText)
{
    ConversationPage filed(files.path(), avatars);
    Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));
    Thread *thread = makeThread(QStringLiteral("<q1@x>"));
    Message *older = receive(thread, QStringLiteral("<q1@x>"), 200, ann);
    // Only the plain text is given here, so its tags must stay visible as text, its line break
    // becomes a br element and its web address becomes a link.
    giveBody(older, QStringLiteral("Shall we <b>meet</b>?\nhttp://x.test/map"), QString());
    Message *reply = receive(thread, QStringLiteral("<q2@x>"), 100, ann);
    // The quoted part is cut off the reply and written to a second file, whose name has -more
    // added. Only this message has a quote, so the page holds exactly one iframe-more.
    giveBody(reply, QString(),
             QStringLiteral("<p>Yes.</p><div class=\"gmail_quote\">On Monday Ann wrote:<br>"
                            "<blockquote>Shall we meet?</blockquote></div>"));
    const QString html = filed.build(*thread, thread->messagesSortedAscending(true),
                                     {false, {}, 800, {}, platform::Calendar::now()});
    EXPECT_EQ(html.count(QLatin1String("class=\"iframe-more\"")), 1) << html.toStdString();
    EXPECT_EQ(html.count(QLatin1String("onload=\"load(this,true)\"")), 2);
    const QString plain =
        readUtf16(QDir(files.path()).filePath(filed.files().fileNameForMessage(*older)));
    EXPECT_TRUE(plain.contains(QLatin1String("Shall we &lt;b&gt;meet&lt;/b&gt;?<br>")));
    EXPECT_TRUE(plain.contains(QLatin1String("<a href=\"http://x.test/map\"")));
    EXPECT_TRUE(QFile::exists(
        QDir(files.path())
            .filePath(filed.files().fileNameForMessage(*reply, QStringLiteral("-more")))));
}

TEST_F(ConversationPageTest, MessagesWithoutBodiesSayTheyAreDownloading)
{
    Thread *thread = makeThread(QStringLiteral("<d@x>"));
    // No body is given to this message, so the page has to fill the place with the notice. The two
    // blanks before style belong to the matched text.
    receive(thread, QStringLiteral("<d@x>"), 10, makeContact(QStringLiteral("d@x.test")));
    const QString html = build(thread);
    EXPECT_TRUE(html.contains(QLatin1String(
        "<div class=\"open\"></div><div class=\"open\"  style=\"\">Downloading contents...</div>")))
        << html.toStdString();
}

} // namespace
} // namespace tarnwick::test
