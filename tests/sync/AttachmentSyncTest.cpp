// Attachment files of mail synced from the private Dovecot: where a first sync writes them,
// that a look at a stored thread leaves them alone, and that a download again keeps them.
#include "platform/ApplicationFiles.h"
#include "store/Attachment.h"
#include "store/MessageBody.h"
#include "store/Thread.h"
#include "tests/sync/CoordinatorTest.h"

#include <QDirIterator>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

QByteArray part(const QByteArray &name, const QByteArray &bytes)
{
    return "--b\r\nContent-Type: image/png; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() + "\r\n";
}

// A message whose parts after the first are attachments; `text` empty: no text part at all.
QByteArray withParts(const QByteArray &subject, const QByteArray &text,
                     const QList<QByteArray> &attachments)
{
    QByteArray raw = "From: Sender <sender@example.test>\r\nTo: someone@example.test\r\n"
                     "Subject: " +
                     subject + "\r\nMessage-ID: <" + subject.toLower() +
                     "@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    if (!text.isEmpty())
        raw += "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
    for (const QByteArray &attachment : attachments)
        raw += attachment;
    return raw + "--b--\r\n";
}

struct StoredFile {
    platform::ObjectID record;
    QString name;
    QString path;
    QByteArray bytes;
};

class AttachmentSyncTest : public test::CoordinatorTest {
protected:
    QString attachmentsFolder() const
    {
        return QDir(platform::applicationFilesDirectory()).filePath(QStringLiteral("attachments"));
    }

    // Every file under the attachments folder, hidden ones too.
    QStringList filesOnDisk() const
    {
        QStringList files;
        QDirIterator walk(attachmentsFolder(), QDir::Files | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
        while (walk.hasNext())
            files.append(walk.next());
        files.sort();
        return files;
    }

    // The stored attachments of the Inbox message with the subject, in part order.
    std::vector<StoredFile> storedFiles(const QString &subject)
    {
        return onQueued([&] {
            std::vector<StoredFile> out;
            Folder *folder =
                DataStoreService::folderForPath("INBOX", accounts[0].record, false, queued());
            for (Message *message : folder ? folder->messages() : QList<Message *>()) {
                if (message->subject() != subject)
                    continue;
                for (const Attachment *attachment : message->attachments()) {
                    StoredFile file{attachment->objectID(),
                                    attachment->name(),
                                    QUrl(attachment->filepath()).toLocalFile(),
                                    {}};
                    QFile read(file.path);
                    if (read.open(QIODevice::ReadOnly))
                        file.bytes = read.readAll();
                    out.push_back(file);
                }
            }
            std::sort(out.begin(), out.end(),
                      [](const StoredFile &a, const StoredFile &b) { return a.path < b.path; });
            return out;
        });
    }

    QList<Thread *> inboxThreads()
    {
        return onQueued([&] {
            QList<Thread *> threads;
            Folder *folder =
                DataStoreService::folderForPath("INBOX", accounts[0].record, false, queued());
            for (Message *message : folder ? folder->messages() : QList<Message *>()) {
                if (message->thread() && !threads.contains(message->thread()))
                    threads.append(message->thread());
            }
            return threads;
        });
    }

    // Starts the coordinator, delivers the three messages and syncs the Inbox until their
    // bodies are stored. Without servers there is no coordinator.
    void startAndSyncThreeMessages()
    {
        startCoordinator(1);
        if (!coordinator || HasFatalFailure())
            return;
        ASSERT_TRUE(servers->deliver(
            accounts[0].user, withParts("Photo", "One picture", {part("photo.png", "one")})));
        ASSERT_TRUE(servers->deliver(
            accounts[0].user, withParts("Twins", "Two pictures of one name",
                                        {part("photo.png", "left"), part("photo.png", "right")})));
        ASSERT_TRUE(servers->deliver(accounts[0].user,
                                     withParts("Bare", QByteArray(), {part("photo.png", "bare")})));
        ASSERT_TRUE(servers->deliver(accounts[0].user, message("Marker")));
        coordinator->syncFolderAtPath("INBOX", accounts[0].record, false);
        ASSERT_TRUE(waitUntil(
            [&] {
                return storedFiles("Photo").size() == 1 && storedFiles("Twins").size() == 2 &&
                       storedFiles("Bare").size() == 1 && markerHasBody();
            },
            60s));
        ASSERT_TRUE(waitForQuiet());
    }

    bool markerHasBody()
    {
        return onQueued([&] {
            Folder *folder =
                DataStoreService::folderForPath("INBOX", accounts[0].record, false, queued());
            for (Message *message : folder ? folder->messages() : QList<Message *>()) {
                if (message->subject() == QStringLiteral("Marker"))
                    return message->hasBody();
            }
            return false;
        });
    }

    // Asks for the bodies of every Inbox thread as the thread list does for the rows it
    // shows, and waits until the request has been answered: the marker message's body is
    // dropped first, so that it goes to the server in the same pass as any other body the
    // request takes for missing.
    void askForShownBodies()
    {
        onQueued([&] {
            Folder *folder =
                DataStoreService::folderForPath("INBOX", accounts[0].record, false, queued());
            for (Message *message : folder ? folder->messages() : QList<Message *>()) {
                if (message->subject() == QStringLiteral("Marker")) {
                    message->messageBody()->setBody(QString());
                    message->messageBody()->setHtmlBody(QString());
                }
            }
        });
        store()->saveChangesToMoc(queued());
        ASSERT_FALSE(markerHasBody());
        coordinator->getContentsForThreads(inboxThreads());
        ASSERT_TRUE(waitUntil([&] { return markerHasBody(); }, 60s));
        ASSERT_TRUE(waitForQuiet());
    }
};

// The file of a part is "<part id>-<file name>" in the message's own folder, its record keeps
// the file name, and two parts of one name each have their own file.
TEST_P(AttachmentSyncTest, AFirstSyncWritesEachPartOnceUnderItsPartIdAndName)
{
    startAndSyncThreeMessages();
    if (!coordinator || HasFatalFailure())
        return;

    struct Expected {
        const char *subject;
        QStringList fileNames;
        QList<QByteArray> bytes;
    };
    const Expected cases[] = {
        {"Photo", {"2-photo.png"}, {"one"}},
        {"Twins", {"2-photo.png", "3-photo.png"}, {"left", "right"}},
        {"Bare", {"1-photo.png"}, {"bare"}},
    };
    QStringList everyFile;
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.subject);
        const std::vector<StoredFile> files = storedFiles(c.subject);
        ASSERT_EQ(files.size(), std::size_t(c.fileNames.size()));
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, QStringLiteral("photo.png"));
            EXPECT_EQ(QFileInfo(files[i].path).fileName(), c.fileNames.at(qsizetype(i)));
            EXPECT_EQ(files[i].bytes, c.bytes.at(qsizetype(i)));
            EXPECT_EQ(QFileInfo(files[i].path).dir(), QFileInfo(files[0].path).dir());
            everyFile.append(files[i].path);
        }
    }
    everyFile.sort();
    EXPECT_EQ(filesOnDisk(), everyFile);

    // The thread list asks for the bodies of the threads it shows: stored ones are not
    // fetched and saved again.
    std::map<QString, std::vector<StoredFile>> before;
    for (const Expected &c : cases)
        before[c.subject] = storedFiles(c.subject);
    askForShownBodies();
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.subject);
        const std::vector<StoredFile> after = storedFiles(c.subject);
        ASSERT_EQ(after.size(), before[c.subject].size());
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i].record, before[c.subject][i].record) << "saved again";
    }
    EXPECT_EQ(filesOnDisk(), everyFile);
}

