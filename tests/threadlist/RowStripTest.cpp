// The attachment strip inside thread rows, on the real list over the real store: the row
// configuration, pictures from the pool, and which presses and wheel turns the tiles keep.

#include "ThreadListFixture.h"
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"
#include "tests/widgets/StripFakes.h"
#include "threadlist/ThreadCellView.h"
#include "widgets/FileBrowserView.h"
#include "widgets/FileItem.h"
#include "widgets/FilePreviewWindow.h"
#include "widgets/ThumbnailCache.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

namespace tarnwick::test {
namespace {

// Tests the attachment strip against real files: each case stores attachments in a temporary
// folder, opens the list and sends mouse and wheel events to the table's viewport. The helpers
// turn a thread's subject into its current row, that row into its strip, and the strip's layout
// into viewport rectangles, so no case hard-codes a position. Threads must be made before
// openActive(), which shows the list and then hands it a recording opener and a scripted save
// panel in place of the desktop's. Those two objects are shared with the table, and the cases read
// from them what was opened or saved.
class RowStripTest : public ThreadListTest {
protected:
    void SetUp() override
    {
        ThreadListTest::SetUp();
        ASSERT_TRUE(files.isValid());
        QDir().mkpath(files.filePath("attachments/m1"));
    }

    void TearDown() override
    {
        // The preview is reached through a static accessor and not through the list, so it could
        // outlive the case and be seen by the next one. Deleting null is harmless where no case
        // opened it.
        delete FileBrowserView::previewWindow();
        ThreadListTest::TearDown();
    }

    // A stored file of the message, as a sync leaves it.
    void attachFile(Message *m, const QString &name, const QByteArray &bytes)
    {
        // Every message's files go into the one m1 folder that SetUp() makes, so names must differ
        // between the threads of a case: a repeated name would overwrite the earlier file.
        const QString path = files.filePath("attachments/m1/" + name);
        QFile file(path);
        // A failed assertion returns from this helper only; the caller carries on, with the
        // failure recorded and the attachment missing.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        Attachment *a = insertRecord<Attachment>(*main);
        a->setName(name);
        // The record holds a file URL, not a plain path.
        a->setFilepath(QUrl::fromLocalFile(path).toString());
        m->addAttachmentsObject(a);
    }

