// The compose window's attachment strip on the virtual display, with a recording stand-in for
// the compose window.

#include "compose/ComposeWindowFileBrowserView.h"
#include "tests/support/Wait.h"
#include "widgets/FileBrowserView.h"
#include "widgets/FileItem.h"
#include "widgets/FilePreviewWindow.h"
#include "widgets/LinkOpener.h"
#include "widgets/SavePanel.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Writes each delegate call as one line of text into a single list, so one comparison in a test
// checks which calls came, with what arguments and in what order.
class RecordingWindow final : public ComposeWindowFileBrowserViewDelegate {
public:
    void addFiles(const QStringList &paths) override
    {
        // The paths of one call are joined with '|', which tells one call with three files ("add
        // a|b|c") from three calls with one file each.
        calls.append(QStringLiteral("add ") + paths.join(u'|'));
    }
    void didDragAttachment() override { calls.append(QStringLiteral("dragged")); }
    void removeFileItem(const QString &fileUrl) override
    {
        calls.append(QStringLiteral("remove ") + fileUrl);
    }
    QStringList calls;
};

class ComposeStrip : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // directory to put its files in.
        ASSERT_TRUE(dir.isValid());
        strip.setDelegate(&window);
        strip.setEnlargeImagePreviews(true);
        strip.setExpandWidths(true);
        strip.setRequiresDoubleClickToOpen(true);
        strip.setMaxItems(6);
        strip.resize(600, 100);
        strip.show();
    }

    // Makes a one-byte file in the test's own directory and returns its full path. The file is
    // closed, and its byte written out, when the local object goes out of scope.
    QString file(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile made(path);
        EXPECT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("x");
        return path;
    }

    // Sends a drag of these paths over the strip and drops it; answers whether each step was
    // accepted.
    std::pair<bool, bool> dragAndDrop(const QStringList &paths)
    {
        // The events hold just a pointer to this object, so both must be sent before the function
        // returns.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&strip, &enter);
        // The drop is sent even when the enter was refused, so the second half of the answer shows
        // that the drop makes its own check.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&strip, &drop);
        return {enter.isAccepted(), drop.isAccepted()};
    }

    QTemporaryDir dir;
    RecordingWindow window;
    // Declared after the window it reports to, and therefore destroyed before it; the delegate
    // pointer stays valid for the strip's whole life.
    ComposeWindowFileBrowserView strip;
};

TEST_F(ComposeStrip, SixOfSevenTilesStandSideBySide)
{
    QStringList files;
    for (int i = 0; i < 7; ++i)
        files.append(QStringLiteral("file://") + file(QStringLiteral("f%1.txt").arg(i)));
    strip.setFiles(files);
    ASSERT_EQ(strip.fileItems().size(), 6);
    for (int i = 0; i < 6; ++i) {
        // Each tile starts where the one before it ends: tile 2 stands at x = 148 and tile 5 ends
        // at 444, the width expected of the scroll view below.
        EXPECT_EQ(strip.fileItems().at(i)->geometry(), QRect(i * 74, 0, 74, 100)) << i;
        EXPECT_EQ(strip.fileItems().at(i)->filename(), QStringLiteral("f%1.txt").arg(i));
    }
    EXPECT_EQ(strip.fileItemWidth(), 74);
    EXPECT_EQ(strip.scrollView()->width(), 6 * 74);
    EXPECT_EQ(strip.scrollView()->height(), 100);

    // The same files in another order rebuild nothing.
    const FileItem *first = strip.fileItems().first();
    std::reverse(files.begin(), files.end());
    strip.setFiles(files);
    // The same pointer shows that the tiles were kept, and that f0.txt still comes first although
    // the list now starts with f6.txt.
    EXPECT_EQ(strip.fileItems().first(), first);

    // Without expanded widths the tiles are wider; the first tile is always built.
    strip.setExpandWidths(false);
    strip.setMaxItems(0);
    strip.load();
    ASSERT_EQ(strip.fileItems().size(), 1);
    EXPECT_EQ(strip.fileItems().first()->geometry(), QRect(0, 0, 104, 100));
}

TEST_F(ComposeStrip, QuickLookFromTheMenuPreviewsTheTileLikeSpaceAndDoubleClick)
{
    strip.setFiles(
        {QStringLiteral("file://") + file("a.txt"), QStringLiteral("file://") + file("b.txt")});
    ASSERT_EQ(strip.fileItems().size(), 2);
    // The second tile is used because its index 1 and its name cannot come from a default of 0 or
    // from the first file.
    FileItem *second = strip.fileItems().at(1);

    // The caller owns the menu, so the test holds it in a smart pointer. It must live until the
    // second trigger, since its action is used twice.
    std::unique_ptr<QMenu> menu(second->menu());
    QAction *quickLook = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == "Quick Look")
            quickLook = action;
    }
    ASSERT_TRUE(quickLook);
    quickLook->trigger();
    FilePreviewWindow *preview = FileBrowserView::previewWindow();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->owner(), &strip);
    EXPECT_EQ(preview->currentIndex(), 1);
    EXPECT_EQ(preview->shows(), FilePreviewWindow::Shows::Text);
    EXPECT_EQ(preview->windowTitle(), "b.txt");

    // The same item again closes it, as a second double click does.
    quickLook->trigger();
    // Closing may hide the window or destroy it, and either will do. The pointer is fetched anew
    // on each check, because one kept from before could be dangling.
    EXPECT_TRUE(test::waitUntil([] {
        return !FileBrowserView::previewWindow() || !FileBrowserView::previewWindow()->isVisible();
    }));
    // The preview is reached through a static call and not through the fixture, so the test
    // deletes it itself. If closing already destroyed it, the pointer is null and this does
    // nothing.
    delete FileBrowserView::previewWindow();
}

