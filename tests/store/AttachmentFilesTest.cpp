/*
 * Exercises how the parts of a mail become files under the attachments folder, records that hold
 * their URLs, and HTML whose cid references point at them. Messages are saved by two routes:
 * saveRaw() stores header and contents at once, while saveHeader() followed by saveWrittenAhead()
 * starts the files in a batch before the records exist. The fixture tests run the store's work
 * inside onQueued() and then compare the records, the file names and the bytes on disk. Paths hold
 * the message's row ID, so a test that foretells a path must save the header first.
 */
#include "store/AttachmentFiles.h"

#include "SavingFixture.h"
#include "store/Attachment.h"
#include "store/AttachmentWrites.h"
#include "store/Folder.h"
#include "store/MessageBody.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

namespace tarnwick {
namespace {

// Qt reports the owner's rights and those of the current user as separate flags, so an exact
// comparison with permissions() needs both sets.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadUser | QFileDevice::WriteUser;
// A folder needs the execute right too, without which its owner could not reach the files inside.
constexpr QFileDevice::Permissions kPrivateFolder =
    kPrivateFile | QFileDevice::ExeOwner | QFileDevice::ExeUser;

// Two parts that map to one file name.
const QByteArray kTwinParts = "From: a@example.com\r\nMessage-ID: <twins@example.com>\r\n"
                              "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                              "Content-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
                              "Content-Type: application/pdf; name=\"same.pdf\"\r\n"
                              "Content-ID: <twin>\r\n"
                              "Content-Disposition: attachment; filename=\"same.pdf\"\r\n\r\n"
                              "first bytes\r\n--b\r\n"
                              "Content-Type: application/pdf; name=\"same.pdf\"\r\n"
                              "Content-ID: <twin>\r\n"
                              "Content-Disposition: attachment; filename=\"same.pdf\"\r\n\r\n"
                              "second bytes\r\n--b--\r\n";

// Builds on the saving fixture, which supplies service, account and queued. The helpers pass
// results out of onQueued() through variables captured by reference, so they count on the work
// being finished when that call returns.
class AttachmentFilesTest : public test::SavingTest {
protected:
    QString attachmentsFolder() const { return QDir(filesFolder()).filePath("attachments"); }

    // Saves the raw message's header and contents into the Inbox under the UID.
    Message *saveRaw(const QByteArray &raw, quint32 uid)
    {
        // A UID belongs to the mailbox and is not written in the mail, so it is set by hand on the
        // parsed header. The header is saved first and the contents then follow under the same UID
        // and folder; the message returned is that of the second step.
        const maillib::MessageParser parsed(raw);
        maillib::MessageHeader h = parsed.header();
        h.uid = uid;
        Message *saved = nullptr;
        onQueued([&] {
            service->saveMessages({h}, QStringLiteral("INBOX"), account, queued);
            saved =
                service->saveMessageContents(parsed, uid, QStringLiteral("INBOX"), account, queued);
        });
        return saved;
    }

    // Records hold URLs with percent escapes, so they must be decoded before the file system is
    // asked. An empty URL gives an empty path, which the tests use to tell that no file was
    // stored.
    static QString localPath(const QString &url) { return QUrl(url).toLocalFile(); }

    // Saves the raw message's header into the Inbox under the UID, with no contents yet.
    Message *saveHeader(const maillib::MessageParser &parsed, quint32 uid)
    {
        maillib::MessageHeader h = parsed.header();
        h.uid = uid;
        Message *saved = nullptr;
        onQueued([&] {
            service->saveMessages({h}, QStringLiteral("INBOX"), account, queued);
            saved = service->firstMessagesWithUids(
                {uid}, DataStoreService::folderForPath(QStringLiteral("INBOX"), account, queued),
                queued)[uid];
        });
        return saved;
    }

    // When a batch written ahead asks for its sync.
    enum class AheadSync {
        AtRun,          // not before the records are made
        WhileWriting,   // as soon as its writes are started
        OnceAllWritten, // after every file is there
    };

    // Saves the contents the way a bulk download does: files first, records after.
    void saveWrittenAhead(const maillib::MessageParser &parsed, Message *message,
                          AheadSync sync = AheadSync::AtRun)
    {
        onQueued([&] {
            // One batch goes through all the steps: writeAttachmentsAhead() starts the files,
            // saveMessage() is handed the batch to match its records with them, and run() comes
            // last, once the records are made.
            AttachmentWrites batch;
            service->writeAttachmentsAhead(parsed, *message, batch);
            if (sync == AheadSync::OnceAllWritten) {
                for (const auto &part : parsed.attachments() + parsed.htmlInlineAttachments()) {
                    const QString path = batch.aheadPath(&part);
                    // Each part gets five seconds of its own, polled every two milliseconds. An
                    // empty path skips the wait, and a deadline that runs out lets the helper go
                    // on rather than hang.
                    QDeadlineTimer deadline(5000);
                    while (!path.isEmpty() && !QFileInfo::exists(path) && !deadline.hasExpired())
                        QThread::msleep(2);
                }
            }
            if (sync != AheadSync::AtRun)
                batch.syncAhead();
            service->saveMessage(
                nullptr, &parsed, message,
                DataStoreService::folderForPath(QStringLiteral("INBOX"), account, queued), account,
                false, queued, nullptr, &batch);
            batch.run();
        });
    }

