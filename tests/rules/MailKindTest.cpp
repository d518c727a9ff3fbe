/*
 * Checks how a message is recognised as an update, a newsletter or any kind of junk. A fake
 * message supplies the sender, bodies and recipients and stores the mark that the heuristics write
 * back. The tests look at the verdict and at the mark together: a newly recognised update or
 * newsletter is marked, one that already carries its mark is accepted without another write, and
 * some junk rules leave no mark.
 */
#include "rules/EmailUtilities.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// A message as the heuristics see it, with the marks they write.
struct FakeMessage final : MailKindMessage {
    QString mark;
    // The defaults describe an ordinary personal message, so each test changes only what its rule
    // looks at.
    QString sender = QStringLiteral("anna@example.test");
    QString html;
    QString plain = QStringLiteral("Shall we meet on Tuesday?");
    bool recipients = true;
    // Counts each write, so that storing the same mark again would also be noticed.
    int markWrites = 0;

    QString specialHeader() const override { return mark; }
    void setSpecialHeader(const QString &value) override
    {
        mark = value;
        ++markWrites;
    }
    QString fromAddress() const override { return sender; }
    QString htmlBodyText() const override { return html; }
    QString plainBodyText() const override { return plain; }
    bool hasRecipients() const override { return recipients; }
    bool hasBody() const override { return !html.isEmpty() || !plain.isEmpty(); }
};

TEST(MailKindTest, UpdatesAreKnownBySender)
{
    // Upper and lower case make no difference. An empty sender is not an update, and a sender that
    // fails must leave the mark empty.
    const std::pair<QString, bool> cases[] = {
        {"No-Reply@shop.test", true},
        {"DoNotReply@bank.test", true},
        {"support@vendor.test", true},
        {"notifications@site.test", true},
        {"renewals@insurer.test", true},
        {"billing-alert@bank.test", true},
        {"my-notification@site.test", false},
        {"anna@example.test", false},
        {"", false},
    };
    for (const auto &[sender, update] : cases) {
        FakeMessage message;
        message.sender = sender;
        EXPECT_EQ(EmailUtilities::isUpdate(message), update) << sender.toStdString();
        EXPECT_EQ(message.mark, update ? "UPDATE" : "") << sender.toStdString();
    }
    // The default sender would not pass, so the stored mark alone gives the verdict.
    FakeMessage marked;
    marked.mark = "UPDATE";
    EXPECT_TRUE(EmailUtilities::isUpdate(marked));
    EXPECT_EQ(marked.markWrites, 0);
}

TEST(MailKindTest, NewslettersAreKnownByTheLongerBody)
{
    FakeMessage capitals;
    capitals.plain = "To stop these, UNSUBSCRIBE here.";
    EXPECT_TRUE(EmailUtilities::isNewsletter(capitals));
    EXPECT_EQ(capitals.mark, "NEWSLETTER");

    // The HTML is shorter than the plain text, so only the plain text is searched.
    FakeMessage shorterHtml;
    // The HTML has 900 + 11 = 911 characters against 1000, so its "unsubscribe" goes unseen.
    shorterHtml.html = QString(900, u'x') + "unsubscribe";
    shorterHtml.plain = QString(1000, u'y');
    EXPECT_FALSE(EmailUtilities::isNewsletter(shorterHtml));
    shorterHtml.plain = QString(1000, u'y') + "You may cancel your plan.";
    EXPECT_TRUE(EmailUtilities::isNewsletter(shorterHtml));

    FakeMessage empty;
    empty.plain.clear();
    EXPECT_FALSE(EmailUtilities::isNewsletter(empty));

    FakeMessage marked;
    marked.mark = "NEWSLETTER";
    EXPECT_TRUE(EmailUtilities::isNewsletter(marked));
    EXPECT_EQ(marked.markWrites, 0);
}

TEST(MailKindTest, JunkRulesInOrder)
{
    FakeMessage personal;
    EXPECT_FALSE(EmailUtilities::isAnyKindOfJunk(personal));
    EXPECT_EQ(personal.mark, "");

    FakeMessage htmlOnly;
    htmlOnly.html = "<p>Sale</p>";
    htmlOnly.plain.clear();
    // This sender would also pass as an update, but no mark is written, so the rule for HTML
    // without plain text comes first.
    htmlOnly.sender = "no-reply@shop.test";
    EXPECT_TRUE(EmailUtilities::isAnyKindOfJunk(htmlOnly));
    EXPECT_EQ(htmlOnly.markWrites, 0);

    FakeMessage nobody;
    nobody.recipients = false;
    EXPECT_TRUE(EmailUtilities::isAnyKindOfJunk(nobody));
    EXPECT_EQ(nobody.markWrites, 0);

    FakeMessage update;
    update.sender = "noreply@shop.test";
    EXPECT_TRUE(EmailUtilities::isAnyKindOfJunk(update));
    EXPECT_EQ(update.mark, "UPDATE");

    FakeMessage bodiless;
    // With both bodies empty and an ordinary sender, only the missing body can make this junk.
    bodiless.plain.clear();
    EXPECT_TRUE(EmailUtilities::isAnyKindOfJunk(bodiless));

    FakeMessage newsletter;
    // The phrase is found in spite of its capitals, and the newsletter mark is stored on this path
    // too.
    newsletter.plain = "Manage your Email Preferences";
    EXPECT_TRUE(EmailUtilities::isAnyKindOfJunk(newsletter));
    EXPECT_EQ(newsletter.mark, "NEWSLETTER");
}

} // namespace
} // namespace tarnwick