    static QByteArray noisePng(int side)
    {
        QImage image(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = QRandomGenerator::global()->generate() | 0xff000000u;
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // A single flat colour stays the same at any scale, so the paint check can judge the picture
    // by one pixel.
    static QByteArray redPng(int side)
    {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // A thread of one message with these files.
    Thread *threadWithFiles(const QString &subject, int hour, const QStringList &names)
    {
        Thread *t = thread(subject, inbox, at(0, hour));
        // Names ending in .png get a real 60 by 60 image; other names get the bytes "words"
        // whatever their extension, which the save check reads back.
        for (const QString &name : names)
            attachFile(t->primaryMessage(), name,
                       name.endsWith(".png") ? redPng(60) : QByteArray("words"));
        return t;
    }

    void openActive()
    {
        openList(420, 700);
        ASSERT_TRUE(tarnwick::test::activate(list->view()));
        // Opening and saving end in these objects, so no case starts a desktop program or waits on
        // a file dialog.
        FileBrowserView::Neighbours neighbours;
        neighbours.opener = opener;
        neighbours.savePanel = panel;
        neighbours.attachmentsFolder = files.filePath("attachments");
        list->tableView()->setFileServices(neighbours);
    }

    QWidget *viewport() const { return list->tableView()->viewport(); }
    // In viewport coordinates, so the answer is out of date once the list scrolls or a row above
    // it changes height.
    QRect rowRect(int row) const
    {
        return list->tableView()->visualRect(list->model().index(row, 0));
    }
    ThreadCellView *cellOf(const QString &subject)
    {
        return list->threadCellAtRow(rowOf(subject), true);
    }
    // A tile's frame in the viewport.
    QRect tileRect(const QString &subject, int index)
    {
        // The layout counts from the strip's own corner, so each tile is moved by that corner:
        // with the strip at (10, 80), a tile at (100, 0) is found at (110, 80). The index must be
        // below the number of tiles laid out, as at() does not accept others.
        const QRect strip = ThreadRowStrip::stripRect(rowRect(rowOf(subject)));
        return cellOf(subject)
            ->fileBrowserView()
            .layout(strip.width())
            .tiles.at(index)
            .translated(strip.topLeft());
    }
    bool selected(const QString &subject) const
    {
        return list->tableView()->selectionModel()->isRowSelected(rowOf(subject), {});
    }
    void wheel(const QPoint &at, QPoint angle)
    {
        // The pixel delta is left empty, so the turn is carried by the angle alone, where 120 is
        // one notch of an ordinary wheel. sendEvent() delivers it before returning, so the scroll
        // bars can be read straight afterwards.
        QWheelEvent event(at, viewport()->mapToGlobal(at), QPoint(), angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &event);
    }

    QTemporaryDir files;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<ScriptedSavePanel> panel = std::make_shared<ScriptedSavePanel>();
};

// One row per form of the strip: a lone picture, two files, and more files than fit. The expected
// tiles are built from the strip's measured width, so the check does not depend on the style's
// margins or scroll bar.
TEST_F(RowStripTest, RowsShowTheStripInTheRowConfigurationWithPicturesFromThePool)
{
    threadWithFiles("picture", 11, {"photo.png"});
    threadWithFiles("two", 10, {"b.txt", "a.pdf"});
    threadWithFiles("eight", 9,
                    {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt", "6.txt", "7.txt", "8.txt"});
    openActive();
    const int width = ThreadRowStrip::stripRect(rowRect(rowOf("picture"))).width();
    ASSERT_GT(width, 200);

    // A lone file takes the whole width and two take half each, rounded down: a width of 301 gives
    // two tiles of 150. Eight files give six tiles of a fixed 100, which together span 600 and may
    // run past the strip.
    const struct {
        const char *subject;
        QList<QRect> tiles;
        bool labels;
    } cases[] = {
        {"picture", {{0, 0, width, 74}}, false},
        {"two", {{0, 0, width / 2, 74}, {width / 2, 0, width / 2, 74}}, true},
        {"eight",
         {{0, 0, 100, 90},
          {100, 0, 100, 90},
          {200, 0, 100, 90},
          {300, 0, 100, 90},
          {400, 0, 100, 90},
          {500, 0, 100, 90}},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        // The height is the same for one file or eight: 90 more than the 80 of a row without a
        // strip.
        EXPECT_EQ(list->tableView()->rowHeight(rowOf(c.subject)), 170);
        const ThreadRowStrip &strip = cellOf(c.subject)->fileBrowserView();
        EXPECT_FALSE(strip.isHidden());
        EXPECT_EQ(strip.layout(width).tiles, c.tiles);
        EXPECT_EQ(strip.labelsShown(), c.labels);
    }
    // The files were attached as b.txt, then a.pdf; the strip gives them in name order.
    EXPECT_EQ(cellOf("two")->fileBrowserView().names(), QStringList({"a.pdf", "b.txt"}));

    // The picture is made off the main thread; the row paints it once it is there.
    viewport()->repaint();
    ASSERT_TRUE(waitUntil([] { return ThumbnailCache::shared().pendingCount() == 0; }));
    const QPoint middle = tileRect("picture", 0).center();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        const QImage shot = viewport()->grab().toImage();
        // The grabbed image is in device pixels while the tile is in logical ones: at a ratio of
        // 2, the point (50, 60) is read at (100, 120). The limits on the colour leave room for
        // rounding when the picture is scaled.
        const QColor seen = shot.pixelColor(middle * shot.devicePixelRatio());
        return seen.red() > 200 && seen.green() < 60 && seen.blue() < 60;
    }));

    // A large picture among other files shows its type icon: it is never decoded.
    list->tableView()->scrollTo(list->model().index(rowOf("big"), 0));
    viewport()->repaint();
    const QSize picture =
        FileItem::imageRect(QSize(100, 90), true).size() * viewport()->devicePixelRatioF();
    const QString bigPath = files.filePath("attachments/m1/big.png");
    ASSERT_TRUE(waitUntil([&] {
        return ThumbnailCache::shared().picture(bigPath, picture, Thumbnails::Fit::Inside).ready;
    }));
    EXPECT_TRUE(ThumbnailCache::shared().picture(bigPath, picture, Thumbnails::Fit::Inside).icon);

    // Turned off, the rows lose their strip and show a paper clip.
    defaults.setValue("disableAttachmentPreview", true);
    ASSERT_TRUE(waitUntil([&] { return list->tableView()->rowHeight(rowOf("two")) == 80; }));
    ThreadCellView *two = cellOf("two");
    EXPECT_TRUE(two->fileBrowserView().isHidden());
    // The point lies below the row's new height of 80, where tiles were before: a hidden strip
    // must not answer for presses there.
    EXPECT_EQ(two->fileBrowserView().tileAt(QPoint(60, 100), viewport()->width()), -1);
    EXPECT_TRUE(two->iconsText().contains(QChar(0xf0c6)));
}

// Works through presses in order of effect: selecting, previewing, then the tile's menu. The row
// "other" is there so that the selection has somewhere to move to.
TEST_F(RowStripTest, PressesOffTheTilesAreTheRowsAndDoubleClicksOnThemPreview)
{
    threadWithFiles("files", 11, {"a.txt", "b.txt", "c.txt"});
    threadWithFiles("other", 10, {"d.txt", "e.txt", "f.txt"});
    openActive();
    const QRect strip = ThreadRowStrip::stripRect(rowRect(rowOf("files")));
    // Three tiles of 100 end at 300, so the point 320 to the right misses them only if the strip
    // itself reaches that far.
    ASSERT_GT(strip.width(), 320);

    // In the strip, right of its three tiles: the row's own press.
    const QPoint offTiles(strip.left() + 320, strip.center().y());
    // The answer is a pair of row and tile index, with a row of -1 where there is no tile.
    EXPECT_EQ(list->tableView()->attachmentTileAt(offTiles).first, -1);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, offTiles);
    EXPECT_TRUE(selected("files"));
    // A single click on a tile selects its row as well.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, tileRect("other", 1).center());
    EXPECT_TRUE(selected("other"));
    EXPECT_FALSE(selected("files"));
    // The window may not exist yet or may exist unseen; either way the single click has previewed
    // nothing.
    EXPECT_TRUE(!FileBrowserView::previewWindow() ||
                !FileBrowserView::previewWindow()->isVisible());

    // A double click off the tiles opens nothing.
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, offTiles);
    EXPECT_TRUE(!FileBrowserView::previewWindow() ||
                !FileBrowserView::previewWindow()->isVisible());
    // On a tile it previews the row's files from that one; again, it closes.
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, tileRect("files", 1).center());
    FilePreviewWindow *preview = FileBrowserView::previewWindow();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    // The preview starts at the pressed tile but holds the whole row: index 1 of a.txt, b.txt and
    // c.txt is b.txt.
    EXPECT_EQ(preview->currentIndex(), 1);
    EXPECT_EQ(preview->windowTitle(), "b.txt");
    EXPECT_EQ(preview->owner(), list->tableView());
    const QRect second = tileRect("files", 1);
    // The source frame is in screen coordinates, so the tile's corner is mapped while its size
    // stays as it is.
    EXPECT_EQ(preview->sourceFrame(),
              QRect(viewport()->mapToGlobal(second.topLeft()), second.size()));
    // The preview lies over the tile it came from. The next double click still reaches the list,
    // because QTest sends it to the viewport itself and not to whatever window is on top.
    EXPECT_TRUE(preview->geometry().contains(viewport()->mapToGlobal(second.center())));
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, tileRect("files", 1).center());
    EXPECT_TRUE(waitUntil([] {
        return !FileBrowserView::previewWindow() || !FileBrowserView::previewWindow()->isVisible();
    }));