    QStringList filesUnderAttachments() const
    {
        QStringList files;
        // Lists files only: empty folders and names beginning with a dot do not appear, and a
        // folder that does not exist gives an empty list. A link to an existing file is listed
        // too. The result is sorted so that two listings can be compared directly.
        QDirIterator walk(attachmentsFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files.append(walk.next());
        files.sort();
        return files;
    }
};

TEST_F(AttachmentFilesTest, TheFixtureCorpusLandsInsideAttachmentsWithPrivateFiles)
{
    const QStringList names =
        QDir(QStringLiteral(TW_MIME_FIXTURES)).entryList({QStringLiteral("*.eml")}, QDir::Files);
    // A wrong fixture path would give an empty list and let the loop below pass without testing
    // anything, hence the lower limit. Each mail gets the next UID, so each is a message of its
    // own.
    ASSERT_GE(names.size(), 10);
    quint32 uid = 1;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(saveRaw(test::mimeFixture(name), uid++));
    }

    // Nothing but the store itself outside "attachments".
    const QString root = QFileInfo(attachmentsFolder()).canonicalFilePath();
    // canonicalFilePath() gives an empty string for a path that does not exist, so this also shows
    // that the folder was made. It resolves links as well, so a link leading out of the folder
    // fails the comparison in the loop.
    ASSERT_FALSE(root.isEmpty());
    int files = 0;
    QDirIterator walk(filesFolder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        // The store is matched by the beginning of its name, so that companion files with a longer
        // name are passed over as well. The attachments folder itself is skipped because its path
        // lacks the slash that the check below asks for.
        if (entry.fileName().startsWith(QStringLiteral("TarnwickMac5.storedata")) ||
            entry.canonicalFilePath() == root)
            continue;
        SCOPED_TRACE(entry.filePath().toStdString());
        // The slash is part of the prefix so that a sibling such as attachments-old would not
        // count as being inside attachments.
        EXPECT_TRUE(entry.canonicalFilePath().startsWith(root + QLatin1Char('/')));
        EXPECT_FALSE(entry.fileName().startsWith(QLatin1Char('.')));
        if (entry.isDir()) {
            EXPECT_EQ(entry.permissions(), kPrivateFolder);
        } else {
            ++files;
            EXPECT_EQ(entry.permissions(), kPrivateFile);
        }
    }
    EXPECT_GE(files, 5);
    EXPECT_EQ(QFileInfo(root).permissions(), kPrivateFolder);