// Downloaded again, each part gets a new record that points at the file of the same name,
// written anew, and nothing is left beside it.
TEST_P(AttachmentSyncTest, ADownloadAgainKeepsEachFileUnderItsOwnName)
{
    startAndSyncThreeMessages();
    if (!coordinator || HasFatalFailure())
        return;
    const QStringList subjects{"Photo", "Twins", "Bare"};
    std::map<QString, std::vector<StoredFile>> before;
    for (const QString &subject : subjects) {
        before[subject] = storedFiles(subject);
        // Spoiled on disk, so that only a new write brings the server's bytes back.
        for (const StoredFile &file : before[subject])
            ASSERT_TRUE(QFile::resize(file.path, 0));
    }
    const QStringList onDisk = filesOnDisk();

    coordinator->redownloadContentsOfThreads(inboxThreads());
    const auto replaced = [&](const QString &subject) {
        const std::vector<StoredFile> now = storedFiles(subject);
        if (now.size() != before[subject].size())
            return false;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i].record == before[subject][i].record || now[i].bytes.isEmpty())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(subjects.begin(), subjects.end(), replaced) && markerHasBody(); },
        60s));
    ASSERT_TRUE(waitForQuiet());

    for (const QString &subject : subjects) {
        SCOPED_TRACE(subject.toStdString());
        const std::vector<StoredFile> after = storedFiles(subject);
        ASSERT_EQ(after.size(), before[subject].size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, QStringLiteral("photo.png"));
            EXPECT_EQ(after[i].path, before[subject][i].path);
            EXPECT_FALSE(after[i].bytes.isEmpty());
        }
    }
    EXPECT_EQ(storedFiles("Twins")[0].bytes, "left");
    EXPECT_EQ(storedFiles("Twins")[1].bytes, "right");
    EXPECT_EQ(filesOnDisk(), onDisk);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AttachmentSyncTest, test::allLayouts(), test::layoutName);

} // namespace
} // namespace tarnwick
