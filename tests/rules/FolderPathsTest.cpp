/*
 * Checks how folder paths move between three forms: the generic one with "/", the local one with
 * the account's prefix and delimiter, and the server's one in modified UTF-7. Tables of path,
 * prefix, delimiter and expected result drive most conversions, and two tests send names through a
 * pair of conversions to see that they return unchanged. The last tests cover MailboxNamespace,
 * which does the prefix and encoding work on lists of components.
 */
#include "rules/EmailUtilities.h"
#include "rules/MailboxNamespace.h"

#include <QSet>

#include <gtest/gtest.h>
#include <random>

namespace tarnwick {
namespace {

// One table row. The three inputs stand in the order in which the converters take them; all are
// strings, so swapped columns would still compile.
struct Conversion {
    const char *path; // UTF-8
    const char *prefix;
    const char *delimiter;
    const char *expected;
};

// The tables hold UTF-8 bytes, so names beyond ASCII must be decoded this way to become the
// intended characters.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

using Converter = QString (*)(const QString &, const QString &, const QString &);

// Taking a function pointer of one exact type picks the overload with prefix and delimiter, since
// some converters also have a form that takes an account. The inputs go into the failure text
// because the rows have no names.
void expectConversions(Converter convert, std::initializer_list<Conversion> cases)
{
    for (const auto &c : cases) {
        EXPECT_EQ(convert(u8(c.path), u8(c.prefix), u8(c.delimiter)), u8(c.expected))
            << "path '" << c.path << "' prefix '" << c.prefix << "' delimiter '" << c.delimiter
            << "'";
    }
}

// Both "." and "/" count as level separators and are rewritten to the given delimiter, after which
// one trailing delimiter is dropped: "Work.Projects/" becomes "Work/Projects/" and then
// "Work/Projects".
TEST(FolderPathsTest, OneSeparator)
{
    struct Case {
        const char *path;
        const char *delimiter;
        const char *expected;
    };
    const Case cases[] = {
        {"Tarnwick/ReviewLists/Home/Incomplete", ".", "Tarnwick.ReviewLists.Home.Incomplete"},
        {"Work.Projects/", "/", "Work/Projects"},
        {"A/B", "/", "A/B"},
        {"A/B//", "/", "A/B/"}, // one trailing delimiter only
        {"A.B/C", ".", "A.B.C"},
        {"", ".", ""},
        // Without a delimiter the levels are kept apart by "/" rather than run together.
        {"Work.Projects/Plan", "", "Work/Projects/Plan"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EmailUtilities::folderPath(u8(c.path), u8(c.delimiter)), u8(c.expected))
            << c.path;
}

// The prefix is put in front unless the path already starts with it, is the bare "INBOX" or is
// empty; then the separators are unified. "Tarnwick/SetAside" first becomes
// "INBOX.Tarnwick/SetAside" and then "INBOX.Tarnwick.SetAside". With no delimiter the prefix's own
// "." turns into "/" as well.
TEST(FolderPathsTest, GenericToLocal)
{
    expectConversions(
        &EmailUtilities::folderPathWithRoot,
        {
            {"Tarnwick/SetAside", "INBOX.", ".", "INBOX.Tarnwick.SetAside"},
            {"INBOX", "INBOX.", ".", "INBOX"},
            {"INBOX.Tarnwick/Sent", "INBOX.", ".", "INBOX.Tarnwick.Sent"},
            {"Tarnwick/SetAside", "", "", "Tarnwick/SetAside"},
            {"Tarnwick/SetAside", "", ".", "Tarnwick.SetAside"},
            {"Tarnwick/SetAside", "", "/", "Tarnwick/SetAside"},
            {"Tarnwick/SetAside", "INBOX.", "", "INBOX/Tarnwick/SetAside"},
            {"", "INBOX.", ".", ""},
            {"Tarnwick/ReviewOn/12252015", "INBOX.", ".", "INBOX.Tarnwick.ReviewOn.12252015"},
        });
}

// The prefix is cut off only where the path starts with it and goes on after it; a path outside
// the prefix just has its separators turned into "/". A trailing separator survives here, so
// "INBOX." gives "INBOX/".
TEST(FolderPathsTest, LocalToGeneric)
{
    expectConversions(&EmailUtilities::folderPathWithoutRoot,
                      {
                          {"INBOX.Tarnwick.SetAside", "INBOX.", ".", "Tarnwick/SetAside"},
                          {"INBOX", "INBOX.", ".", "INBOX"},
                          {"INBOX.", "INBOX.", ".", "INBOX/"}, // not longer than the prefix
                          {"Work.Projects", "", "", "Work/Projects"},
                          {"Work/Projects", "", "", "Work/Projects"},
                          {"Tarnwick/SetAside", "", "/", "Tarnwick/SetAside"},
                          {"Other.Folder", "INBOX.", ".", "Other/Folder"},
                      });
}

// Adds a missing prefix, unifies the separators and encodes the names in modified UTF-7. There "&"
// is written "&-", and "ü", U+00FC, is 16 bits cut into groups of six, 000000 001111 110000, which
// give "APw" and so "&APw-". The look-alikes U+2024 and U+2215 must turn back into "." and "/"
// only after the separators are unified, or they would be taken for separators themselves.
TEST(FolderPathsTest, LocalToServer)
{
    expectConversions(&EmailUtilities::encodedForServerFolderPath,
                      {
                          {"INBOX.Été", "INBOX.", ".", "INBOX.&AMk-t&AOk-"},
                          {"INBOX", "INBOX.", ".", "INBOX"},
                          {"INBOX.", "INBOX.", ".", "INBOX"},
                          {"Entwürfe", "", "/", "Entw&APw-rfe"},
                          {"A&B", "", "/", "A&-B"},
                          {"Tarnwick/SetAside", "", "", "Tarnwick/SetAside"},
                          {"Tarnwick/SetAside", "INBOX.", ".", "INBOX.Tarnwick.SetAside"},
                          {"INBOX.Tarnwick.Räume", "INBOX.", ".", "INBOX.Tarnwick.R&AOQ-ume"},
                          {"Archiv/2015/März", "", "/", "Archiv/2015/M&AOQ-rz"},
                          {"日本語/メール", "", "/", "&ZeVnLIqe-/&MOEw,DDr-"},
                          // Not under the prefix, so relative to it like any unprefixed path.
                          {"INBOXES", "INBOX.", ".", "INBOX.INBOXES"},
                          // A name's own "." and "/", shown as look-alikes, go back as they were.
                          {"Work/Plan\u2024B", "", "/", "Work/Plan.B"},
                          {"INBOX.A\u2215B.C", "INBOX.", ".", "INBOX.A/B.C"},
                          {"Caf\u00e9\u2024b", "", "/", "Caf&AOk-.b"},
                          // Generic separators are still folded.
                          {"Work.Plan/B", "", "/", "Work/Plan/B"},
                          {"A/B//", "", "/", "A/B/"},
                      });
}

// Runs the other way: split at the server's delimiter, decode, and replace a "." or "/" inside a
// name by its look-alike, because the local form treats both plain characters as separators. With
// ":" as delimiter, "A.b/c" is one folder and has both replaced. A trailing delimiter is dropped.
TEST(FolderPathsTest, ServerToLocal)
{
    expectConversions(&EmailUtilities::decodedForLocalFolderPath,
                      {
                          {"INBOX.&AMk-t&AOk-", "INBOX.", ".", "INBOX.Été"},
                          {"INBOX", "INBOX.", ".", "INBOX"},
                          // Only the delimiter separates: "Plan.B" is one folder, not B in
                          // Plan, and "A/B" one folder of a "." server.
                          {"Work/Plan.B", "", "/", "Work/Plan\u2024B"},
                          {"INBOX.A/B.C", "INBOX.", ".", "INBOX.A\u2215B.C"},
                          {"A.b/c", "", ":", "A\u2024b\u2215c"},
                          {"Caf&AOk-.b", "", "/", "Caf\u00e9\u2024b"},
                          {"Work/", "", "/", "Work"},
                          {"Entw&APw-rfe", "", "/", "Entwürfe"},
                          {"A&-B", "", "/", "A&B"},
                          {"&ZeVnLIqe-/&MOEw,DDr-", "", "", "日本語/メール"},
                          // Names that are not modified UTF-7 stay as the server sent them.
                          {"INBOX.&Jjo.Caf\xc3\xa9", "INBOX.", ".", "INBOX.&Jjo.Café"},
                          {"&AC8-", "", "/", "&AC8-"}, // an encoded "/" is not accepted
                      });
}

// Whatever a server names its folders, the local form leads back to that very name, and two
// names never share one local path.
TEST(FolderPathsTest, ServerNamesComeBackFromTheLocalForm)
{
    struct Case {
        const char *prefix;
        const char *delimiter;
        std::vector<const char *> names;
    };
    // The names are chosen to collide if separators were simply unified: "Work.Plan" and
    // "Work/Plan" are two different places on a "/" server, and so are "INBOX.A/B" and "INBOX.A.B"
    // on a "." server.
    const Case cases[] = {
        {"", "/", {"Work", "Work.Plan", "Work/Plan", "Work/Plan.B", ".hidden", "a..b", "A&-B.C"}},
        {"INBOX.", ".", {"INBOX", "INBOX.A", "INBOX.A/B", "INBOX.A.B", "INBOX./x", "INBOX.A//B"}},
    };
    for (const Case &c : cases) {
        // A new set for each namespace, since local paths need to be unique only within one
        // account.
        QSet<QString> locals;
        for (const char *name : c.names) {
            const QString local =
                EmailUtilities::decodedForLocalFolderPath(u8(name), u8(c.prefix), u8(c.delimiter));
            EXPECT_EQ(
                EmailUtilities::encodedForServerFolderPath(local, u8(c.prefix), u8(c.delimiter)),
                u8(name))
                << name << " as " << local.toStdString();
            EXPECT_FALSE(locals.contains(local)) << name << " as " << local.toStdString();
            locals.insert(local);
        }
    }
}

// The path is split at "." and "/", empty parts are dropped, and the rest is joined by "?" inside
// a pair of "*". As "?" stands for one character, the pattern fits whatever delimiter an account
// uses: "/Tarnwick//Sent/" leaves Tarnwick and Sent, hence "*Tarnwick?Sent*". With no part left it
// is a single "*", which matches anything.
TEST(FolderPathsTest, MatchPattern)
{
    struct Case {
        const char *path;
        const char *pattern;
    };
    const Case cases[] = {
        {"INBOX.Tarnwick.SetAside", "*INBOX?Tarnwick?SetAside*"},
        {"/Tarnwick//Sent/", "*Tarnwick?Sent*"},
        {"Tarnwick/SetAside", "*Tarnwick?SetAside*"},
        {"", "*"},
        {"./.", "*"},
        {"A/./B", "*A?B*"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EmailUtilities::genericFolderPathForPredicate(u8(c.path)), u8(c.pattern))
            << c.path;
}

TEST(FolderPathsTest, AccountFormsUseTheAccountsNamespace)
{
    AccountValues account;
    account.prefix = QStringLiteral("INBOX.");
    account.delimiter = QStringLiteral(".");
    // Given an account, folderPath also adds the prefix, while the form with only a delimiter just
    // unifies the separators.
    EXPECT_EQ(EmailUtilities::folderPath(QStringLiteral("Tarnwick/SetAside"), account),
              QStringLiteral("INBOX.Tarnwick.SetAside"));
    EXPECT_EQ(
        EmailUtilities::standardizedFolderPath(QStringLiteral("INBOX.Tarnwick.SetAside"), account),
        QStringLiteral("Tarnwick/SetAside"));
    EXPECT_EQ(EmailUtilities::encodedForServerFolderPath(u8("INBOX.Été"), account),
              QStringLiteral("INBOX.&AMk-t&AOk-"));
    EXPECT_EQ(
        EmailUtilities::decodedForLocalFolderPath(QStringLiteral("INBOX.&AMk-t&AOk-"), account),
        u8("INBOX.Été"));
}

// Any readable name the user can give a folder must come back unchanged from the server.
TEST(FolderPathsTest, LocalServerRoundTrip)
{
    struct Namespace {
        const char *prefix;
        const char *delimiter;
    };
    // The fixed seed makes a failure repeatable with the same standard library; another library
    // may draw other names from the same seed.
    std::mt19937 rng(42);
    // At least one character, because an empty last component would leave a trailing delimiter,
    // which the conversion to the server form drops.
    std::uniform_int_distribution<int> lengthDist(1, 12);
    std::uniform_int_distribution<int> kindDist(0, 3);
    std::uniform_int_distribution<int> letterDist('a', 'z');
    // Starts above the control characters and ends just before the surrogates at 0xd800, which are
    // not characters on their own.
    std::uniform_int_distribution<int> bmpDist(0xa0, 0xd7ff);
    // Characters from here on take two UTF-16 units, so they test that the encoding carries a
    // surrogate pair through whole.
    std::uniform_int_distribution<int> astralDist(0x10000, 0x10ffff);
    const auto randomComponent = [&] {
        std::u32string text;
        const int length = lengthDist(rng);
        for (int k = 0; k < length; ++k) {
            // The four kinds are equally likely. "&" gets a kind of its own because it opens an
            // encoded run and must be escaped even next to one. Plain "." and "/" are not drawn,
            // as they would add levels to the path.
            switch (kindDist(rng)) {
            case 0:
                text.push_back(static_cast<char32_t>(letterDist(rng)));
                break;
            case 1:
                text.push_back(U'&');
                break;
            case 2:
                text.push_back(static_cast<char32_t>(bmpDist(rng)));
                break;
            default:
                text.push_back(static_cast<char32_t>(astralDist(rng)));
                break;
            }
        }
        return QString::fromUcs4(text.data(), qsizetype(text.size()));
    };
    for (const Namespace &ns : {Namespace{"INBOX.", "."}, Namespace{"", "/"}}) {
        const QString prefix = u8(ns.prefix);
        const QString delimiter = u8(ns.delimiter);
        for (int n = 0; n < 500; ++n) {
            QStringList components;
            for (int k = 0; k < 3; ++k)
                components.append(randomComponent());
            const QString local = prefix + components.join(delimiter);
            const QString server =
                EmailUtilities::encodedForServerFolderPath(local, prefix, delimiter);
            // The server form may contain only printable ASCII; anything else would mean that a
            // character went out unencoded.
            for (QChar c : server)
                ASSERT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7f) << server.toStdString();
            // Fatal on purpose: the first name that does not return ends the test instead of
            // filling the log with up to a thousand failures.
            ASSERT_EQ(EmailUtilities::decodedForLocalFolderPath(server, prefix, delimiter), local)
                << server.toStdString();
        }
    }
}

// A plain comparison with the start of the path, including the final delimiter, so "INBOX" itself
// lies outside "INBOX.". An empty prefix contains any path.
TEST(MailboxNamespaceTest, Contains)
{
    const MailboxNamespace prefixed(QStringLiteral("INBOX."), u'.');
    EXPECT_TRUE(prefixed.contains(QStringLiteral("INBOX.Sent")));
    EXPECT_TRUE(prefixed.contains(QStringLiteral("INBOX.")));
    EXPECT_FALSE(prefixed.contains(QStringLiteral("INBOX")));
    EXPECT_FALSE(prefixed.contains(QStringLiteral("inbox.Sent"))); // exact case
    EXPECT_TRUE(MailboxNamespace(QString(), u'/').contains(QStringLiteral("anything")));
}

// Each component is encoded on its own before the delimiter joins them, so a "&" in a name becomes
// "&-" and cannot be mistaken for the start of an encoded run.
TEST(MailboxNamespaceTest, PathForComponents)
{
    EXPECT_EQ(MailboxNamespace(QStringLiteral("INBOX."), u'.')
                  .pathForComponents({u8("Été"), QStringLiteral("A&B")}),
              QStringLiteral("INBOX.&AMk-t&AOk-.A&-B"));
    // A prefix without its delimiter gets one.
    EXPECT_EQ(MailboxNamespace(QStringLiteral("INBOX"), u'.').pathForComponents({u8("a")}),
              QStringLiteral("INBOX.a"));
    EXPECT_EQ(MailboxNamespace(QString(), u'/').pathForComponents({u8("a"), u8("b")}),
              QStringLiteral("a/b"));
}

// The inverse of pathForComponents. A path outside the prefix gives no value, which a caller must
// tell apart from an empty list.
TEST(MailboxNamespaceTest, ComponentsFromPath)
{
    const MailboxNamespace prefixed(QStringLiteral("INBOX."), u'.');
    EXPECT_EQ(prefixed.componentsFromPath(QStringLiteral("INBOX.&AMk-t&AOk-.Sub")),
              (QStringList{u8("Été"), u8("Sub")}));
    EXPECT_FALSE(prefixed.componentsFromPath(QStringLiteral("Other.Folder")).has_value());
    const MailboxNamespace plain(QString(), u'/');
    EXPECT_EQ(plain.componentsFromPath(QStringLiteral("/a/b")), (QStringList{u8("a"), u8("b")}));
    // A leading delimiter is ignored, but an empty level in the middle is kept as an empty string,
    // so the levels after it do not move up.
    EXPECT_EQ(plain.componentsFromPath(QStringLiteral("a//b")),
              (QStringList{u8("a"), QString(), u8("b")}));
    // "&Jjo" lacks the closing "-", so it stays as it is, and the other component is still read.
    EXPECT_EQ(plain.componentsFromPath(QStringLiteral("&Jjo/ok")),
              (QStringList{u8("&Jjo"), u8("ok")}));
}

} // namespace
} // namespace tarnwick