    onQueued([&] {
        // cid references point at the stored image.
        Message *related = messageWithId(QStringLiteral("logo@example.com"));
        ASSERT_TRUE(related);
        const QString html = related->messageBody()->htmlBody();
        EXPECT_FALSE(html.contains(QStringLiteral("cid:logo@example.com")));
        QString logoUrl;
        for (Attachment *a : related->attachments()) {
            if (a->attachmentId() == QStringLiteral("logo@example.com")) {
                logoUrl = a->filepath();
                EXPECT_EQ(a->inlineAttachment(), QStringLiteral("YES"));
                EXPECT_TRUE(a->dateDownloaded().isValid());
            }
        }
        ASSERT_TRUE(logoUrl.startsWith(QStringLiteral("file:///")));
        EXPECT_TRUE(html.contains(logoUrl));
        EXPECT_TRUE(QFileInfo::exists(localPath(logoUrl)));
        EXPECT_EQ(localPath(logoUrl),
                  QDir(attachmentsFolder())
                      .filePath(QStringLiteral("logo@example.com-%1/logo@example.com-logo.png")
                                    .arg(related->objectID().rowID())));

        // The big5 newsletter's image, filed as an attachment under a Content-ID in big5, is the
        // body's picture and no file tile.
        Message *newsletter = messageWithId(QStringLiteral("news12@example.tw"));
        ASSERT_TRUE(newsletter);
        const QString newsletterHtml = newsletter->messageBody()->htmlBody();
        EXPECT_FALSE(newsletterHtml.contains(QStringLiteral("cid:"), Qt::CaseInsensitive));
        EXPECT_TRUE(newsletter->attachmentsNoInline().isEmpty());
        ASSERT_EQ(newsletter->attachmentsInlineOnly(false).size(), 1);
        const Attachment *poster = newsletter->attachmentsInlineOnly(false).first();
        EXPECT_TRUE(newsletterHtml.contains(QStringLiteral("src=\"%1\"").arg(poster->filepath())));
        EXPECT_TRUE(QFileInfo::exists(localPath(poster->filepath())));

        // A name that climbs out of its folder stays inside it.
        Message *traversal = messageWithId(QStringLiteral("trav@example.com"));
        ASSERT_TRUE(traversal);
        ASSERT_EQ(traversal->attachments().size(), 1);
        const Attachment *desktop = traversal->attachments().first();
        // The record keeps the name exactly as the mail gave it; only the path on disk is changed,
        // and the folder check below shows that the two steps upward had no effect.
        EXPECT_EQ(desktop->name(), QStringLiteral("../../x.desktop"));
        const QFileInfo written(localPath(desktop->filepath()));
        EXPECT_TRUE(written.exists());
        EXPECT_EQ(
            written.dir().absolutePath(),
            QDir(attachmentsFolder())
                .filePath(
                    QStringLiteral("trav@example.com-%1").arg(traversal->objectID().rowID())));
        EXPECT_FALSE(written.isExecutable());

        // Two calendar parts: one invite.
        Message *invite = messageWithId(QStringLiteral("invite@example.com"));
        ASSERT_TRUE(invite);
        ASSERT_EQ(invite->attachments().size(), 1);
        const Attachment *ics = invite->attachments().first();
        EXPECT_EQ(ics->name(), QStringLiteral("invite.ics"));
        EXPECT_EQ(ics->type(), QStringLiteral("text/calendar"));
        EXPECT_TRUE(ics->filepath().endsWith(QStringLiteral(".ics")));
        // The single record could still hide a second file, so the folder is counted as well.
        EXPECT_EQ(QFileInfo(localPath(ics->filepath())).dir().entryList(QDir::Files).size(), 1);
    });
}

TEST_F(AttachmentFilesTest, SavingAgainReplacesTheRecords)
{
    const QByteArray raw = test::mimeFixture(QStringLiteral("related-cid.eml"));
    ASSERT_TRUE(saveRaw(raw, 1));
    qsizetype first = 0;
    QStringList paths;
    onQueued([&] {
        for (const Attachment *a : messageWithId(QStringLiteral("logo@example.com"))->attachments())
            paths.append(a->filepath());
        first = paths.size();
    });
    ASSERT_GE(first, 2);
    const maillib::MessageParser parsed(raw);
    onQueued([&] {
        Message *saved =
            service->saveMessageContents(parsed, 1, QStringLiteral("INBOX"), account, queued);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->attachments().size(), first);
        // Counts the records of the whole store, not just those reached through the message, so
        // old records that were detached but left behind would show up.
        auto counted = queued->count(platform::FetchRequest(Attachment::entityName()));
        ASSERT_TRUE(counted);
        EXPECT_EQ(counted.value(), first);
        // The message's own files are rewritten in place.
        QStringList again;
        for (const Attachment *a : saved->attachments())
            again.append(a->filepath());
        again.sort();
        paths.sort();
        EXPECT_EQ(again.join(u'\n').toStdString(), paths.join(u'\n').toStdString());
    });
}

TEST_F(AttachmentFilesTest, MessagesSharingAMessageIdNeverShareOrReplaceFiles)
{
    const QByteArray raw = test::mimeFixture(QStringLiteral("related-cid.eml"));
    // The same Message-ID, part ids and names, other image bytes.
    QByteArray forged = raw;
    // replace() changes nothing and reports nothing when the text is not found, so the comparison
    // that follows makes sure that the two mails really differ.
    forged.replace("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAA=", "Zm9yZ2Vk");
    ASSERT_NE(forged, raw);
    Message *genuine = saveRaw(raw, 1);
    ASSERT_TRUE(genuine);
    Message *copy = saveRaw(forged, 2);
    ASSERT_TRUE(copy);

    onQueued([&] {
        auto logoOf = [](const Message *m) {
            for (const Attachment *a : m->attachments()) {
                if (a->attachmentId() == QStringLiteral("logo@example.com"))
                    return QUrl(a->filepath()).toLocalFile();
            }
            return QString();
        };
        const QString genuineLogo = logoOf(genuine);
        const QString forgedLogo = logoOf(copy);
        ASSERT_FALSE(genuineLogo.isEmpty());
        ASSERT_FALSE(forgedLogo.isEmpty());
        // With equal Message-IDs, the row ID is what sets the two folder names apart.
        EXPECT_NE(QFileInfo(genuineLogo).dir(), QFileInfo(forgedLogo).dir());
        QFile first(genuineLogo);
        ASSERT_TRUE(first.open(QIODevice::ReadOnly));
        EXPECT_TRUE(first.readAll().startsWith("\x89PNG"));
        QFile second(forgedLogo);
        ASSERT_TRUE(second.open(QIODevice::ReadOnly));
        EXPECT_EQ(second.readAll(), "forged");
        // Checked after the second save: the first mail's HTML must still point at its own
        // picture, not at the one that came later.
        EXPECT_TRUE(genuine->messageBody()->htmlBody().contains(
            QUrl::fromLocalFile(genuineLogo).toString(QUrl::FullyEncoded)));
    });
}

// Saved at once or written ahead of the records (where the name is chosen before the file
// system is asked), the part must not replace a file another record points at.
TEST_F(AttachmentFilesTest, AFileAnotherRecordOwnsIsWrittenBesideNotOver)
{
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "written ahead" : "saved at once");
        const QString messageId =
            ahead ? QStringLiteral("owned-ahead@example.com") : QStringLiteral("owned@example.com");
        const QByteArray raw = "From: a@example.com\r\nMessage-ID: <" + messageId.toUtf8() +
                               ">\r\n"
                               "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                               "Content-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
                               "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
                               "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n"
                               "new bytes\r\n--b--\r\n";
        const maillib::MessageParser parsed(raw);
        // The header has to be saved first because the taken path contains the message's row ID.
        // The UIDs differ per pass, and the 3 of the first pass must match the one given to
        // saveMessageContents() below.
        Message *message = saveHeader(parsed, ahead ? 4 : 3);
        ASSERT_TRUE(message);

