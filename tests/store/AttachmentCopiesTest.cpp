/*
 * Checks that an attachment can be handed out under its plain mail name by way of copies:
 * namedCopy() takes a stored file, a wanted name and the attachments folder, and gives back the
 * path of a copy bearing that name. The fixture builds a throwaway tree, store() plays the part of
 * the store writing into it, and everything() takes a snapshot that a later one is compared with.
 * In the cases where no copy is made, the given path comes back unchanged.
 */
#include "store/AttachmentCopies.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

class AttachmentCopiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        attachments = QDir(dir.path()).filePath("attachments");
    }

    // Writes a file under the attachments folder the way the store does: a new file that
    // takes the name.
    QString store(const QString &relative, const QByteArray &bytes)
    {
        const QString path = QDir(attachments).filePath(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path + ".new");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // QFile::rename() refuses to replace an existing file, so the old one has to go first. The
        // stored name therefore gets a new file rather than new bytes in the old one, as when
        // 2-photo.png is stored a second time.
        QFile::remove(path);
        EXPECT_TRUE(QFile::rename(path + ".new", path));
        return path;
    }

    static QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QStringList everything() const
    {
        QStringList found;
        // Hidden entries are included so that the .named folder shows up, and folders are listed
        // as well as files, so a stray leftover of either kind changes the snapshot. Sorting is
        // needed because the iterator promises no order.
        QDirIterator walk(dir.path(),
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext())
            found.append(walk.next());
        found.sort();
        return found;
    }

    QTemporaryDir dir;
    QString attachments;
};

TEST_F(AttachmentCopiesTest, PartsOfOneNameGetCopiesOfThatNameThatFollowTheStoredFiles)
{
    const QString left = store("m-1/2-photo.png", "left");
    const QString right = store("m-1/3-photo.png", "right");
    const QString leftCopy = AttachmentCopies::namedCopy(left, "photo.png", attachments);
    const QString rightCopy = AttachmentCopies::namedCopy(right, "photo.png", attachments);
    EXPECT_EQ(QFileInfo(leftCopy).fileName(), "photo.png");
    EXPECT_EQ(QFileInfo(rightCopy).fileName(), "photo.png");
    EXPECT_NE(leftCopy, rightCopy);
    EXPECT_TRUE(leftCopy.startsWith(attachments + "/")) << leftCopy.toStdString();
    EXPECT_EQ(bytesOf(leftCopy), "left");
    EXPECT_EQ(bytesOf(rightCopy), "right");
    // The mask 0x0077 covers Qt's group and other bits, so the folder around the copy must grant
    // nothing to anyone but its owner.
    EXPECT_EQ(QFileInfo(QFileInfo(leftCopy).path()).permissions() & 0x0077, 0);

    // Asked again, the copy is where it was; once the store wrote the file anew, it has the
    // new bytes. The stored files stay as they are, and nothing is left beside the copies.
    const QStringList made = everything();
    EXPECT_EQ(AttachmentCopies::namedCopy(left, "photo.png", attachments), leftCopy);
    store("m-1/2-photo.png", "left again");
    EXPECT_EQ(AttachmentCopies::namedCopy(left, "photo.png", attachments), leftCopy);
    EXPECT_EQ(bytesOf(leftCopy), "left again");
    EXPECT_EQ(bytesOf(left), "left again");
    EXPECT_EQ(bytesOf(right), "right");
    EXPECT_EQ(everything(), made);
}

TEST_F(AttachmentCopiesTest, NamesFromMailStayOneComponentAndOtherFilesGoAsTheyAre)
{
    const QString stored = store("m-2/7-report.pdf", "pdf");
    struct Case {
        const char *what;
        QString path;
        QString name;
        // Empty: the path comes back as it was given; "*": any one safe component.
        QString fileName;
    };
    QTemporaryDir outside;
    const QString elsewhere = QDir(outside.path()).filePath("2-own.txt");
    QFile(elsewhere).open(QIODevice::WriteOnly);
    const QString copy = AttachmentCopies::namedCopy(stored, "report.pdf", attachments);
    // The copy made beforehand serves as the input of one row: asked for again by its own path, it
    // must come back as it is, not as a copy of a copy.
    const Case cases[] = {
        {"a name with separators", stored, "../../.bashrc", "*"},
        {"no name", stored, "", "report.pdf"},
        {"a blank name", stored, "  ", "report.pdf"},
        {"a file outside the attachments", elsewhere, "own.txt", {}},
        {"a copy already", copy, "report.pdf", {}},
        {"a file that is gone", QDir(attachments).filePath("m-2/8-gone.pdf"), "gone.pdf", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString handed = AttachmentCopies::namedCopy(c.path, c.name, attachments);
        if (c.fileName.isEmpty()) {
            EXPECT_EQ(handed, c.path);
            continue;
        }
        const QString fileName = QFileInfo(handed).fileName();
        if (c.fileName == "*") {
            EXPECT_FALSE(fileName.startsWith(u'.')) << fileName.toStdString();
            EXPECT_TRUE(fileName.endsWith("bashrc")) << fileName.toStdString();
        } else {
            EXPECT_EQ(fileName, c.fileName);
        }
        EXPECT_EQ(QFileInfo(handed).dir().dirName().size(), 24);
        EXPECT_TRUE(handed.startsWith(attachments + "/.named/")) << handed.toStdString();
        EXPECT_EQ(bytesOf(handed), "pdf");
    }
}

// A link planted where the copies go must not carry them out of the attachments folder.
TEST_F(AttachmentCopiesTest, ALinkInPlaceOfTheCopiesFolderIsNotFollowed)
{
    const QString stored = store("m-3/2-photo.png", "bytes");
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), QDir(attachments).filePath(".named")));
    EXPECT_EQ(AttachmentCopies::namedCopy(stored, "photo.png", attachments), stored);
    // The stored path came back, and the empty folder shows that nothing was written through the
    // link on the way there.
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

} // namespace
} // namespace tarnwick
