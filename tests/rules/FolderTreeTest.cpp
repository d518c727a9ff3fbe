/*
 * Checks how a flat list of folders becomes the nested outline of the user's own folders and the
 * list offered when choosing a folder. Folder records go through a filter that drops the
 * application's own Tarnwick folders, then into a tree keyed by path component, and from there
 * into an ordered list of nodes and leaves. The tests turn that list into one line of text to
 * compare it whole. The chooser works on plain paths or records and adds the category's default
 * folder, set apart by a marker.
 */
#include "rules/EmailUtilities.h"
#include "rules/SeparatorMarker.h"

#include <deque>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The folder code is used here with pointers to this type, which offers nothing beyond path(), so
// that is all these functions need from a record.
struct FakeFolder {
    QString localPath;
    QString path() const { return localPath; }
};
using Ref = const FakeFolder *;

// Folders with stable addresses, as records of a context have.
struct Folders {
    // A deque keeps its elements in place when it grows at the end; in a vector the pointers in
    // refs would dangle after a reallocation. A copy of this struct would still point into the
    // original's storage.
    std::deque<FakeFolder> storage;
    std::vector<Ref> refs;
    explicit Folders(const QStringList &paths)
    {
        for (const QString &path : paths) {
            storage.push_back({path});
            refs.push_back(&storage.back());
        }
    }
};

AccountValues account(const char *prefix, const char *delimiter)
{
    AccountValues values;
    values.prefix = QString::fromUtf8(prefix);
    values.delimiter = QString::fromUtf8(delimiter);
    return values;
}

// "name=folder{children}" for a node (without "=folder" when it has none), the path for a
// leaf; siblings separated by a space, in outline order.
QString render(const std::vector<FolderTree::Item<Ref>> &items)
{
    QStringList parts;
    for (const auto &item : items) {
        if (!item.isNode) {
            parts.append(item.folder->path());
            continue;
        }
        QString part = item.name;
        if (item.folder)
            part += QLatin1Char('=') + item.folder->path();
        parts.append(part + QLatin1Char('{') + render(item.children) + QLatin1Char('}'));
    }
    return parts.join(QLatin1Char(' '));
}

// Two calls are tested together: the first filters and nests, the second orders the result. In the
// first case "Work" has a folder and also children, so it is a node with its own folder, while
// "Private" exists only as a parent and has none.
TEST(FolderTreeTest, OutlinesOverTheNamespace)
{
    struct Case {
        const char *name;
        const char *prefix;
        const char *delimiter;
        QStringList paths;
        const char *expected;
    };
    // In the sorting case the node Beta is compared as "Beta" and the leaf as "Work/Alpha". B
    // comes before W, so Beta goes first although Alpha would precede it by name.
    const Case cases[] = {
        {"nodes with and without their own folder",
         "",
         "/",
         {"Work", "Work/A", "Work/A/x", "Tarnwick/SetAside", "Private/B"},
         "Private{Private/B} Work=Work{A=Work/A{Work/A/x}}"},
        {"user folders under the prefixed Inbox",
         "INBOX.",
         ".",
         {"INBOX", "INBOX.Tarnwick.Sent", "INBOX.Tarnwick", "INBOX.b", "INBOX.A", "INBOX.A.c"},
         "INBOX=INBOX{A=INBOX.A{INBOX.A.c} INBOX.b}"},
        {"delimiters trimmed from both ends first",
         "",
         "/",
         {"/Work/", "Work/B//"},
         "Work=/Work/{Work/B//}"},
        {"the root is a prefix, not a component",
         "",
         "/",
         {"TarnwickNotes", "Notes", "tarnwick"},
         "Notes tarnwick"},
        {"a node sorts by its name, a leaf by its whole path",
         "",
         "/",
         {"Work/Alpha", "Work/Beta/x"},
         "Work{Beta{Work/Beta/x} Work/Alpha}"},
        {"an empty delimiter is a slash", "", "", {"A/b", "A/B/c", ""}, "A{A/b B{A/B/c}}"},
        {"a case twin keeps one entry per name",
         "",
         "/",
         {"Mail", "mail/x", "Mail/y"},
         "Mail=Mail{Mail/y} mail{mail/x}"},
    };
    for (const Case &c : cases) {
        Folders folders(c.paths);
        const auto values = account(c.prefix, c.delimiter);
        EXPECT_EQ(render(EmailUtilities::convertDictionary(
                      EmailUtilities::nestedAllNonTWFoldersForAccount(values, folders.refs))),
                  QString::fromUtf8(c.expected))
            << c.name;
    }
}