        // A record of an older store already points at the path this part would get.
        QString taken;
        onQueued([&] {
            taken = QDir(attachmentsFolder())
                        .filePath(QStringLiteral("%1-%2/2-a.pdf")
                                      .arg(messageId)
                                      .arg(message->objectID().rowID()));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(taken).path()));
            QFile file(taken);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("old bytes");
            file.close();
            // This record is tied to no message. That matters, because files of the message's own
            // records are rewritten in place, while a file that another record owns must be left
            // alone.
            Attachment *owner = insertRecord<Attachment>(*queued);
            owner->setFilepath(AttachmentFiles::fileUrl(taken));
        });
        if (ahead) {
            saveWrittenAhead(parsed, message);
        } else {
            onQueued([&] {
                ASSERT_TRUE(service->saveMessageContents(parsed, 3, QStringLiteral("INBOX"),
                                                         account, queued));
            });
        }
        onQueued([&] {
            ASSERT_EQ(message->attachments().size(), 1);
            const QString written = localPath(message->attachments().first()->filepath());
            EXPECT_NE(written, taken);
            EXPECT_EQ(QFileInfo(written).dir(), QFileInfo(taken).dir());
            QFile mine(written);
            ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
            EXPECT_EQ(mine.readAll(), "new bytes");
        });
        QFile old(taken);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "old bytes");
    }
}

TEST_F(AttachmentFilesTest, CidReferencesAreReplacedWholeAndUrlsStayInsideAttributes)
{
    // The HTML holds the awkward cases: cid:a is also the beginning of cid:ab, the scheme appears
    // in capitals without quotes, a fragment follows one reference, and acid:a merely contains the
    // text. The first image's name has both kinds of quote, an ampersand and spaces.
    const QByteArray raw =
        "From: a@example.com\r\nMessage-ID: <cids@example.com>\r\n"
        "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/html\r\n\r\n"
        "<img src='cid:a'><img src=\"cid:ab\"><img src=CID:a><a href=\"cid:a#x\">x</a>"
        "<p>acid:a</p>\r\n--b\r\n"
        "Content-Type: image/png; name=\"it's \\\"q\\\" & more.png\"\r\n"
        "Content-ID: <a>\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--b\r\n"
        "Content-Type: image/png; name=\"b.png\"\r\n"
        "Content-ID: <ab>\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--b--\r\n";
    Message *saved = saveRaw(raw, 5);
    ASSERT_TRUE(saved);
    onQueued([&] {
        QString urlA;
        QString urlAb;
        for (const Attachment *a : saved->attachments()) {
            if (a->attachmentId() == QStringLiteral("a"))
                urlA = a->filepath();
            if (a->attachmentId() == QStringLiteral("ab"))
                urlAb = a->filepath();
        }
        ASSERT_FALSE(urlA.isEmpty());
        ASSERT_FALSE(urlAb.isEmpty());
        // The URL is put between single quotes, between double quotes and into an attribute
        // without quotes, so a character that ends one of these, or has a meaning in HTML, must be
        // escaped in it.
        for (const QChar c : {u'\'', u'"', u'&', u' ', u'<', u'>'})
            EXPECT_FALSE(urlA.contains(c)) << urlA.toStdString();
        EXPECT_TRUE(QFileInfo::exists(localPath(urlA)));
        // Only the URL is escaped. The file on disk keeps quotes, ampersand and spaces, behind its
        // Content-ID a.
        EXPECT_TRUE(localPath(urlA).endsWith(QStringLiteral("a-it's \"q\" & more.png")));
        const QString html = saved->messageBody()->htmlBody();
        // Both URLs are filled in by one arg() call, which makes a single pass, so percent escapes
        // inside a URL are not read as place markers. Comparing the whole text shows that the #x
        // fragment and acid:a survive.
        EXPECT_EQ(html, QStringLiteral("<img src='%1'><img src=\"%2\"><img src=%1><a "
                                       "href=\"%1#x\">x</a><p>acid:a</p>")
                            .arg(urlA, urlAb));
    });
}

