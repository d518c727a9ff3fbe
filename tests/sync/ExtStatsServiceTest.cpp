// The Nexil figures over a store file: reply time and its units, mail per day over the fixed
// window, today's organisation rate and mass-mailing share, the newest attachments, and the
// contact ranking with its waiting-mail alerts.
#include "sync/ExtStatsService.h"

#include "store/Attachment.h"
#include "tests/store/RecordStoreFixture.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using Unit = ExtStatsService::TimeUnit;

namespace {

// Mid-afternoon in UTC, so that moments a few hours earlier still fall on the same day.
const QDateTime kNow(QDate(2026, 12, 14), QTime(15, 0), QTimeZone::utc());
constexpr double kMinute = 60;
constexpr double kDay = 86400;

// Message dates are seconds from Message::referenceDate(); the milliseconds are kept as a
// fraction.
double at(const QDateTime &moment)
{
    return double(Message::referenceDate().msecsTo(moment)) / 1000.0;
}

// Gives each test a store with one account and three folders, a calendar fixed to UTC and to
// `now`, and a service that reads both. A test adds its messages, calls save() and then asks the
// service.
class ExtStatsServiceTest : public RecordStoreTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, as the records below are made with its helpers.
        RecordStoreTest::SetUp();
        platform::Calendar::setTimeZone(QTimeZone::utc());
        // The clock reads `now` at each call, so a test can move the day by assigning to it.
        platform::Calendar::setClock([this] { return now; });
        account = makeAccount("me@example.test", QString(), "/");
        // The last argument is the folder's category; the attachment test below reads 1 and 3 back
        // for the Inbox and the completed folder.
        inbox = makeFolder(account, "INBOX", 1);
        sentFolder = makeFolder(account, "Sent", 4);
        done = makeFolder(account, "Tarnwick/Completed", 3);
        // Made last, once the clock is set, because the service fixes the start of its window when
        // it is constructed. The second function tells it which addresses are the user's own;
        // there are two, so that an alias is tested too.
        service = std::make_unique<ExtStatsService>([this] { return context; },
                                                    [](const QString &address) {
                                                        return address == "me@example.test" ||
                                                               address == "alias@example.test";
                                                    });
    }
    void TearDown() override
    {
        // The clock's function holds this fixture's pointer and must not outlive it.
        platform::Calendar::setClock({});
        platform::Calendar::setTimeZone(std::nullopt);
    }

    // Adds one message, in a thread of its own unless one is given. That thread takes the
    // message's id, or "t" when there is none, which is why the attachment test can expect equal
    // message and thread ids.
    Message *message(Folder *folder, double date, bool sent, const QString &id = {},
                     Thread *thread = nullptr)
    {
        Message *m =
            makeMessage(folder, thread ? thread : makeThread(id.isEmpty() ? "t" : id), id, date);
        m->setSent(sent);
        return m;
    }

    // A received message of today that no junk rule marks.
    Message *plainMessage(Folder *folder, double date)
    {
        Message *m = message(folder, date, false);
        m->setFromAddress("ann@example.test");
        m->addToObject(me());
        giveBody(m, "Lunch?", QString());
        return m;
    }

    // The user's contact, made at first use: tests that never ask for it have no extra contact,
    // and all plain messages of one test share the same record.
    Contact *me()
    {
        if (!m_me)
            m_me = makeContact("me@example.test");
        return m_me;
    }

    // The moment the calendar reports; it starts at kNow for each test.
    QDateTime now = kNow;
    Account *account = nullptr;
    Folder *inbox = nullptr;
    Folder *sentFolder = nullptr;
    Folder *done = nullptr;
    Contact *m_me = nullptr;
    std::unique_ptr<ExtStatsService> service;
};

// A row of the reply-time table: the stored mail, and the rounded figure with its unit.
struct ReplyCase {
    const char *name;
    // Minutes between each reply and the stored copies of the message it answers; an empty
    // list is a reply whose message is not stored.
    QList<QList<double>> replies;
    ExtStatsService::ReplyTime expected;
};

// GoogleTest finds this by its name and prints the case's name in place of the raw bytes.
void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReplyTimeTest : public ExtStatsServiceTest,
                      public ::testing::WithParamInterface<ReplyCase> {};

