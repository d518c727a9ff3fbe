// The number check beside libetpan's parser: which responses it refuses, and that strings,
// literals and prose never count as numbers. Each answer is fed whole and one byte at a time.
#include "maillib/net/ImapNumberGuard.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <vector>

using tarnwick::maillib::ImapNumberGuard;

namespace {

// One server answer and what the guard must report once it has read the whole of it.
struct Case {
    const char *name;
    QByteArray answer;
    // Counted from 0 in order of arrival, not by message number: {0, 2} means the first and third
    // FETCH.
    std::vector<int> refusedFetches; // indexes of the FETCH responses refused
    // Counts the refused responses too, so three FETCH lines with two refused still give 3.
    int fetchCount;
    const char *fault; // the non-FETCH finding, "" for none
};

// Ends the last part with CRLF as well. A part that closes with a count such as {25} therefore
// announces a literal whose bytes begin with the next part.
QByteArray lines(std::initializer_list<const char *> parts)
{
    QByteArray out;
    for (const char *part : parts)
        out += QByteArray(part) + "\r\n";
    return out;
}

// Compares the guard's findings after the last byte. Both ways of feeding go through this one
// check, so they have to agree on the count, the refused indexes and the exact text of the fault.
void expectCase(const Case &c, ImapNumberGuard &guard)
{
    EXPECT_EQ(guard.fetchCount(), c.fetchCount);
    std::vector<int> refused;
    for (int i = 0; i < guard.fetchCount(); ++i) {
        if (guard.fetchRefused(i))
            refused.push_back(i);
    }
    EXPECT_EQ(refused, c.refusedFetches);
    EXPECT_EQ(guard.fault().toStdString(), c.fault);
}

TEST(ImapNumberGuardTest, RefusesNumbersOutOfTheirRangeAndNothingElse)
{
    // The literal counts are exact, and a changed text needs a changed count. "UID 0 (UID
    // 99999999999)" is 23 bytes and its CRLF makes 25, so the ")" in the next part closes the
    // FETCH. "UIDNEXT 0" fills {9}, and the STATUS list follows it on the same line. A wrong count
    // would let the guard read literal text as protocol, or protocol as literal.
    const Case cases[] = {
        {"UIDs above 2^32-1",
         lines({"* 1 FETCH (UID 4294967297 FLAGS (\\Seen))", "* 2 FETCH (UID 4294967295)",
                "* 3 FETCH (FLAGS () UID 99999999999999999999999)", "a1 OK done"}),
         {0, 2},
         3,
         ""},
        {"UID 0, negative, missing and non-numeric",
         lines({"* 1 FETCH (UID 0)", "* 2 FETCH (UID -1)", "* 3 FETCH (UID)", "* 4 FETCH (UID x1)",
                "* 5 FETCH (UID 12)", "a1 OK done"}),
         {0, 1, 2, 3},
         5,
         ""},
        {"message numbers",
         lines({"* 4294967299 FETCH (UID 7)", "* 0 FETCH (UID 8)", "* 9 FETCH (UID 9)"}),
         {0, 1},
         3,
         ""},
        {"sizes",
         lines({"* 1 FETCH (UID 3 RFC822.SIZE 4294967296)", "* 2 FETCH (RFC822.SIZE 0 UID 4)"}),
         {0},
         2,
         ""},
        {"strings and literals are not numbers",
         lines({"* 1 FETCH (UID 5 ENVELOPE (\"Mon, 7 Dec 2026\" \"UID 4294967297 \\\" UID 0\" NIL "
                "NIL NIL NIL NIL NIL NIL \"<a@b>\") BODY[HEADER.FIELDS (REFERENCES)] {25}",
                "UID 0 (UID 99999999999)", ")", "* 2 FETCH (UID 6 FLAGS (UID $4294967297))"}),
         {},
         2,
         ""},
        {"MODSEQ is 64 bits",
         lines({"* 1 FETCH (UID 5 MODSEQ (12345678901234))",
                "* OK [HIGHESTMODSEQ 98765432109876] x"}),
         {},
         1,
         ""},
        {"UIDVALIDITY that is no number",
         lines({"* OK [UIDVALIDITY abc] UIDs valid", "a1 OK [READ-WRITE] x"}),
         {},
         0,
         "UIDVALIDITY abc"},
        {"UIDVALIDITY 0", lines({"* OK [UIDVALIDITY 0] x"}), {}, 0, "UIDVALIDITY 0"},
        {"UIDNEXT too large",
         lines({"* 3 EXISTS", "* OK [UIDNEXT 4294967301] x"}),
         {},
         0,
         "UIDNEXT 4294967301"},
        {"UIDVALIDITY without a value",
         lines({"* OK [UIDVALIDITY] x"}),
         {},
         0,
         "UIDVALIDITY (none)"},
        {"EXISTS too large", lines({"* 4294967296 EXISTS"}), {}, 0, "4294967296 EXISTS"},
        {"prose after a code is free",
         lines({"* OK [ALERT] UID 0 and 4294967297 {5}", "* OK UIDNEXT -3",
                "a2 NO [UIDNEXT 5] ignore 99999999999"}),
         {},
         0,
         ""},
        {"STATUS values",
         lines({"* STATUS \"UIDNEXT 0\" (MESSAGES 3 UIDNEXT 4294967301 UIDVALIDITY 7)"}),
         {},
         0,
         "UIDNEXT 4294967301"},
        {"STATUS of a literal name",
         lines({"* STATUS {9}", "UIDNEXT 0 (MESSAGES 0 UIDVALIDITY 1)"}),
         {},
         0,
         ""},
        {"SEARCH",
         lines({"* SEARCH 1 2 4294967297 (MODSEQ 99999999999)"}),
         {},
         0,
         "SEARCH 4294967297"},
        {"COPYUID sets",
         lines({"a3 OK [COPYUID 9 1:2,5 101:4294967300] copied"}),
         {},
         0,
         "COPYUID 101:4294967300"},
        {"APPENDUID", lines({"a4 OK [APPENDUID 9 0] stored"}), {}, 0, "APPENDUID 0"},
        {"good answers",
         lines({"* OK [CAPABILITY IMAP4rev1 IDLE] ready", "* FLAGS (\\Seen)",
                "* OK [PERMANENTFLAGS (\\Seen \\*)] ok", "* 0 EXISTS", "* 0 RECENT",
                "* OK [UIDVALIDITY 4294967295] ok", "* OK [UIDNEXT 1] ok",
                "* LIST (\\HasNoChildren) \".\" 4294967297", "* 2 EXPUNGE", "+ idling 0",
                "a5 OK [COPYUID 9 1:2,5 101:103] copied", "a6 OK [APPENDUID 9 12] ok"}),
         {},
         0,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImapNumberGuard whole;
        whole.feed(c.answer.constData(), std::size_t(c.answer.size()));
        expectCase(c, whole);

        // Single bytes split keywords, numbers, CRLF and literal counts between calls, so this
        // passes only if the guard carries its whole reading state from one feed() to the next.
        ImapNumberGuard bytewise;
        for (char byte : c.answer)
            bytewise.feed(&byte, 1);
        expectCase(c, bytewise);
    }
}

// Separates two kinds of state: reset() clears the findings, but not the place reached in the
// stream.
TEST(ImapNumberGuardTest, FindingsLastUntilResetAndTheStreamIsFollowedAcrossIt)
{
    ImapNumberGuard guard;
    const QByteArray first = lines({"* 1 FETCH (UID 0)", "* OK [UIDNEXT 0] x"});
    guard.feed(first.constData(), std::size_t(first.size()));
    EXPECT_TRUE(guard.anyFetchRefused());
    EXPECT_FALSE(guard.fault().isEmpty());

    // A literal announced before reset() is still skipped after it.
    const QByteArray open = "* 2 FETCH (UID 3 BODY[] {12}\r\n";
    guard.feed(open.constData(), std::size_t(open.size()));
    guard.reset();
    // The second FETCH was still open at the reset, and it leaves the count together with the
    // finished one.
    EXPECT_EQ(guard.fetchCount(), 0);
    EXPECT_FALSE(guard.anyFetchRefused());
    EXPECT_TRUE(guard.fault().isEmpty());
    // "* 0 EXISTS" and its CRLF are the 12 bytes owed to the literal, and ")" ends the response
    // begun before the reset. That response is not counted again, so the FETCH of message 4 is the
    // only one found.
    const QByteArray rest = "* 0 EXISTS\r\n)\r\n* 4 FETCH (UID 4)\r\n";
    guard.feed(rest.constData(), std::size_t(rest.size()));
    EXPECT_EQ(guard.fetchCount(), 1);
    EXPECT_FALSE(guard.anyFetchRefused());
    EXPECT_TRUE(guard.fault().isEmpty());
}

} // namespace