TEST_F(AttachmentFilesTest, AFailedWriteLeavesNoPathAndKeepsTheCidReference)
{
    // A file where the attachments folder should be: no folder can be made.
    ASSERT_TRUE(QDir().mkpath(filesFolder()));
    QFile blocker(attachmentsFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The save still yields a message and its attachment records: a failed write costs a part its
    // path and download date, not its record. With no file to point at, the HTML keeps its cid
    // reference.
    ASSERT_TRUE(saveRaw(test::mimeFixture(QStringLiteral("related-cid.eml")), 1));
    onQueued([&] {
        Message *m = messageWithId(QStringLiteral("logo@example.com"));
        ASSERT_FALSE(m->attachments().isEmpty());
        for (const Attachment *a : m->attachments()) {
            EXPECT_TRUE(a->filepath().isEmpty()) << a->name().toStdString();
            EXPECT_FALSE(a->dateDownloaded().isValid());
        }
        EXPECT_TRUE(m->messageBody()->htmlBody().contains(QStringLiteral("cid:logo@example.com")));
    });
}

TEST_F(AttachmentFilesTest, AMessageWithoutIdGetsAFolderOfItsOwn)
{
    // There is no Message-ID to name the folder after, and the attachment's name is two dots,
    // which as a path component would mean the parent folder.
    const QByteArray raw = "From: a@example.com\r\nSubject: no id\r\n"
                           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                           "Content-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
                           "Content-Type: application/octet-stream; name=\"..\"\r\n"
                           "Content-Disposition: attachment; filename=\"..\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--b--\r\n";
    Message *saved = saveRaw(raw, 4);
    ASSERT_TRUE(saved);
    onQueued([&] {
        ASSERT_EQ(saved->attachments().size(), 1);
        const QString path = localPath(saved->attachments().first()->filepath());
        ASSERT_FALSE(path.isEmpty());
        const QFileInfo file(path);
        EXPECT_TRUE(file.exists());
        EXPECT_TRUE(file.dir().dirName().startsWith(QStringLiteral("no-message-id-")));
        // The file must lie exactly one folder below attachments, which fails if the two dots were
        // taken as a step upward.
        EXPECT_EQ(QFileInfo(file.dir().absolutePath()).dir().absolutePath(), attachmentsFolder());
    });
}

TEST_F(AttachmentFilesTest, AnIcsAttachmentKeepsItsNameAndStopsLaterCalendarParts)
{
    // The first calendar comes as application/ics and the second as text/calendar. Both are
    // treated as calendar parts, so the first one met gets the record and the second gets none.
    const QByteArray raw = "From: a@example.com\r\nMessage-ID: <ics@example.com>\r\n"
                           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                           "Content-Type: text/plain\r\n\r\nsee attached\r\n--b\r\n"
                           "Content-Type: application/ics; name=\"meeting.ics\"\r\n"
                           "Content-Disposition: attachment; filename=\"meeting.ics\"\r\n\r\n"
                           "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n--b\r\n"
                           "Content-Type: text/calendar; name=\"other.ics\"\r\n"
                           "Content-Disposition: attachment; filename=\"other.ics\"\r\n\r\n"
                           "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n--b--\r\n";
    Message *saved = saveRaw(raw, 8);
    ASSERT_TRUE(saved);
    onQueued([&] {
        ASSERT_EQ(saved->attachments().size(), 1);
        const Attachment *ics = saved->attachments().first();
        EXPECT_EQ(ics->name(), QStringLiteral("meeting.ics"));
        EXPECT_TRUE(ics->filepath().endsWith(QStringLiteral("-meeting.ics")));
        // The count still covers both parts of the mail, although just one has a record, so it
        // cannot be used as the number of records.
        EXPECT_EQ(saved->attachmentsCount(), 2);
    });
}

TEST_F(AttachmentFilesTest, StoredFilesAreNamedByTheirRecordsWhateverFormTheUrlHas)
{
    const QByteArray raw = "From: a@example.com\r\nMessage-ID: <named@example.com>\r\n"
                           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                           "Content-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
                           "Content-Type: application/pdf\r\n"
                           "Content-Disposition: attachment; filename=\"Tom & Jo's plan.pdf\"\r\n"
                           "\r\nbytes\r\n--b--\r\n";
    Message *saved = saveRaw(raw, 10);
    ASSERT_TRUE(saved);
    onQueued([&] {
        ASSERT_EQ(saved->attachments().size(), 1);
        // On disk the name follows a prefix, which is why recordNames() must go by the record's
        // name and not by the file's.
        const QString stored = localPath(saved->attachments().first()->filepath());
        ASSERT_TRUE(QFileInfo(stored).fileName().endsWith(QStringLiteral("-Tom & Jo's plan.pdf")))
            << stored.toStdString();
        // A record of an older store, its URL written without the quote escaped.
        const QString older = QDir(attachmentsFolder()).filePath(QStringLiteral("old/1-it's.txt"));
        // The file is never written; the record alone is enough for its name to be found.
        Attachment *record = insertRecord<Attachment>(*queued);
        record->setName(QStringLiteral("it's.txt"));
        record->setFilepath(QUrl::fromLocalFile(older).toString(QUrl::FullyEncoded));
        // If both forms were equal, the test would no longer cover a lookup that has to match a
        // URL spelled differently from what fileUrl() gives.
        ASSERT_NE(record->filepath(), AttachmentFiles::fileUrl(older));
        const QString own = QDir(filesFolder()).filePath(QStringLiteral("2-own.txt"));

        // Four paths go in and two names come out: the path without a record and the empty one get
        // no entry at all, rather than an empty name.
        const QHash<QString, QString> names =
            AttachmentFiles::recordNames({stored, older, own, QString()}, *queued);
        EXPECT_EQ(names.value(stored), QStringLiteral("Tom & Jo's plan.pdf"));
        EXPECT_EQ(names.value(older), QStringLiteral("it's.txt"));
        EXPECT_FALSE(names.contains(own));
        EXPECT_EQ(names.size(), 2);
    });
}

TEST_F(AttachmentFilesTest, PartsOfOneNameWrittenTogetherGetFilesOfTheirOwn)
{
    // Two parts that map to one file name: the second must not take the first one's file
    // although neither is on disk when their paths are chosen.
    Message *saved = saveRaw(kTwinParts, 9);
    ASSERT_TRUE(saved);
    onQueued([&] {
        ASSERT_EQ(saved->attachments().size(), 2);
        // Sets drop duplicates, so two records sharing a path would leave one entry, and a file
        // overwritten by its twin would leave one of the two contents missing.
        QSet<QString> paths;
        QSet<QByteArray> contents;
        for (const Attachment *a : saved->attachments()) {
            const QString path = localPath(a->filepath());
            ASSERT_FALSE(path.isEmpty());
            paths.insert(path);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            contents.insert(file.readAll());
        }
        EXPECT_EQ(paths.size(), 2);
        EXPECT_EQ(contents, QSet<QByteArray>({"first bytes", "second bytes"}));
    });
}

// A bulk download writes a batch's files before it makes the records: the records must end
// up as a save in one go leaves them, same-named parts apart, and the HTML pointed at them.
TEST_F(AttachmentFilesTest, FilesWrittenAheadAreTakenByTheRecordsMadeLater)
{
    struct Case {
        const char *name;
        QByteArray raw;
        AheadSync sync;
    };
    const QByteArray cid = test::mimeFixture(QStringLiteral("related-cid.eml"));
    // Both mails go through the three moments for the sync, and the checks below are the same for
    // all six rows: when the sync is asked for must not show in the result.
    const Case cases[] = {
        {"cid", cid, AheadSync::AtRun},
        {"twins", kTwinParts, AheadSync::AtRun},
        {"cid, synced while written", cid, AheadSync::WhileWriting},
        {"twins, synced while written", kTwinParts, AheadSync::WhileWriting},
        {"cid, synced once written", cid, AheadSync::OnceAllWritten},
        {"twins, synced once written", kTwinParts, AheadSync::OnceAllWritten},
    };
    quint32 uid = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const maillib::MessageParser parsed(c.raw);
        Message *message = saveHeader(parsed, uid++);
        ASSERT_TRUE(message);
        saveWrittenAhead(parsed, message, c.sync);
        onQueued([&] {
            const auto records = message->attachments();
            ASSERT_EQ(records.size(),
                      parsed.attachments().size() + parsed.htmlInlineAttachments().size());
            QSet<QString> paths;
            QSet<QByteArray> contents;
            for (const Attachment *a : records) {
                const QString path = localPath(a->filepath());
                ASSERT_FALSE(path.isEmpty()) << a->name().toStdString();
                paths.insert(path);
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
                contents.insert(file.readAll());
                // Masks out the rights a private file may have; whatever is left would be an
                // execute right or one for group or others.
                EXPECT_EQ(file.permissions() & ~kPrivateFile, QFileDevice::Permissions());
            }
            EXPECT_EQ(paths.size(), records.size());
            QSet<QByteArray> parts;
            for (const auto &part : parsed.attachments() + parsed.htmlInlineAttachments())
                parts.insert(part.data);
            EXPECT_EQ(contents, parts);
            EXPECT_FALSE(message->messageBody()->htmlBody().contains(QStringLiteral("cid:")));
        });
    }
}

