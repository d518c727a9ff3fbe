// The folder names read beside libetpan's parser: as the server's bytes, one per LIST
// response in order, other responses' literals skipped. Each answer is fed whole and one
// byte at a time.
#include "maillib/net/ListedNames.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <vector>

using tarnwick::maillib::ListedNames;

namespace {

TEST(ListedNamesTest, NamesComeAsTheServerSentThem)
{
    // Built by length, because a NUL inside a string literal would end the text when it is turned
    // into a QByteArray.
    const QByteArray nul(1, '\0');
    // The sizes in braces must match the bytes that follow them: {9} is Cut, the NUL and after (3
    // + 1 + 5), and {26} covers the 20 bytes of the Forged line, its CRLF and abcd.
    const struct {
        const char *name;
        QByteArray answer;
        std::vector<QByteArray> names;
    } cases[] = {
        {"atom, quoted and literal names",
         "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
         "* LIST () \"/\" \"Dots.in \\\"quotes\\\"\"\r\n"
         "* LIST () \"/\" {9}\r\nCut" +
             nul + "after\r\n4 OK done\r\n",
         {"INBOX", "Dots.in \"quotes\"", "Cut" + nul + "after"}},
        {"XLIST, NIL and escaped delimiters, lower case",
         "* XLIST (\\Inbox) NIL Inbox\r\n* list () \"\\\\\" A\\B\r\n"
         "* LIST () \"/\" {0}\r\n\r\n",
         {"Inbox", "A\\B", ""}},
        {"a literal of another response that looks like LIST inside",
         "* 1 FETCH (UID 1 BODY[] {26}\r\n* LIST () \"/\" Forged\r\nabcd)\r\n"
         "* LIST () \"/\" Real\r\n",
         {"Real"}},
        {"extended data after the name, with a literal",
         "* LIST () \"/\" Box (\"CHILDINFO\" {8}\r\nSUBSCRIB)\r\n* LIST () \"/\" Next\r\n",
         {"Box", "Next"}},
        {"a line that does not read as LIST keeps its place",
         "* LIST oops\r\n* LIST () \"/\" B\r\n",
         {"", "B"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ListedNames whole;
        whole.feed(c.answer.constData(), std::size_t(c.answer.size()));
        EXPECT_EQ(whole.names(), c.names);
        // One byte per call puts a break at every position, also inside a {26} or between CR and
        // LF, so the parser has to carry its state from call to call.
        ListedNames bytewise;
        for (char byte : c.answer)
            bytewise.feed(&byte, 1);
        EXPECT_EQ(bytewise.names(), c.names);
        // Forgetting the names keeps the place in the stream.
        whole.reset();
        EXPECT_TRUE(whole.names().empty());
    }
}

TEST(ListedNamesTest, ANameLongerThanAnyFolderIsNotKept)
{
    // The literal is too long to keep, but its 100000 bytes must still be counted off. The
    // oversized name leaves an empty entry in its place, and B is read as the next response.
    ListedNames names;
    const QByteArray head = "* LIST () \"/\" {100000}\r\n";
    const QByteArray body(100000, 'x');
    names.feed(head.constData(), std::size_t(head.size()));
    names.feed(body.constData(), std::size_t(body.size()));
    const QByteArray rest = "\r\n* LIST () \"/\" B\r\n";
    names.feed(rest.constData(), std::size_t(rest.size()));
    EXPECT_EQ(names.names(), (std::vector<QByteArray>{QByteArray(), "B"}));
}

} // namespace