// Reply r is sent r minutes before now, so the first entry of a case is the newest reply. The
// stored copies of the original all share one id and lie the given number of minutes before their
// reply.
TEST_P(ReplyTimeTest, AveragesTheNewestRepliesInTheirUnit)
{
    const ReplyCase &c = GetParam();
    for (int r = 0; r < c.replies.size(); ++r) {
        const double replied = at(kNow) - r * kMinute;
        const QString original = QStringLiteral("<o%1@x>").arg(r);
        Message *reply = message(sentFolder, replied, true, QStringLiteral("<r%1@x>").arg(r));
        // This id is the link between a reply and the message it answers. When the case's list is
        // empty, nothing stored has that id.
        reply->setInReplyToMessageId(original);
        for (double minutes : c.replies[r])
            message(inbox, replied - minutes * kMinute, false, original);
    }
    // A received message that answers something is no reply of the user's.
    message(inbox, at(kNow), false, "<in@x>")->setInReplyToMessageId("<o0@x>");
    save();
    EXPECT_EQ(service->replyTimeStats(), c.expected);
}

// The day-long reply comes last and is therefore the oldest, the thirty-first. Were it counted,
// the average would be (30 x 60 + 1440) / 31, about 105 minutes, which rounds to 2 hours instead
// of 1.
QList<QList<double>> thirtyOfAnHourThenOneOfADay()
{
    QList<QList<double>> replies(30, QList<double>{60});
    replies.append(QList<double>{24 * 60});
    return replies;
}

// The unit is chosen before rounding: 59.6 minutes stays in minutes and shows as 60. Halves round
// up, so 90 minutes gives 2 hours. 30 days are 4.3 weeks, shown as 4, and 700 days give 25 months,
// which fits months of 28 days. For copies at 30, 90 and 10 minutes the 90 counts, again 2 hours;
// their average of 43 would have stayed in minutes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyTimeTest,
    ::testing::Values(ReplyCase{"None", {}, {0, Unit::Minutes}},
                      ReplyCase{"NinetyMinutes", {{90}}, {2, Unit::Hours}},
                      ReplyCase{"AlmostAnHour", {{59.6}}, {60, Unit::Minutes}},
                      ReplyCase{"AnHour", {{60}}, {1, Unit::Hours}},
                      ReplyCase{"ThirtyDays", {{30 * 24 * 60}}, {4, Unit::Weeks}},
                      ReplyCase{"SevenHundredDays", {{700 * 24 * 60}}, {25, Unit::Months}},
                      ReplyCase{"TwoRepliesAveraged", {{30}, {90}}, {1, Unit::Hours}},
                      ReplyCase{"EarliestCopyCounts", {{30, 90, 10}}, {2, Unit::Hours}},
                      ReplyCase{"MissingOriginalAddsNothing", {{}, {60}}, {1, Unit::Hours}},
                      ReplyCase{
                          "OnlyTheNewestThirty", thirtyOfAnHourThenOneOfADay(), {1, Unit::Hours}}),
    [](const auto &info) { return std::string(info.param.name); });

// Zero takes the singular too, as "day" shows; minutes read "min" even for five.
TEST(ReplyTimeWords, SingularUpToOne)
{
    EXPECT_EQ(ExtStatsService::unitWord(Unit::Minutes, 5), "min");
    EXPECT_EQ(ExtStatsService::unitWord(Unit::Hours, 1), "hr");
    EXPECT_EQ(ExtStatsService::unitWord(Unit::Hours, 2), "hrs");
    EXPECT_EQ(ExtStatsService::unitWord(Unit::Days, 0), "day");
    EXPECT_EQ(ExtStatsService::unitWord(Unit::Weeks, 3), "wks");
    EXPECT_EQ(ExtStatsService::unitWord(Unit::Months, 1), "mnth");
    EXPECT_EQ(ExtStatsService::unitWord(Unit::Months, 25), "mos");
}

// The sum is divided by 60 days and rounded: 29 / 60 gives 0, 30 / 60 is a half and gives 1, and
// 90 / 60 is 1.5 and gives 2.
TEST_F(ExtStatsServiceTest, MailPerDayRoundsOverSixtyDays)
{
    const struct {
        int received;
        qint64 perDay;
    } cases[] = {{29, 0}, {30, 1}, {90, 2}};
    // Runs on across the cases: each adds only what is lacking to reach its total.
    int stored = 0;
    for (const auto &c : cases) {
        // The ages run from 1 to 59 days and then start over, so each of these messages lies
        // inside the window.
        for (; stored < c.received; ++stored)
            message(inbox, at(kNow) - (1 + stored % 59) * kDay, false);
        save();
        EXPECT_EQ(service->averageMessagesReceived(), c.perDay) << c.received;
        EXPECT_EQ(service->averageMessagesSent(), 0);
    }
    // Older than the window, and sent mail counted apart.
    message(inbox, at(kNow) - 61 * kDay, false);
    // Thirty sent messages are half a message per day, which rounds to 1.
    for (int i = 0; i < 30; ++i)
        message(sentFolder, at(kNow) - kDay, true);
    save();
    EXPECT_EQ(service->averageMessagesReceived(), 2);
    EXPECT_EQ(service->averageMessagesSent(), 1);
}