// Files written ahead for records that were never made (the download was dropped) go again,
// but a file the message's earlier records still point at stays.
TEST_F(AttachmentFilesTest, FilesWrittenAheadThatNoRecordTookAreRemovedUnlessTheyWereThere)
{
    const QByteArray raw = test::mimeFixture(QStringLiteral("related-cid.eml"));
    const maillib::MessageParser parsed(raw);
    Message *message = saveHeader(parsed, 30);
    ASSERT_TRUE(message);
    onQueued([&] {
        // The batch goes out of scope with neither saveMessage() nor run() called, and its files
        // must be gone by the time onQueued() returns.
        AttachmentWrites dropped;
        service->writeAttachmentsAhead(parsed, *message, dropped);
    });
    EXPECT_EQ(filesUnderAttachments(), QStringList());

    saveWrittenAhead(parsed, message);
    const QStringList stored = filesUnderAttachments();
    ASSERT_GE(stored.size(), 2);
    // The same drop once more, but now the message has records whose files lie where this batch
    // writes. Removing everything it had touched would leave those records pointing at nothing.
    onQueued([&] {
        AttachmentWrites dropped;
        service->writeAttachmentsAhead(parsed, *message, dropped);
    });
    EXPECT_EQ(filesUnderAttachments(), stored);
}