TEST_F(ComposeStrip, RemovingReportsThePathUnescapedAndTheLastLeavesItEmpty)
{
    const QString spaced = file(QStringLiteral("a b.txt"));
    const QString other = file(QStringLiteral("Z.txt"));
    strip.setFiles({QStringLiteral("file://") + other, QStringLiteral("file://") + spaced});
    ASSERT_EQ(strip.fileItems().size(), 2);
    FileItem *tile = strip.fileItems().first();
    // Z.txt was given first, yet "a b.txt" leads: the tiles are sorted without regard to case. By
    // character code 'Z' (90) would come before 'a' (97).
    EXPECT_EQ(tile->filename(), QStringLiteral("a b.txt"));
    EXPECT_EQ(tile->localPath(), spaced);

    tile->setFocus();
    QTest::keyClick(tile, Qt::Key_Delete);
    // The space arrives as a space and not as %20, so the window can compare the text with the one
    // it handed to setFiles.
    EXPECT_EQ(window.calls, QStringList{QStringLiteral("remove file://") + spaced});
    // The strip itself waits for its window to set the files again.
    EXPECT_EQ(strip.fileItems().size(), 2);

    strip.setFiles({QStringLiteral("file://") + other});
    EXPECT_EQ(strip.fileItems().size(), 1);
    strip.setFiles({});
    EXPECT_TRUE(strip.fileItems().isEmpty());
    ASSERT_NE(strip.scrollView(), nullptr);
    // An empty list keeps the scroll view and shrinks it to no width.
    EXPECT_EQ(strip.scrollView()->width(), 0);
}

TEST_F(ComposeStrip, DropsTakeFilesOnlyAndReportOnce)
{
    const QString a = file(QStringLiteral("a.txt"));
    const QString b = file(QStringLiteral("b.png"));
    const QString c = file(QStringLiteral("c d.pdf"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    // One folder among the files refuses the whole drag, at the enter as well as at the drop; the
    // two files are not taken on their own.
    EXPECT_EQ(dragAndDrop({a, b, dir.filePath(QStringLiteral("folder"))}),
              std::make_pair(false, false));
    EXPECT_TRUE(window.calls.isEmpty());

    EXPECT_EQ(dragAndDrop({c, a, b}), std::make_pair(true, true));
    // The files keep the order of the drag (c, a, b), unlike the sorted tiles, and the window
    // hears of the files before it hears of the drag.
    EXPECT_EQ(window.calls, (QStringList{QStringLiteral("add ") + c + u'|' + a + u'|' + b,
                                         QStringLiteral("dragged")}));

    // Something that is not a local file is no file.
    window.calls.clear();
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.test/a.txt"))});
    // Sent by hand because the helper turns its arguments into local file URLs and so cannot carry
    // a web address.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&strip, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(window.calls.isEmpty());
}

class RecordingOpener final : public LinkOpener {
public:
    // Keeps the URL instead of opening it, so the test starts no outside program.
    void openUrl(const QUrl &url) override { opened.append(url); }
    QList<QUrl> opened;
};

class RecordingPanel final : public SavePanel {
public:
    void showError(QWidget *, const QString &, const QString &detail) override
    {
        errors.append(detail);
    }
    QStringList errors;
};

TEST_F(ComposeStrip, TheUsersOwnFilesOpenWhereverTheyLieButNothingThatRuns)
{
    // The test keeps its own share of both recorders, so it can read and clear them while the
    // strip uses them.
    auto opener = std::make_shared<RecordingOpener>();
    auto panel = std::make_shared<RecordingPanel>();
    ComposeWindowFileBrowserView own(opener, panel);
    own.setMaxItems(6);
    own.resize(600, 100);
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile made(dir.filePath(name));
        EXPECT_TRUE(made.open(QIODevice::WriteOnly));
        made.write(bytes);
        return made.fileName();
    };
    const struct {
        const char *name;
        QByteArray bytes;
        bool opens;
    } cases[] = {
        {"report.pdf", "%PDF-1.4\n%%EOF\n", true},
        {"notes with space.txt", "plain words\n", true},
        {"install.sh", "echo hi\n", false},
        // The content gives it away whatever the name says.
        {"holiday.jpg", "#!/bin/sh\necho hi\n", false},
        {"tool.desktop", "[Desktop Entry]\nExec=sh\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QString::fromUtf8(c.name), c.bytes);
        own.setFiles({QStringLiteral("file://") + path});
        ASSERT_EQ(own.fileItems().size(), 1);
        // Both recorders last through the whole loop; without clearing, an earlier case would
        // count towards this one.
        opener->opened.clear();
        panel->errors.clear();
        own.fileItems().first()->openFileItem();
        EXPECT_EQ(opener->opened, c.opens ? QList<QUrl>{QUrl::fromLocalFile(path)} : QList<QUrl>{});
        // Each file ends in exactly one of two ways: one opened URL and no error, or no URL and
        // one error.
        EXPECT_EQ(panel->errors.size(), c.opens ? 0 : 1);
    }
    // A file removed from the disk since it was attached is reported, not opened.
    const QString gone = write(QStringLiteral("gone.txt"), "x");
    own.setFiles({QStringLiteral("file://") + gone});
    // Removed after setFiles, so the tile already exists when its file goes away and the check has
    // to happen on opening.
    QFile::remove(gone);
    opener->opened.clear();
    own.fileItems().first()->openFileItem();
    EXPECT_TRUE(opener->opened.isEmpty());
}

} // namespace
} // namespace tarnwick
