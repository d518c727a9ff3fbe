#include "app/MessageFileOpener.h"
#include "rules/CategoryType.h"
#include "tests/app/ShellFixture.h"
#include "tests/store/RecordStoreFixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>

namespace tarnwick::test {
namespace {

// Keeps both kinds of request in one list, so their relative order can be compared: a category is
// noted as its number, a folder as path and account name, such as "Projects/2026 Work".
class RecordingPlacesSidebar final : public SidebarPane {
public:
    void openCategory(int category) override { opened.append(QString::number(category)); }
    void openFolderPath(const QString &path, const QString &accountName) override
    {
        opened.append(path + u' ' + accountName);
    }
    QStringList opened;
};

class MessageFilesTest : public RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        ASSERT_TRUE(files.isValid());
        Account *account =
            makeAccount(QStringLiteral("me@example.test"), QString(), QStringLiteral("/"));
        account->setAccountName(QStringLiteral("Work"));
        // The Inbox has a category and Projects/2026 is given none, so one test covers both ways
        // of opening a place: by category and by path.
        Folder *inbox = makeFolder(account, QStringLiteral("INBOX"), CategoryInbox);
        Folder *projects = makeFolder(account, QStringLiteral("Projects/2026"));
        makeMessage(inbox, makeThread(QStringLiteral("in@x")), QStringLiteral("in@x.test"));
        makeMessage(projects, makeThread(QStringLiteral("p@x")), QStringLiteral("p@x.test"));
        save();
        MessageFileOpener::Places places;
        // The context is asked for through a callback, while the other places are plain pointers
        // to members that must outlive the opener.
        places.context = [this] { return context; };
        places.threadList = &threadList;
        places.sidebar = &sidebar;
        places.sheetParent = &parent;
        opener = std::make_unique<MessageFileOpener>(places);
    }

    QString writeMessage(const QString &name, const QByteArray &text)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    QTemporaryDir files;
    CallLog log;
    // Holds a reference to `log`, so `log` has to be declared before it.
    RecordingThreadList threadList{log, false};
    RecordingPlacesSidebar sidebar;
    QWidget parent;
    // Declared last and so destroyed first, before the panes and the parent it points to.
    std::unique_ptr<MessageFileOpener> opener;
};

TEST(MessageFileOpener, FindsTheMessageIdOfTheHeader)
{
    const struct {
        const char *name;
        const char *message;
        const char *id;
    } cases[] = {
        {"plain", "From: a@x\r\nMessage-ID: <abc@x.test>\r\n\r\nbody", "abc@x.test"},
        {"any case, folded", "Subject: hi\nmessage-id:\n\t <folded@x.test>\n\nbody",
         "folded@x.test"},
        {"no angles", "Message-Id: bare@x.test\n\n", "bare@x.test"},
        {"only in the body", "Subject: hi\r\n\r\nMessage-ID: <body@x.test>\r\n", ""},
        {"not a message", "%PDF-1.4 binary", ""},
        {"no header at all", "", ""},
        {"the first field counts", "Message-ID: <one@x>\nMessage-ID: <two@x>\n\n", "one@x"},
    };
    // The trace names the failing case. An empty expected id means that none was found: a
    // Message-ID after the blank line is body text and does not count.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageFileOpener::messageIdOfMessage(QByteArray(c.message)),
                  QLatin1String(c.id));
    }
}

TEST_F(MessageFilesTest, OpensThePlaceOfEachStoredMessageInOrder)
{
    // The store holds this id in lower case, so finding it shows that case is ignored. The thread
    // list is still given the id as the file spells it.
    const QString inInbox =
        writeMessage("in.eml", "Message-ID: <IN@X.TEST>\r\nSubject: a\r\n\r\nhello\r\n");
    const QString inFolder = writeMessage("p.eml", "Message-ID: <p@x.test>\r\n\r\n");
    const QString noId = writeMessage("none.eml", "Subject: nothing\r\n\r\n");
    // Of the four entries, the missing file and the one without an id are passed over with no
    // sheet, and the last shows that a file URL works like a path.
    opener->openFiles({inInbox, QStringLiteral("/no/such/file.eml"), noId,
                       QUrl::fromLocalFile(inFolder).toString()});
    EXPECT_EQ(sidebar.opened, QStringList({QString::number(CategoryInbox), "Projects/2026 Work"}));
    EXPECT_EQ(log.calls,
              QStringList({"threadList.select IN@X.TEST", "threadList.select p@x.test"}));
    EXPECT_EQ(opener->notFoundSheet(), nullptr);

    const QString unknown = writeMessage("u.eml", "Message-ID: <unknown@x.test>\n\n");
    opener->openFiles({unknown, unknown});
    // Still the two places from before: an unknown message opens nothing.
    EXPECT_EQ(sidebar.opened.size(), 2);
    // A QPointer becomes null when the box is deleted, which is what the last wait looks for.
    QPointer<QMessageBox> sheet = opener->notFoundSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text(), "Message not found in Tarnwick");
    EXPECT_TRUE(sheet->informativeText().startsWith("The message you are trying to open"));
    // One sheet at a time.
    EXPECT_EQ(parent.findChildren<QMessageBox *>().size(), 1);
    sheet->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));
}

} // namespace
} // namespace tarnwick::test