// A batch whose sync started ahead syncs at its run the files written after that sync began,
// and one dropped while its sync runs waits for it before removing its files.
TEST_F(AttachmentFilesTest, ASyncStartedAheadLeavesLaterWritesToTheRunAndOutlivesNoBatch)
{
    const maillib::MessageParser first(test::mimeFixture(QStringLiteral("related-cid.eml")));
    const maillib::MessageParser second(kTwinParts);
    // Both headers are saved up front, because the folder that each message's files are written to
    // carries its row ID.
    Message *early = saveHeader(first, 50);
    Message *late = saveHeader(second, 51);
    ASSERT_TRUE(early && late);

    onQueued([&] {
        AttachmentWrites dropped;
        service->writeAttachmentsAhead(first, *early, dropped);
        dropped.syncAhead();
    });
    EXPECT_EQ(filesUnderAttachments(), QStringList());

    onQueued([&] {
        Folder *inbox = DataStoreService::folderForPath(QStringLiteral("INBOX"), account, queued);
        AttachmentWrites batch;
        service->writeAttachmentsAhead(first, *early, batch);
        batch.syncAhead();
        service->writeAttachmentsAhead(second, *late, batch);
        // Asked twice: the second ask leaves the sync under way as it is.
        batch.syncAhead();
        service->saveMessage(nullptr, &first, early, inbox, account, false, queued, nullptr,
                             &batch);
        service->saveMessage(nullptr, &second, late, inbox, account, false, queued, nullptr,
                             &batch);
        batch.run();
    });
    onQueued([&] {
        for (Message *message : {early, late}) {
            const auto records = message->attachments();
            ASSERT_FALSE(records.isEmpty());
            for (const Attachment *a : records) {
                const QString path = localPath(a->filepath());
                EXPECT_TRUE(QFileInfo(path).isFile()) << a->name().toStdString();
            }
        }
    });
    // The total equals the parts of both mails, so the dropped batch left nothing behind and no
    // part was written twice under another name.
    EXPECT_EQ(filesUnderAttachments().size(),
              first.attachments().size() + first.htmlInlineAttachments().size() +
                  second.attachments().size() + second.htmlInlineAttachments().size());
}

// Downloaded again in bulk, a message finds its own files where the write ahead would put
// them: they are rewritten in place, with nothing left beside them.
TEST_F(AttachmentFilesTest, SavingAgainAheadRewritesTheMessagesOwnFilesInPlace)
{
    const maillib::MessageParser parsed(kTwinParts);
    Message *message = saveHeader(parsed, 40);
    ASSERT_TRUE(message);
    saveWrittenAhead(parsed, message);
    const QStringList first = filesUnderAttachments();
    ASSERT_EQ(first.size(), 2);
    // Emptying the files makes the second save visible: if it had kept them instead of writing
    // again, the contents compared below would be empty.
    for (const QString &path : first)
        ASSERT_TRUE(QFile::resize(path, 0));

    saveWrittenAhead(parsed, message);
    EXPECT_EQ(filesUnderAttachments(), first);
    onQueued([&] {
        QStringList paths;
        QSet<QByteArray> contents;
        for (const Attachment *a : message->attachments()) {
            paths.append(localPath(a->filepath()));
            QFile file(paths.last());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            contents.insert(file.readAll());
        }
        paths.sort();
        EXPECT_EQ(paths, first);
        QSet<QByteArray> parts;
        for (const auto &part : parsed.attachments())
            parts.insert(part.data);
        EXPECT_EQ(contents, parts);
    });
}

