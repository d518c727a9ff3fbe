#include "rules/EmailUtilities.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The compose form takes raw pointers to contacts, so these objects must outlive the call; the
// tests keep them on the stack.
struct FakeContact final : ContactInterface {
    FakeContact(QString address, QString displayName)
        : address(std::move(address))
        , displayName(std::move(displayName))
    {
    }
    QString email() const override { return address; }
    QString name() const override { return displayName; }
    QString address;
    QString displayName;
};

TEST(ContactTextTest, NamesAndHandles)
{
    EXPECT_EQ(ContactText::nameFlippedCorrectly("Smith, Anna"), "Anna Smith");
    EXPECT_EQ(ContactText::nameFlippedCorrectly("Anna Smith"), "Anna Smith");
    // The part after the comma goes first, then a blank, then the part before it. With nothing
    // after the comma the blank stays in front.
    EXPECT_EQ(ContactText::nameFlippedCorrectly("Smith,"), " Smith");
    EXPECT_EQ(ContactText::nameFlippedCorrectly(QString()), "");
    // A one-letter name gives way to the address.
    EXPECT_EQ(ContactText::nameOrEmail("A", "a@x.test"), "a@x.test");
    EXPECT_EQ(ContactText::nameOrEmail("Smith,\tAnna ", "a@x.test"), "Anna Smith");
    // This form keeps the name as written and does not flip it.
    EXPECT_EQ(ContactText::nameAndEmail("Smith, Anna", "a@x.test"), "Smith, Anna (a@x.test)");
    EXPECT_EQ(ContactText::nameAndEmail("", "a@x.test"), "a@x.test");

    EXPECT_EQ(ContactText::firstName("Anna Maria Smith"), "Anna");
    EXPECT_EQ(ContactText::firstName("Smith,  Anna "), "Anna");
    EXPECT_EQ(ContactText::firstName("Anna"), "Anna");
    EXPECT_EQ(ContactText::firstName("anna@example.test"), "anna");
    EXPECT_EQ(ContactText::emailHandle("anna@example.test"), "anna");
    EXPECT_EQ(ContactText::emailHandle("anna"), "anna");
    EXPECT_EQ(ContactText::firstNameOrEmailHandle("", "ben@example.test"), "ben");
}

// The flag chooses the short form: first names, and the part before "@" where there is no name.
// Two senders are joined by "and", three take commas as well.
TEST(ContactTextTest, SendersLine)
{
    using Senders = ContactText::Senders;
    EXPECT_EQ(EmailUtilities::stringOfContacts({}, false), "");
    EXPECT_EQ(EmailUtilities::stringOfContacts(Senders{{"anna@x.test", ""}}, false), "anna@x.test");
    EXPECT_EQ(EmailUtilities::stringOfContacts(Senders{{"anna@x.test", ""}}, true), "anna");
    EXPECT_EQ(
        EmailUtilities::stringOfContacts(Senders{{"a@x.test", "Anna"}, {"b@x.test", "Ben"}}, false),
        "Anna and Ben");
    EXPECT_EQ(EmailUtilities::stringOfContacts(
                  Senders{{"a@x.test", "Anna Smith"}, {"b@x.test", "Ben"}, {"c@x.test", ""}}, true),
              "Anna, Ben, and c");
}

TEST(ContactTextTest, ComposeForm)
{
    const FakeContact flipped("anna@x.test", "Smith, Anna, Jr");
    const FakeContact upper("BEN@X.TEST", "");
    const FakeContact noAddress("", "Nobody");
    // A contact without an address is left out, and addresses are lowercased. The second comma of
    // the flipped name turns into a blank beside the one already there, hence two blanks before
    // "Jr".
    EXPECT_EQ(EmailUtilities::composeStyleStringForContacts(
                  QList<const ContactInterface *>{&flipped, &noAddress, &upper}),
              "Anna  Jr Smith <anna@x.test>, ben@x.test");
}

TEST(ContactTextTest, AddressChecks)
{
    for (const char *bad : {"bob", "bob@localhost", "bob.smith", ""})
        EXPECT_TRUE(EmailUtilities::badAddress(bad)) << bad;
    // An "@" and a "." anywhere are enough, which is why this odd text passes while
    // "bob@localhost" does not.
    EXPECT_FALSE(EmailUtilities::badAddress("x.@"));
    EXPECT_FALSE(EmailUtilities::badAddress("Bob <bob@example.test>"));

    // The fields are split at commas. The empty piece between the two commas is skipped, and
    // pieces are not trimmed, so the blank stays in " bad".
    EXPECT_EQ(EmailUtilities::badAddressesInTo("ann@example.test,, bad", "", ""),
              QStringList{" bad"});
    EXPECT_EQ(EmailUtilities::badAddressesErrorStringInTo("ann@example.test,, bad", "", ""),
              "Invalid email address: ' bad'");
    // Bad addresses from the three fields share one message, in field order, and more than one
    // switches it to the plural.
    EXPECT_EQ(EmailUtilities::badAddressesErrorStringInTo("bob", QString(), "ann"),
              "Invalid email addresses: 'bob', 'ann'");
    EXPECT_EQ(EmailUtilities::badAddressesErrorStringInTo("a@b.c", "d@e.f", ""), "");
}

} // namespace
} // namespace tarnwick
