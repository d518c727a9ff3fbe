/*
 * Checks that address lists parse into mailbox and display name pairs, and that an address written
 * as header text reads back unchanged. The parsing test feeds raw text to parseAddressList. The
 * writing tests compare rfc822Text with exact strings or look for its quotes, and one of them
 * sends the result through the parser again. The tests share no state, so their order does not
 * matter.
 */
#include "maillib/mime/Address.h"

#include <gtest/gtest.h>

using namespace tarnwick::maillib;

TEST(Address, ParsesPlainAddressLists)
{
    // A group such as "Team: a, b;" gives its members as plain entries and loses the group name.
    // In the last case the text up to the colon goes the same way, so only what follows it is left
    // as the name.
    const struct {
        const char *text;
        QList<Address> expected;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"ann@example.com", {{"ann@example.com", ""}}},
        {"Ann Lee <ann@example.com>, bob@example.org",
         {{"ann@example.com", "Ann Lee"}, {"bob@example.org", ""}}},
        {"\"Lee, Ann\" <ann@example.com>, carol@example.net",
         {{"ann@example.com", "Lee, Ann"}, {"carol@example.net", ""}}},
        {"Jürgen Müller <jm@example.de>", {{"jm@example.de", "Jürgen Müller"}}},
        {"Team: a@example.com, b@example.com;, c@example.com",
         {{"a@example.com", ""}, {"b@example.com", ""}, {"c@example.com", ""}}},
        {"Ann\r\nBcc: eve@example.com <ann@example.com>", {{"ann@example.com", "eve@example.com"}}},
    };
    for (const auto &c : cases) {
        const QList<Address> parsed = parseAddressList(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.size(), c.expected.size()) << c.text;
        // The size check above does not end the test, so the loop stops at the shorter list to
        // keep both indexes in range.
        for (qsizetype i = 0; i < std::min(parsed.size(), c.expected.size()); ++i) {
            EXPECT_EQ(parsed[i].mailbox, c.expected[i].mailbox) << c.text;
            EXPECT_EQ(parsed[i].displayName, c.expected[i].displayName) << c.text;
        }
    }
}

TEST(Address, Rfc822TextRoundTrips)
{
    const QList<Address> addresses = {{"ann@example.com", ""},
                                      {"ann@example.com", "Ann Lee"},
                                      {"ann@example.com", "Lee, Ann"},
                                      {"ann@example.com", "Say \"hi\" \\ bye"},
                                      {"ann@example.com", QString::fromUtf8("Jürgen")}};
    EXPECT_EQ(addresses[0].rfc822Text(), "ann@example.com");
    EXPECT_EQ(addresses[1].rfc822Text(), "Ann Lee <ann@example.com>");
    EXPECT_EQ(addresses[2].rfc822Text(), "\"Lee, Ann\" <ann@example.com>");
    // Inside the quotes each quote mark and backslash of the name gains one backslash.
    EXPECT_EQ(addresses[3].rfc822Text(), "\"Say \\\"hi\\\" \\\\ bye\" <ann@example.com>");
    for (const Address &address : addresses) {
        // Appended after text already there, as a header's address list is built.
        QString list = QStringLiteral("bo@example.com,");
        address.appendRfc822Text(list);
        // Appending must add just the address's own text, with no separator, and leave the earlier
        // text alone.
        EXPECT_EQ(list, "bo@example.com," + address.rfc822Text());
        const QList<Address> back = parseAddressList(address.rfc822Text());
        // Stops the test here if nothing was parsed, since first() needs a non-empty list.
        ASSERT_EQ(back.size(), 1) << address.rfc822Text().toStdString();
        EXPECT_EQ(back.first(), address) << address.rfc822Text().toStdString();
    }
}

TEST(Address, Rfc822TextQuotesNamesWithSpecialsOrOuterSpaces)
{
    // A single dot is enough to need quotes ("A. Lee"), while a hyphen, underscore, apostrophe or
    // non-ASCII letter is not.
    const struct {
        const char *name;
        bool quoted;
    } cases[] = {
        {"Ann Lee", false},       {"Ann-Lee_O'Neil!", false},
        {"Jürgen Müller", false}, {" Ann", true},
        {"Ann ", true},           {"Ann (work)", true},
        {"Ann <x>", true},        {"Ann [x]", true},
        {"Ann: x", true},         {"Ann; x", true},
        {"ann@work", true},       {"Ann \\ x", true},
        {"Lee, Ann", true},       {"A. Lee", true},
        {"Say \"hi\"", true},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QString text = Address{"ann@example.com", name}.rfc822Text();
        // None of the unquoted names starts with a quote mark, so the first character alone tells
        // the two forms apart.
        EXPECT_EQ(text.startsWith(u'"'), c.quoted) << c.name << " -> " << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral(" <ann@example.com>"))) << text.toStdString();
    }
}
