// The reply a Nexil row opens, worked out from the thread's primary message in a real store:
// the subject rule, To from Reply-To or the sender, Cc without the sender and the user's own
// addresses and with quotes made apostrophes, and the body fallback.
#include "nexil/NexilReply.h"

#include "store/Contact.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "tests/support/ScopedDataHome.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Builds contacts and messages straight in the main context of a fresh store and checks the
// NexilReply worked out from them. The tests never save the records, as forMessage() is handed the
// live objects. Each test makes its own messages, passes them to reply(), which supplies the rule
// for the user's addresses, and compares one or more fields of the result.
class NexilReplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        ASSERT_TRUE(main);
    }
    Contact *contact(const QString &email, const QString &name = QString())
    {
        Contact *c = insertRecord<Contact>(*main);
        c->setEmail(email);
        c->setName(name);
        return c;
    }
    // A null `from` leaves all three sender fields unset, the case of a message with nobody to
    // answer.
    Message *message(const QString &subject, Contact *from)
    {
        Message *m = insertRecord<Message>(*main);
        m->setSubject(subject);
        if (from) {
            m->setFromContact(from);
            m->setFromAddress(from->email());
            m->setFromName(from->name());
        }
        return m;
    }
    // The callback decides which addresses are the user's own; here there are two, and both must
    // drop out of the Cc.
    NexilReply reply(const Message &m) const
    {
        return NexilReply::forMessage(m, [](const QString &address) {
            return address == QLatin1String("me@example.test") ||
                   address == QLatin1String("alias@example.test");
        });
    }

    // Declared first so that it is destroyed last, after the store and its context.
    test::ScopedDataHome home;
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
};

TEST_F(NexilReplyTest, SubjectsGetOneRePrefix)
{
    // A leading "re:" in either case is kept as written, even with no space after it. The colon
    // matters: "Reply soon" begins with the same two letters and still gets the prefix.
    const struct {
        const char *subject;
        const char *expected;
    } cases[] = {{"re: x", "re: x"},
                 {"RE:x", "RE:x"},
                 {"Re: Re: x", "Re: Re: x"},
                 {"Fwd: x", "Re: Fwd: x"},
                 {"x", "Re: x"},
                 {"", "Re: "},
                 {"Reply soon", "Re: Reply soon"}};
    for (const auto &c : cases) {
        Message *m = message(QString::fromUtf8(c.subject), contact("ann@example.test", "Ann"));
        EXPECT_EQ(reply(*m).subject, QString::fromUtf8(c.expected)) << c.subject;
    }
    Message *none = message(QString(), contact("ann@example.test"));
    EXPECT_EQ(reply(*none).subject, "Re: ");
}

TEST_F(NexilReplyTest, ToIsTheReplyToAddressElseTheSender)
{
    Contact *ann = contact("ann@example.test", "Ann");
    Message *plain = message("x", ann);
    EXPECT_EQ(reply(*plain).to, "ann@example.test");

    // A Reply-To address that differs from the sender is the To and stays in the Cc.
    Message *listed = message("x", ann);
    listed->addReplyToObject(contact("list@example.test", "The List"));
    EXPECT_EQ(reply(*listed).to, "list@example.test");
    EXPECT_EQ(reply(*listed).cc, "The List <list@example.test>");

    // A Reply-To contact without an address is passed over, so the To falls back to the sender.
    Message *blankReplyTo = message("x", ann);
    blankReplyTo->addReplyToObject(contact(QString(), "Nobody"));
    EXPECT_EQ(reply(*blankReplyTo).to, "ann@example.test");

    Message *nobody = message("x", nullptr);
    EXPECT_TRUE(reply(*nobody).to.isEmpty());
}

TEST_F(NexilReplyTest, CcLeavesOutTheSenderAndTheUsersAddressesAndQuotes)
{
    Contact *ann = contact("ann@example.test", "Ann");
    Message *m = message("x", ann);
    // Me and the alias match the user's addresses and Ann is the sender, so Bob and cy remain, To
    // before Cc. A contact without a name is written as the bare address.
    m->addToObject(contact("me@example.test", "Me"));
    m->addToObject(contact("bob@example.test", "Bob \"The Builder\""));
    m->addCcObject(contact("alias@example.test"));
    m->addCcObject(contact("cy@example.test"));
    const NexilReply r = reply(*m);
    EXPECT_EQ(r.cc, "Bob 'The Builder' <bob@example.test>, cy@example.test");
    EXPECT_FALSE(r.cc.contains(u'"'));

    // The sender is taken out once: a sender who is also addressed stays in the Cc once.
    Message *self = message("x", ann);
    self->addCcObject(ann);
    EXPECT_EQ(reply(*self).cc, "Ann <ann@example.test>");
}

TEST_F(NexilReplyTest, TheBodyIsTheHtmlElseThePlainText)
{
    // An empty HTML body counts as missing just as a null one does. With no MessageBody at all,
    // the reply's body is null.
    const struct {
        const char *html;
        const char *plain;
        const char *expected;
    } cases[] = {
        {"<p>hi</p>", "hi", "<p>hi</p>"}, {"", "plain", "plain"}, {nullptr, "plain", "plain"}};
    for (const auto &c : cases) {
        Message *m = message("x", contact("ann@example.test"));
        MessageBody *body = insertRecord<MessageBody>(*main);
        body->setHtmlBody(c.html ? QString::fromUtf8(c.html) : QString());
        body->setBody(QString::fromUtf8(c.plain));
        m->setMessageBody(body);
        EXPECT_EQ(reply(*m).body, QString::fromUtf8(c.expected)) << (c.html ? c.html : "null");
    }
    EXPECT_TRUE(reply(*message("x", contact("ann@example.test"))).body.isNull());
}

} // namespace