// The window starts where it started when the service was made; the divisor stays 60.
TEST_F(ExtStatsServiceTest, TheWindowGrowsWhileTheServiceLives)
{
    // The service was made ten days before this `now`. Mail 65 days old is then 55 days older than
    // the service and inside its window, and thirty messages over 60 give 1. A service made now
    // starts its window 60 days back and misses them.
    now = kNow.addDays(10);
    for (int i = 0; i < 30; ++i)
        message(inbox, at(now) - 65 * kDay, false);
    save();
    EXPECT_EQ(service->averageMessagesReceived(), 1);
    ExtStatsService fresh([this] { return context; }, {});
    EXPECT_EQ(fresh.averageMessagesReceived(), 0);
}

// The rate is the received mail less what lies in the Inbox, as a share of the received mail. Ten
// received with four left give 60; a sent message in the Inbox counts as left there and gives 50.
// With nothing received and one sent message there the result is -100, so the divisor cannot be
// the bare zero.
TEST_F(ExtStatsServiceTest, OrganisationRateOfToday)
{
    const struct {
        const char *name;
        int received;
        int receivedInInbox;
        int sentInInbox;
        qint64 rate;
    } cases[] = {
        {"four of ten left", 10, 4, 0, 60},
        {"a sent one in the Inbox too", 10, 4, 1, 50},
        {"only a sent one", 0, 0, 1, -100},
        {"no mail", 0, 0, 0, 0},
    };
    // Each case on a day of its own, ten days after the one before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Mail of the earlier cases stays in the store, but is too old to count as today's.
        now = now.addDays(10);
        // One hour before now, at 14:00 of the same day.
        const double today = at(now) - 3600;
        for (int i = 0; i < c.received; ++i)
            message(i < c.receivedInInbox ? inbox : done, today, false);
        for (int i = 0; i < c.sentInInbox; ++i)
            message(inbox, today, true);
        // Yesterday's mail counts for neither side.
        message(inbox, today - kDay, false);
        // The service reads the store, so each case is saved before it is asked.
        save();
        EXPECT_EQ(service->orgRateToday(), c.rate);
    }
}

// Ten messages count as received today: six plain ones and four that each show a different sign of
// mass mailing, so the share is 4 of 10, or 40 percent.
TEST_F(ExtStatsServiceTest, MassMailingShareOfToday)
{
    // With no mail at all the share is 0 and not a division by zero.
    EXPECT_EQ(service->massMailingPercent(), 0);
    const double today = at(kNow) - 3600;
    for (int i = 0; i < 6; ++i)
        plainMessage(done, today);
    // The first sign: a body with HTML and no plain text.
    giveBody(plainMessage(done, today), QString(), "<p>Sale</p>");
    // The second is the noreply sender, the third the word "unsubscribe" in the text, the fourth a
    // special header. The rest of each message stays plain, so one sign alone must be enough.
    plainMessage(inbox, today)->setFromAddress("noreply@shop.test");
    giveBody(plainMessage(inbox, today), "To unsubscribe click here", QString());
    plainMessage(inbox, today)->setSpecialHeader("NEWSLETTER");
    // Yesterday's and sent mail are not today's received mail.
    giveBody(plainMessage(inbox, today - kDay), QString(), "<p>old</p>");
    message(sentFolder, today, true);
    save();
    EXPECT_EQ(service->massMailingPercent(), 40);
}

TEST_F(ExtStatsServiceTest, RecentAttachmentsNewestFirstWithoutInlineOnes)
{
    // Message dates rise with i, so f24 is the newest. Each fifth file, from f0 to f20, is inline,
    // which leaves exactly twenty others.
    for (int i = 0; i < 25; ++i) {
        Message *m = message(inbox, 1000.0 + i, false);
        Attachment *file = insertRecord<Attachment>(*context);
        file->setName(QStringLiteral("f%1").arg(i));
        // Only "YES" makes a file inline; an empty string counts like a value never set, so f21 is
        // listed and f20 is not.
        if (i % 5 == 0)
            file->setInlineAttachment("YES");
        else if (i % 5 == 1)
            file->setInlineAttachment("");
        file->setMessage(m);
    }
    save();
    const auto attachments = service->recentAttachments(20);
    QStringList names;
    for (const auto &a : attachments)
        names << a.name;
    // The limit applies after the inline files are left out. Cutting to the newest twenty first
    // would drop f20, f15, f10 and f5 from them and leave sixteen.
    ASSERT_EQ(names.size(), 20);
    EXPECT_EQ(names.first(), "f24");
    EXPECT_EQ(names.mid(0, 5), (QStringList{"f24", "f23", "f22", "f21", "f19"}));
    EXPECT_FALSE(names.contains("f20"));
    EXPECT_EQ(service->recentAttachments(3).size(), 3);
}