    // The tile's menu, and what it does with the stored file.
    const auto [row, index] = list->tableView()->attachmentTileAt(tileRect("files", 2).center());
    ASSERT_EQ(row, rowOf("files"));
    ASSERT_EQ(index, 2);
    // The caller owns the menu, so it is held here and freed at the end of the case.
    std::unique_ptr<QMenu> menu(list->tableView()->menuForTile(row, index));
    ASSERT_TRUE(menu);
    QStringList items;
    for (const QAction *action : menu->actions())
        items.append(action->text());
    EXPECT_EQ(items, QStringList({"Quick Look", "Open", "Save"}));
    // The actions are picked by position, so the order checked just above is what makes 1 Open and
    // 2 Save.
    menu->actions().at(1)->trigger();
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_TRUE(opener->opened.first().toLocalFile().endsWith("/c.txt"));
    // The panel's answer has to be in place before Save is triggered, as the save asks for it at
    // once.
    panel->answer = QDir(files.path()).filePath("saved.txt");
    menu->actions().at(2)->trigger();
    EXPECT_EQ(panel->suggested, QStringList{"c.txt"});
    QFile saved(panel->answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "words");
    // The row has tiles 0 to 2, so 3 is the first index past the end and yields no menu.
    EXPECT_FALSE(list->tableView()->menuForTile(row, 3));
}

TEST_F(RowStripTest, WheelTurnsOverTheStripScrollTheListAndSidewaysTurnsTheTiles)
{
    threadWithFiles("eight", 12,
                    {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt", "6.txt", "7.txt", "8.txt"});
    // Twelve rows of at least 80 need 960, more than the 700 of the window, so the list can
    // scroll. Their hours run from 11 down to 2 and then repeat 11 and 10, leaving the row at hour
    // 12 on top.
    for (int i = 0; i < 12; ++i)
        thread(QStringLiteral("plain %1").arg(i), inbox, at(0, 11 - i % 10));
    openActive();
    QScrollBar *bar = list->tableView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    const QPoint onTiles = tileRect("eight", 1).center();
    ThreadRowStrip &strip = cellOf("eight")->fileBrowserView();

    wheel(onTiles, QPoint(-120, 0));
    EXPECT_GT(strip.scrollOffset(), 0);
    // The sideways turn belongs to the tiles alone.
    EXPECT_EQ(bar->value(), 0);
    // Scrolled, the tiles are found where they are drawn.
    const int shifted = strip.scrollOffset();
    // After a shift of, say, 40, the middle of tile 1 is drawn 40 further left, and a press there
    // must still find tile 1.
    EXPECT_EQ(list->tableView()->attachmentTileAt(onTiles - QPoint(shifted, 0)).second, 1);

    // The vertical turn comes last, because it moves the row away from the point that the checks
    // above use.
    wheel(onTiles, QPoint(0, -120));
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(strip.scrollOffset(), shifted);
}

} // namespace
} // namespace tarnwick::test