// Looks at the tree before it is ordered. An entry's folder and its children are independent: Work
// has both, the leaf x has only a folder, and Private has only children.
TEST(FolderTreeTest, NestedTreeKeepsTheNodesOwnRecord)
{
    Folders folders({"Work", "Work/A", "Work/A/x", "Tarnwick/SetAside", "Private/B"});
    const auto tree = FolderTree::nested(folders.refs, {}, QStringLiteral("/"));
    // Two entries, Work and Private: nested itself leaves out Tarnwick/SetAside, without a filter
    // being called first.
    ASSERT_EQ(tree.entries.size(), 2u);
    const auto &work = tree.entries.at(QStringLiteral("Work"));
    EXPECT_EQ(work.folder, folders.refs[0]);
    // Fatal, because the next line dereferences the children.
    ASSERT_TRUE(work.children);
    const auto &a = work.children->entries.at(QStringLiteral("A"));
    EXPECT_EQ(a.folder, folders.refs[1]);
    ASSERT_TRUE(a.children);
    EXPECT_EQ(a.children->entries.at(QStringLiteral("x")).folder, folders.refs[2]);
    EXPECT_FALSE(a.children->entries.at(QStringLiteral("x")).children);
    const auto &priv = tree.entries.at(QStringLiteral("Private"));
    EXPECT_EQ(priv.folder, nullptr);
    EXPECT_EQ(priv.children->entries.at(QStringLiteral("B")).folder, folders.refs[4]);
}

// The two filters agree on the Tarnwick folders but not on bracketed ones: "[Olvek]/Sent" is kept
// among records and dropped from paths. Tarnwick counts at the top or right below "INBOX.", not
// deeper, so "Archive/Tarnwick" stays.
TEST(FolderTreeTest, RecordAndPathFilters)
{
    struct Case {
        const char *path;
        bool recordKept;
        bool pathKept;
    };
    const Case cases[] = {
        {"Work", true, true},
        {"[Olvek]/Sent", true, false},
        {"[Quorrin]/All Mail", true, false},
        {"TarnwickNotes", false, false},
        {"TARNWICK/Sent", false, false},
        {"INBOX.Tarnwick.Sent", false, false},
        {"INBOX.tarnwick", true, true},
        {"Archive/Tarnwick", true, true},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromUtf8(c.path);
        // One folder at a time, so a size of 1 or 0 is the verdict on that very path.
        Folders folders({path});
        EXPECT_EQ(EmailUtilities::allNonTWFoldersFromFolders(folders.refs).size(),
                  c.recordKept ? 1u : 0u)
            << c.path;
        EXPECT_EQ(EmailUtilities::allNonTWFolderPathsFromFolderPaths({path}).size(),
                  c.pathKept ? 1 : 0)
            << c.path;
    }
    // The filter keeps the incoming order, b before a, and hands back the same pointers; sorting
    // is left to the later steps.
    Folders order({"b", "Tarnwick/x", "a"});
    const auto kept = EmailUtilities::allNonTWFoldersFromFolders(order.refs);
    EXPECT_EQ(kept, (std::vector<Ref>{order.refs[0], order.refs[2]}));
}

// The choices are the filtered paths in sorted order. If the category has a default folder, it
// goes above or below them with the marker in between, in the account's local form. Category 4
// with the prefix "INBOX." gives "INBOX.Tarnwick.Sent"; categories 1 and 19 have no default and
// get no marker either.
TEST(FolderTreeTest, Pickers)
{
    const QString marker = separatorMarkerTitle();
    // Two of these must vanish from the choices: the bracketed path and the Tarnwick one, which
    // returns only as the default of category 4.
    const QStringList inboxPaths{"INBOX.zeta", "INBOX.Tarnwick.Sent", "INBOX.Alpha", "[Olvek]/Sent",
                                 "INBOX.beta"};
    struct Case {
        const char *name;
        QStringList paths;
        int category;
        bool atBottom;
        const char *prefix;
        const char *delimiter;
        QStringList expected;
    };
    const Case cases[] = {
        {"default on top",
         inboxPaths,
         4,
         false,
         "INBOX.",
         ".",
         {"INBOX.Tarnwick.Sent", marker, "INBOX.Alpha", "INBOX.beta", "INBOX.zeta"}},
        {"default at the bottom",
         inboxPaths,
         4,
         true,
         "INBOX.",
         ".",
         {"INBOX.Alpha", "INBOX.beta", "INBOX.zeta", marker, "INBOX.Tarnwick.Sent"}},
        {"the Inbox has no default",
         inboxPaths,
         1,
         false,
         "INBOX.",
         ".",
         {"INBOX.Alpha", "INBOX.beta", "INBOX.zeta"}},
        {"past due in plain form",
         {"b", "A"},
         11,
         false,
         "",
         "/",
         {"Tarnwick/ReviewOn/PastDue", marker, "A", "b"}},
        {"set aside without paths", {}, 2, false, "", "/", {"Tarnwick/SetAside", marker}},
        {"a list category has no default", {"b", "A"}, 19, true, "", "/", {"A", "b"}},
    };
    for (const Case &c : cases) {
        const auto values = account(c.prefix, c.delimiter);
        EXPECT_EQ(EmailUtilities::folderPathsToChooseFromForFolderPaths(c.paths, c.category,
                                                                        c.atBottom, values),
                  c.expected)
            << c.name;
    }
    // Records give the same kind of list as paths. Tarnwick/Deleted is filtered out of the choices
    // and added again as the default of category 5, so it appears once.
    Folders records({"b", "Tarnwick/Deleted", "A"});
    EXPECT_EQ(EmailUtilities::folderPathsToChooseFromForFolders(records.refs, 5, account("", "/")),
              (QStringList{"Tarnwick/Deleted", marker, "A", "b"}));
}

} // namespace
} // namespace tarnwick