TEST_F(ExtStatsServiceTest, RecentAttachmentsCarryTheirMessagesSenderAndPlace)
{
    Folder *projects = makeFolder(account, "Projects");
    struct Case {
        Folder *folder;
        const char *fromName;
        const char *fromAddress;
        qint64 category;
    };
    // The category is the folder's: 0 for an ordinary folder and -1 for a message without one.
    // Missing names and addresses stay empty; neither stands in for the other.
    const Case cases[] = {
        {inbox, "Ann", "ann@example.test", 1},
        {done, "", "bo@example.test", 3},
        {projects, "", "", 0},
        {nullptr, "Cy", "", -1},
    };
    for (int i = 0; i < 4; ++i) {
        const Case &c = cases[i];
        const QString id = QStringLiteral("<m%1@x>").arg(i);
        // The dates fall as i rises, so the newest-first list comes back in the order of the
        // cases. The message needs a folder to be made, and the last case takes it away again
        // afterwards.
        Message *m = message(c.folder ? c.folder : inbox, 1000.0 - i, false, id);
        if (!c.folder)
            m->setFolder(nullptr);
        m->setFromName(c.fromName);
        m->setFromAddress(c.fromAddress);
        Attachment *file = insertRecord<Attachment>(*context);
        file->setName(QStringLiteral("f%1").arg(i));
        file->setMessage(m);
    }
    save();
    const auto attachments = service->recentAttachments(20);
    ASSERT_EQ(attachments.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto &a = attachments.at(i);
        EXPECT_EQ(a.name, QStringLiteral("f%1").arg(i));
        EXPECT_EQ(a.messageId, QStringLiteral("<m%1@x>").arg(i));
        EXPECT_EQ(a.threadId, QStringLiteral("<m%1@x>").arg(i));
        EXPECT_EQ(a.fromName, cases[i].fromName);
        EXPECT_EQ(a.fromAddress, cases[i].fromAddress);
        EXPECT_EQ(a.category, cases[i].category);
    }
}

// Adds what the ranking needs: contacts with a number of messages written to them and recent mail
// that refers to them.
class TopContactsTest : public ExtStatsServiceTest {
protected:
    // A contact written to `count` times with `recent` messages to it in the last days; each
    // received in a completed folder unless given.
    Contact *contact(const QString &email, int count, int recent, const QString &name = {})
    {
        Contact *c = makeContact(email, name);
        c->setCountOfMessagesTo(count);
        // One message per hour going back, so even twenty of them lie within the last day. They
        // are filed as completed and so raise no alert.
        for (int i = 0; i < recent; ++i)
            message(done, at(kNow) - (i + 1) * 3600, false)->addToObject(c);
        return c;
    }

    QStringList emails(const QList<ExtStatsService::ContactRanking> &ranking)
    {
        QStringList list;
        for (const auto &entry : ranking)
            list << entry.email;
        return list;
    }
};

// The score is the count times the recent messages, with at least 3 taken for the latter: 8 x 5 =
// 40 comes before 10 x 3 = 30 and 2 x 3 = 6. The user's two addresses would score 250 and 200 but
// are left out.
TEST_F(TopContactsTest, RanksByCountTimesRecentMail)
{
    contact("often@example.test", 10, 1); // 10 x 3
    contact("busy@example.test", 8, 5);   // 8 x 5
    contact("few@example.test", 2, 2);    // 2 x 3
    contact("me@example.test", 50, 5);
    contact("alias@example.test", 40, 5);
    Contact *silent = contact("silent@example.test", 100, 0);
    // One second past twenty days is no longer recent. With no recent mail a contact is dropped,
    // although 100 x 3 would have led the list.
    message(done, at(kNow) - 20 * kDay - 1, false)->addToObject(silent);
    save();

    const auto ranking = service->topContacts(9);
    EXPECT_EQ(emails(ranking),
              (QStringList{"busy@example.test", "often@example.test", "few@example.test"}));
    for (const auto &entry : ranking) {
        // This field is not the recent mail of the score: it counts messages waiting in the Inbox,
        // and here all mail is filed.
        EXPECT_EQ(entry.recentMessages, 0);
        EXPECT_FALSE(entry.highAlert);
    }
    EXPECT_TRUE(service->alerts().isEmpty());
    EXPECT_EQ(emails(service->topContacts(2)),
              (QStringList{"busy@example.test", "often@example.test"}));
}