// A link planted where a message's file goes must not carry the write elsewhere, whether the
// file is written with its record or ahead of it.
TEST_F(AttachmentFilesTest, ALinkPlantedAtAFilesPathIsNeverWrittenThrough)
{
    const QString outside = QDir(filesFolder()).filePath(QStringLiteral("outside.txt"));
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "written ahead" : "saved at once");
        const maillib::MessageParser parsed(kTwinParts);
        Message *message = saveHeader(parsed, ahead ? 51 : 50);
        ASSERT_TRUE(message);
        saveWrittenAhead(parsed, message);
        const QStringList written = filesUnderAttachments();
        ASSERT_FALSE(written.isEmpty());
        {
            QFile file(outside);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("keep me");
        }
        const QString planted = written.first();
        // The link takes the very path that one of the message's records already points at, where
        // a save would otherwise rewrite the file in place.
        ASSERT_TRUE(QFile::remove(planted));
        ASSERT_TRUE(QFile::link(outside, planted));

        if (ahead) {
            saveWrittenAhead(parsed, message);
        } else {
            onQueued([&] {
                service->saveMessage(
                    nullptr, &parsed, message,
                    DataStoreService::folderForPath(QStringLiteral("INBOX"), account, queued),
                    account, false, queued);
            });
        }
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("keep me"));
        // The part whose path was taken by the link must end up with a file elsewhere, and its
        // record must follow.
        onQueued([&] {
            for (const Attachment *a : message->attachments())
                EXPECT_NE(localPath(a->filepath()), planted);
        });
        // The next pass picks the first file of a sorted listing, so leftovers of this one could
        // be taken for its own. QFile::remove() deletes a link itself, not the file it leads to.
        for (const QString &path : filesUnderAttachments())
            QFile::remove(path);
    }
}

TEST(AttachmentNameTest, NamesFromMailBecomeOneSafeComponent)
{
    struct Case {
        QString in;
        QString out;
    };
    // The second argument is the fallback name and the third the greatest size in UTF-8 bytes;
    // names that need no change, accents and the euro sign included, come back as they are.
    const Case unchanged[] = {{"report.pdf", "report.pdf"},
                              {"logo@example.com", "logo@example.com"},
                              {"€ rates été.pdf", "€ rates été.pdf"}};
    for (const Case &c : unchanged)
        EXPECT_EQ(AttachmentFiles::safeComponent(c.in, "x", 140), c.out);

    const QString hostile[] = {"../../x.desktop",
                               "..",
                               ".",
                               ".bashrc",
                               "a/b\\c",
                               QString("bell\aname\nline"),
                               QString::fromUtf8("gpj\u202e.exe"),
                               QString(400, QChar(u'é')),
                               "   "};
    for (const QString &in : hostile) {
        SCOPED_TRACE(in.toStdString());
        const QString out = AttachmentFiles::safeComponent(in, "fallback", 140);
        // An empty component would turn the path into that of the folder itself, so even three
        // spaces must yield some name.
        EXPECT_FALSE(out.isEmpty());
        EXPECT_FALSE(out.contains('/'));
        EXPECT_FALSE(out.contains('\\'));
        EXPECT_FALSE(out.startsWith('.'));
        // The limit is in bytes, not characters: 400 times é is 800 bytes in UTF-8, and cutting
        // that to 140 characters would still leave 280.
        EXPECT_LE(out.toUtf8().size(), 140);
        for (QChar ch : out) {
            EXPECT_GE(ch.unicode(), 0x20);
            EXPECT_NE(ch.unicode(), 0x202e);
        }
    }
    // Two long names with one beginning stay apart.
    EXPECT_NE(AttachmentFiles::safeComponent(QString(300, 'a') + "1.pdf", "x", 140),
              AttachmentFiles::safeComponent(QString(300, 'a') + "2.pdf", "x", 140));
    // The ending survives the cut: 300 letters and .pdf make 304 bytes, so the shortening has to
    // take place before the extension, which programs use to choose how to open the file.
    EXPECT_TRUE(
        AttachmentFiles::safeComponent(QString(300, 'a') + ".pdf", "x", 140).endsWith(".pdf"));
}

} // namespace
} // namespace tarnwick