// Fourteen contacts are read per contact asked for, counted before the user's own addresses are
// left out: the fifteenth most written to never ranks, however much recent mail it has.
TEST_F(TopContactsTest, OwnAddressesKeepTheirPlacesInTheWindow)
{
    contact("me@example.test", 50, 5);
    contact("alias@example.test", 40, 5);
    // With the user's two addresses these twelve fill the fourteen places read for one contact
    // asked for. Their counts run from 30 down to 19, so "outside", with 5, is the fifteenth.
    for (int i = 0; i < 12; ++i)
        contact(QStringLiteral("c%1@example.test").arg(i), 30 - i, 1); // c0: 30 x 3
    contact("outside@example.test", 5, 20);                            // 5 x 20
    save();

    EXPECT_EQ(emails(service->topContacts(1)), QStringList{"c0@example.test"});
    // Two asked for means twenty-eight read. Now "outside" is among them and its 100 beats the 90
    // of c0.
    EXPECT_EQ(service->topContacts(2).first().email, "outside@example.test");
}

// The number asked for is a limit: with fewer contacts that qualify the list is simply shorter.
TEST_F(TopContactsTest, NineAskedFourQualify)
{
    for (int i = 0; i < 4; ++i)
        contact(QStringLiteral("c%1@example.test").arg(i), 5 - i, 1);
    save();
    EXPECT_EQ(service->topContacts(9).size(), 4);
}

TEST_F(TopContactsTest, AlertsForInboxMailWaitingThreeDays)
{
    // No mail from the helper: her recent messages are the four cases below, which decide her
    // score as well as her alert.
    Contact *ann = contact("ann@example.test", 5, 0, "Ann Lee");
    // The age is rounded to whole days and must reach 3: 2.5 days count as 3, 2.4 as 2. The other
    // two are old enough, but one is answered and one is not in the Inbox.
    const struct {
        const char *id;
        double daysOld;
        bool answered;
        Folder *folder;
        bool alert;
    } cases[] = {
        {"<waiting@x>", 2.5, false, inbox, true},
        {"<young@x>", 2.4, false, inbox, false},
        {"<answered@x>", 5, true, inbox, false},
        {"<filed@x>", 5, false, done, false},
    };
    for (const auto &c : cases) {
        Thread *thread = makeThread(c.id);
        Message *m = message(c.folder, at(kNow) - c.daysOld * kDay, false, c.id, thread);
        m->setFromName("Ann Lee");
        m->setFromAddress("ann@example.test");
        m->addToObject(ann);
        // What answers the message is a sent one in the same thread that names its id.
        if (c.answered)
            message(sentFolder, at(kNow) - kDay, true, "<reply@x>", thread)
                ->setInReplyToMessageId(c.id);
    }
    Contact *bob = contact("bob@example.test", 1, 0);
    Message *noName = message(inbox, at(kNow) - 4 * kDay, false, "<bob@x>");
    noName->setFromAddress("bob@example.test");
    noName->addToObject(bob);
    save();

    const auto ranking = service->topContacts(9);
    // Ann scores 5 x 4 = 20 and Bob 1 x 3 = 3; the alerts follow this order.
    ASSERT_EQ(emails(ranking), (QStringList{"ann@example.test", "bob@example.test"}));
    // Only one of her four messages is waiting.
    EXPECT_EQ(ranking[0].recentMessages, 1);
    EXPECT_TRUE(ranking[0].highAlert);
    const auto alerts = service->alerts();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].text, "You have a message from Ann Lee that has been waiting for a reply "
                              "or organization for 3 days.");
    EXPECT_EQ(alerts[0].messageId, "<waiting@x>");
    // Without a sender's name the text falls back on the address.
    EXPECT_EQ(alerts[1].text, "You have a message from bob@example.test that has been waiting "
                              "for a reply or organization for 4 days.");

    // The next call starts the list again.
    service->topContacts(0);
    EXPECT_TRUE(service->alerts().isEmpty());
}

} // namespace
