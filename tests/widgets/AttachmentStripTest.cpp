/*
 * Exercises the attachment strip from layout and picture loading to keys, preview, opening, saving
 * and dragging out. The fixture writes files into a temporary attachments folder and passes their
 * URLs to a strip through setFiles(), which makes the tiles that the tests drive. A recording
 * opener and a scripted save panel stand at the strip's outer edge, so a test reads there what was
 * asked for. The preview window is reached through a static call and can outlast its strip, so
 * teardown deletes it. The closing test covers type icons without any strip.
 */
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"
#include "tests/widgets/StripFakes.h"
#include "widgets/FileBrowserView.h"
#include "widgets/FileItem.h"
#include "widgets/FilePreviewWindow.h"
#include "widgets/Thumbnails.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class AttachmentStripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        attachments = QDir(dir.path()).filePath("attachments");
        // store() only opens files and makes no folders, so "m1" has to exist first.
        QDir().mkpath(attachments + "/m1");
        window.resize(700, 300);
        window.show();
    }

    void TearDown() override
    {
        // A preview left open would otherwise be found by the next test, with the state of this
        // one.
        if (FilePreviewWindow *preview = FileBrowserView::previewWindow())
            delete preview;
    }

    // The strip belongs both to the returned pointer and to window as its parent. It must be
    // destroyed before window, which holds as long as a test keeps it in a local variable.
    std::unique_ptr<FileBrowserView> strip()
    {
        FileBrowserView::Neighbours n;
        n.opener = opener;
        n.savePanel = panel;
        n.attachmentsFolder = attachments;
        // Keeps every change of the flag in order, so a test can see that a save switched it on
        // and then off again.
        n.setIsSaving = [this](bool saving) { savingFlags.append(saving); };
        auto made = std::make_unique<FileBrowserView>(n, &window);
        made->show();
        return made;
    }

    // A stored file under "attachments/m1"; answers its file URL text.
    QString store(const QString &name, const QByteArray &bytes)
    {
        // Writing to a name already in use replaces that file, so files meant to stay apart need
        // different stored names.
        const QString path = attachments + "/m1/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(path).toString();
    }

    // Writes a JPEG, unless noise is set: then it is a PNG of random pixels, which hardly
    // compress. A side of 900 holds 900 x 900 x 4 = 3,240,000 bytes before encoding, and the file
    // stays near that size.
    static QByteArray png(int side, bool noise)
    {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        if (noise) {
            for (int y = 0; y < side; ++y) {
                // ARGB32 takes 32 bits a pixel, so one quint32 fills one pixel, its alpha
                // included.
                auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
                for (int x = 0; x < side; ++x)
                    line[x] = QRandomGenerator::global()->generate();
            }
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, noise ? "PNG" : "JPG");
        return bytes;
    }

    static QByteArray pdf(int pages)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            // The writer starts with a page already open, so a new one is needed only before the
            // second and later pages: pdf(2) calls newPage() once.
            if (page > 0)
                writer.newPage();
            painter.drawText(100, 100, QStringLiteral("Page %1").arg(page + 1));
        }
        // Ending the painter finishes the document. Bytes returned before that would be an
        // incomplete PDF.
        painter.end();
        return bytes;
    }

    // The event is delivered before sendEvent() returns. An unaccepted key also travels up through
    // the parents, so false means that none of them took it.
    static bool pressKey(QWidget *target, int key, const QString &text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
        return press.isAccepted();
    }

    QTemporaryDir dir;
    QString attachments;
    QWidget window;
    // The opener and the panel are shared with the strip, so the fixture can still read them, or
    // script the next answer, after handing them over.
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<ScriptedSavePanel> panel = std::make_shared<ScriptedSavePanel>();
    QList<bool> savingFlags;
};

TEST_F(AttachmentStripTest, TilesAreLaidOutForTheirOwner)
{
    const QString jpeg = store("1-photo.jpg", png(40, false));
    const QString report = store("2-report.pdf", pdf(1));
    const QString notes = store("3-notes.txt", "notes");
    // More files than the limits of 0 and 1 allow, for the last two cases.
    QList<StripFile> five;
    for (int i = 0; i < 5; ++i)
        five.append(
            {QStringLiteral("f%1.txt").arg(i), store(QStringLiteral("f%1.txt").arg(i), "x")});

    enum class Config { Reader, Row };
    // Reader tiles are 126 wide and start at x = 0, 126 and 252. In a row 400 wide one file takes
    // all 400, two take 200 each, and three fall back to 84 instead of sharing the width. Five
    // files under a limit of one also give a tile of 84, not 400.
    const struct {
        const char *name;
        Config config;
        int maxItems;
        QList<StripFile> files;
        QList<QRect> tiles;
        bool labels;
    } cases[] = {
        {"reader, three files",
         Config::Reader,
         100,
         {{"photo.jpg", jpeg}, {"report.pdf", report}, {"notes.txt", notes}},
         {{0, 6, 126, 86}, {126, 6, 126, 86}, {252, 6, 126, 86}},
         true},
        {"row, one small picture", Config::Row, 6, {{"photo.jpg", jpeg}}, {{0, 0, 400, 74}}, false},
        {"row, one document", Config::Row, 6, {{"report.pdf", report}}, {{0, 0, 400, 74}}, true},
        {"row, two files",
         Config::Row,
         6,
         {{"photo.jpg", jpeg}, {"report.pdf", report}},
         {{0, 0, 200, 74}, {200, 0, 200, 74}},
         true},
        {"row, three files",
         Config::Row,
         6,
         {{"photo.jpg", jpeg}, {"report.pdf", report}, {"notes.txt", notes}},
         {{0, 0, 84, 74}, {84, 0, 84, 74}, {168, 0, 84, 74}},
         true},
        {"no limit still builds one", Config::Reader, 0, five, {{0, 6, 126, 86}}, true},
        {"limit of one", Config::Row, 1, five, {{0, 0, 84, 74}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto view = strip();
        if (c.config == Config::Reader) {
            view->configureForReader();
            view->resize(600, 100);
        } else {
            view->setEnlargeImagePreviews(true);
            view->setExpandWidths(true);
            view->setRequiresDoubleClickToOpen(true);
            view->setFixedSize(400, 74);
        }
        // Options, size and limit are in place before setFiles(), so the tiles are built with
        // them.
        view->setMaxItems(c.maxItems);
        view->setFiles(c.files);
        // A limit of 0 still expects one tile.
        ASSERT_EQ(view->fileItems().size(), c.tiles.size());
        for (qsizetype i = 0; i < c.tiles.size(); ++i) {
            EXPECT_EQ(view->fileItems().at(i)->geometry(), c.tiles.at(i)) << i;
            // The label goes only where a single picture fills the row. A single document in the
            // same place keeps its label.
            EXPECT_EQ(view->fileItems().at(i)->labelShown(), c.labels) << i;
        }
        if (c.config == Config::Reader) {
            // QRect::bottom() is top + height - 1, here 6 + 86 - 1 = 91. In a strip 100 high that
            // leaves 100 - 91 - 1 = 8 below the tile.
            EXPECT_EQ(view->height() - c.tiles.first().bottom() - 1, 8);
        }
    }
}

TEST_F(AttachmentStripTest, TilesAreRebuiltOnlyWhenTheFilesChange)
{
    auto view = strip();
    view->configureForReader();
    const StripFile a{"a.txt", store("1-a.txt", "a")};
    const StripFile b{"B.txt", store("2-b.txt", "b")};
    const StripFile c{"c.txt", store("3-c.txt", "c")};
    view->setFiles({c, a, b});
    ASSERT_EQ(view->fileItems().size(), 3);
    // Sorted by name without regard to case.
    EXPECT_EQ(view->fileItems().at(1)->filename(), "B.txt");
    // QPointers show whether a tile was deleted, which plain pointers could not.
    const QList<QPointer<FileItem>> before(view->fileItems().begin(), view->fileItems().end());
    // The same files in another order sort to the same list, so the very same tile objects must
    // remain, in the same places.
    view->setFiles({b, c, a});
    for (const QPointer<FileItem> &tile : before)
        EXPECT_TRUE(tile);
    EXPECT_EQ(QList<FileItem *>(before.begin(), before.end()), view->fileItems());

    // A record without a stored file gets no tile; none at all empties the strip.
    view->setFiles({a, {"lost.txt", QString()}});
    EXPECT_EQ(view->fileItems().size(), 1);
    view->setFiles({});
    EXPECT_TRUE(view->fileItems().isEmpty());
    // Tiles may be deleted through the event loop, so pending deletions get a turn before the
    // pointers are checked.
    QTest::qWait(0);
    for (const QPointer<FileItem> &tile : before)
        EXPECT_FALSE(tile);
}

TEST_F(AttachmentStripTest, PicturesArriveOffTheMainThreadAndLargeFilesShowTheirTypeIcon)
{
    auto view = strip();
    view->setEnlargeImagePreviews(true);
    view->setExpandWidths(true);
    view->setFixedSize(400, 74);
    view->setMaxItems(6);
    const QByteArray large = png(900, true);
    // Makes sure that the noise really produced a file of at least two million bytes, or the
    // large-file case would prove nothing.
    ASSERT_GE(large.size(), 2 * 1000 * 1000);
    const StripFile big{"big.png", store("1-big.png", large)};
    const StripFile small{"small.jpg", store("2-small.jpg", png(60, false))};
    const StripFile doc{"doc.pdf", store("3-doc.pdf", pdf(1))};

    // Pictures for a build that is gone are dropped, not set on deleted tiles.
    QList<StripFile> many;
    // These pictures are still to be made when the next setFiles() replaces their tiles. A late
    // one reaching the new build would raise the count of shown pictures.
    for (int i = 0; i < 30; ++i)
        many.append({QStringLiteral("p%1.jpg").arg(i),
                     store(QStringLiteral("p%1.jpg").arg(i), png(300, false))});
    view->setFiles(many);
    QList<FileItem *> shown;
    // Connected before the second setFiles(), so no picture of the new tiles can be missed.
    QObject::connect(view.get(), &FileBrowserView::tilePictureShown, view.get(),
                     [&shown](FileItem *tile) { shown.append(tile); });
    view->setFiles({big, small, doc});
    ASSERT_EQ(view->fileItems().size(), 3);
    // In name order the tiles are big.png, doc.pdf and small.jpg.
    FileItem *bigTile = view->fileItems().at(0);
    EXPECT_TRUE(bigTile->showsTypeIcon());
    // Two pictures are due, for the document and the small photo. The big file is to keep its type
    // icon.
    ASSERT_TRUE(waitUntil([&] { return shown.size() >= 2; }, std::chrono::seconds(20)));
    // Extra time in which a stray picture, for the big file or for an old tile, would still turn
    // up and break the count of two.
    QTest::qWait(200);
    EXPECT_EQ(shown.size(), 2);
    EXPECT_TRUE(view->fileItems().at(1)->hasPicture());
    EXPECT_FALSE(view->fileItems().at(1)->showsTypeIcon());
    EXPECT_TRUE(view->fileItems().at(2)->hasPicture());
    EXPECT_TRUE(bigTile->showsTypeIcon());
}

TEST_F(AttachmentStripTest, KeysClicksAndMenu)
{
    auto view = strip();
    view->configureForReader();
    view->resize(600, 100);
    view->setFiles({{"a.txt", store("1-a.txt", "<b>a</b>")},
                    {"b.txt", store("2-b.txt", "b")},
                    {"c.txt", store("3-c.txt", "c")}});
    // A widget has focus only in the active window, so the focus checks below depend on this.
    ASSERT_TRUE(tarnwick::test::activate(&window));
    const QList<FileItem *> tiles = view->fileItems();
    ASSERT_EQ(tiles.size(), 3);

    // Both moves wrap round: Right goes from the last tile to the first, and Left goes back to the
    // last.
    tiles.at(2)->setFocus();
    EXPECT_TRUE(pressKey(tiles.at(2), Qt::Key_Right));
    EXPECT_TRUE(tiles.at(0)->hasFocus());
    EXPECT_TRUE(view->tileHasFocus());
    EXPECT_TRUE(pressKey(tiles.at(0), Qt::Key_Left));
    EXPECT_TRUE(tiles.at(2)->hasFocus());
    // Delete goes on to the owner: these tiles cannot be removed.
    EXPECT_FALSE(pressKey(tiles.at(2), Qt::Key_Delete));
    EXPECT_EQ(view->fileItems().size(), 3);

    // The caller owns the menu it gets, so the test deletes it through this pointer.
    std::unique_ptr<QMenu> menu(tiles.at(1)->menu());
    QStringList items;
    for (const QAction *action : menu->actions())
        items.append(action->text());
    EXPECT_EQ(items, QStringList({"Quick Look", "Open", "Save"}));

    EXPECT_TRUE(pressKey(tiles.at(2), Qt::Key_Space, " "));
    FilePreviewWindow *preview = FileBrowserView::previewWindow();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    // Space opens the preview at the tile that took the key, the third one, and not at the start
    // of the strip.
    EXPECT_EQ(preview->currentIndex(), 2);
    // The arrows step through the strip's files.
    pressKey(preview, Qt::Key_Right);
    // Right from index 2 of three files wraps to 0.
    EXPECT_EQ(preview->currentIndex(), 0);
    // The tags appear as typed: text is shown as plain text and not rendered as HTML.
    EXPECT_TRUE(preview->textView()->toPlainText().contains("<b>a</b>"));

    // A double click closes the open preview; a single click opens nothing.
    QTest::mouseDClick(tiles.at(1), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(
        waitUntil([&] { return !preview || !preview->isVisible(); }, std::chrono::seconds(5)));
    QTest::mouseClick(tiles.at(1), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(tiles.at(1)->hasFocus());
    // No preview window at all and a hidden one both count as closed.
    EXPECT_TRUE(!FileBrowserView::previewWindow() ||
                !FileBrowserView::previewWindow()->isVisible());
    QTest::mouseDClick(tiles.at(1), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(FileBrowserView::previewWindow());
    EXPECT_TRUE(FileBrowserView::previewWindow()->isVisible());
    EXPECT_EQ(FileBrowserView::previewWindow()->currentIndex(), 1);
    // The thread list taking the keyboard closes it.
    FileBrowserView::closePreviewWindow();
    EXPECT_TRUE(waitUntil([&] {
        return !FileBrowserView::previewWindow() || !FileBrowserView::previewWindow()->isVisible();
    }));
}

TEST_F(AttachmentStripTest, PreviewComesOutOfItsTileAndFollowsTheArrows)
{
    auto view = strip();
    view->configureForReader();
    view->resize(600, 100);
    view->setFiles({{"a.txt", store("1-a.txt", "a")}, {"b.txt", store("2-b.txt", "b")}});
    ASSERT_TRUE(tarnwick::test::activate(&window));
    const QList<FileItem *> tiles = view->fileItems();
    ASSERT_EQ(tiles.size(), 2);
    // Works out the expected frame from the tile itself, in global coordinates, because the
    // preview is a window of its own.
    const auto frameOf = [](const FileItem *tile) {
        return QRect(tile->mapToGlobal(QPoint(0, 0)), tile->size());
    };
    EXPECT_EQ(view->sourceFrameOnScreen(1), frameOf(tiles.at(1)));
    // Two tiles make 0 and 1 the valid indexes. One past the end and -1 must give an empty
    // rectangle.
    EXPECT_TRUE(view->sourceFrameOnScreen(2).isEmpty());
    EXPECT_TRUE(view->sourceFrameOnScreen(-1).isEmpty());

    QTest::mouseDClick(tiles.at(1), Qt::LeftButton, {}, QPoint(20, 20));
    FilePreviewWindow *preview = FileBrowserView::previewWindow();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->sourceFrame(), frameOf(tiles.at(1)));
    // Placed over the tile it comes from, and titled by the attachment's name, not the stored
    // file's.
    EXPECT_TRUE(preview->geometry().contains(frameOf(tiles.at(1)).center()));
    EXPECT_EQ(preview->windowTitle(), "b.txt");
    pressKey(preview, Qt::Key_Left);
    // The source frame is not fixed at opening: it moves to the tile of the file now shown.
    EXPECT_EQ(preview->sourceFrame(), frameOf(tiles.at(0)));
    EXPECT_EQ(preview->windowTitle(), "a.txt");
    // The strip's focus follows, for the keys once the preview is closed.
    EXPECT_EQ(window.focusWidget(), tiles.at(0));

    // A strip that is gone leaves the window nowhere to return to.
    view.reset();
    // The preview may go with its strip or stay open, but if it stays it must not keep the frame
    // of a deleted tile.
    EXPECT_TRUE(!FileBrowserView::previewWindow() ||
                FileBrowserView::previewWindow()->sourceFrame().isEmpty());
}

TEST_F(AttachmentStripTest, PreviewShowsWhatItCanAndNothingRunsFromIt)
{
    // A real executable from the machine running the test, which therefore needs a readable
    // /bin/true.
    QFile elf(QStringLiteral("/bin/true"));
    ASSERT_TRUE(elf.open(QIODevice::ReadOnly));
    // The content counts as well as the name: "invoice.pdf" starts with "#!" and must be refused
    // despite its ending, and "tool" has no ending to go by. The archive cannot be shown but may
    // still be opened.
    const struct {
        const char *name;
        QByteArray bytes;
        FilePreviewWindow::Shows shows;
        bool opens;
    } files[] = {
        {"report.pdf", pdf(2), FilePreviewWindow::Shows::Pdf, true},
        {"page.txt", "<html><b>bold</b></html>", FilePreviewWindow::Shows::Text, true},
        {"photo.jpg", png(50, false), FilePreviewWindow::Shows::Picture, true},
        {"archive.zip", QByteArray("PK\x03\x04", 4) + QByteArray(40, '\0'),
         FilePreviewWindow::Shows::OpenOnly, true},
        {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/x'\n",
         FilePreviewWindow::Shows::Refused, false},
        {"tool", elf.readAll(), FilePreviewWindow::Shows::Refused, false},
        {"invoice.pdf", "#!/bin/sh\necho owned\n", FilePreviewWindow::Shows::Refused, false},
    };
    QList<StripFile> strip_;
    for (const auto &f : files)
        strip_.append({QLatin1String(f.name), store(QLatin1String(f.name), f.bytes)});
    auto view = strip();
    view->configureForReader();
    view->resize(600, 100);
    view->setFiles(strip_);
    ASSERT_EQ(view->fileItems().size(), qsizetype(std::size(files)));
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        // The strip sorts its tiles by name, so their order differs from the table and each one is
        // looked up.
        FileItem *tile = nullptr;
        for (FileItem *t : view->fileItems())
            if (t->filename() == QLatin1String(f.name))
                tile = t;
        ASSERT_TRUE(tile);
        // Closes the preview of the file before, so that each file goes through a fresh
        // quickLook().
        if (FileBrowserView::previewWindow())
            FileBrowserView::previewWindow()->close();
        QTest::qWait(0);
        tile->quickLook();
        FilePreviewWindow *preview = FileBrowserView::previewWindow();
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->shows(), f.shows);
        if (f.shows == FilePreviewWindow::Shows::Pdf) {
            EXPECT_EQ(preview->pdf()->pageCount(), 2);
        }
        if (f.shows == FilePreviewWindow::Shows::Text) {
            // The HTML page must come back character for character, tags included.
            EXPECT_EQ(preview->textView()->toPlainText(), QString::fromUtf8(f.bytes));
        }
        // Cleared for each file, so the counts below belong to this one alone. A file that opens
        // gives one URL and no error, a refused one the reverse.
        opener->opened.clear();
        panel->errors.clear();
        tile->openFileItem();
        EXPECT_EQ(opener->opened.size(), f.opens ? 1 : 0);
        EXPECT_EQ(panel->errors.size(), f.opens ? 0 : 1);
    }
    // Nothing outside the attachments folder opens, not even through a link inside it.
    QTemporaryDir outside;
    const QString target = QDir(outside.path()).filePath("elsewhere.txt");
    // Opening for writing creates an empty file, which is closed again as the temporary QFile
    // ends.
    QFile(target).open(QIODevice::WriteOnly);
    QFile::link(target, attachments + "/m1/link.txt");
    opener->opened.clear();
    EXPECT_FALSE(view->openFile(target));
    // The link's own path lies inside the folder, so the answer has to depend on where it leads.
    EXPECT_FALSE(view->openFile(attachments + "/m1/link.txt"));
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST_F(AttachmentStripTest, SaveSuggestsTheNameAndReplacesWholeFiles)
{
    auto view = strip();
    view->configureForReader();
    const QByteArray content = pdf(1);
    view->setFiles({{"report.pdf", store("3-report.pdf", content)},
                    {"../../.bashrc", store("4-.bashrc", "evil")}});
    ASSERT_EQ(view->fileItems().size(), 2);
    // The name beginning with a dot sorts ahead of "report.pdf".
    FileItem *bashrc = view->fileItems().at(0);
    FileItem *report = view->fileItems().at(1);
    ASSERT_EQ(report->filename(), "report.pdf");

    QTemporaryDir out;
    const QString chosen = QDir(out.path()).filePath("saved.pdf");
    QFile existing(chosen);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // If a save wrote over the old bytes without cutting the file, the remaining "z" characters
    // would make the comparison with the content fail.
    existing.write(QByteArray(200000, 'z'));
    existing.close();
    // An empty answer from the panel stands for cancelling, which saves nothing but is no error. A
    // path in a missing folder has to be reported once.
    const struct {
        const char *name;
        QString answer;
        bool saved;
        int errors;
    } saves[] = {
        {"replacing a confirmed file", chosen, true, 0},
        {"no such folder", QDir(out.path()).filePath("missing/saved.pdf"), false, 1},
        {"cancelled", QString(), false, 0},
    };
    for (const auto &s : saves) {
        SCOPED_TRACE(s.name);
        panel->answer = s.answer;
        panel->errors.clear();
        savingFlags.clear();
        report->saveFileItem();
        EXPECT_EQ(panel->suggested.last(), "report.pdf");
        // The flag must go back to false in all three cases, after a failure or a cancel too, or
        // the owner would believe a save is still running.
        EXPECT_EQ(savingFlags, QList<bool>({true, false}));
        EXPECT_EQ(panel->errors.size(), s.errors);
        if (s.saved) {
            QFile saved(s.answer);
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), content);
        }
    }
    // The empty answer cancels this save: only the suggested name matters here.
    panel->answer.clear();
    bashrc->saveFileItem();
    const QString suggested = panel->suggested.last();
    // For "../../.bashrc" the suggestion must have no folder part and no leading dot, yet must not
    // end up empty.
    EXPECT_FALSE(suggested.contains(u'/'));
    EXPECT_FALSE(suggested.startsWith(u'.'));
    EXPECT_FALSE(suggested.isEmpty());
}

// Stored files carry their part's id ahead of the name ("2-photo.png"); what the strip hands
// the desktop, opened or dragged out, goes by the attachment's own name, two parts of one
// name each as their own file.
TEST_F(AttachmentStripTest, FilesHandedOnGoByTheirOwnNames)
{
    // The two pictures differ in size and content, so the bytes tell which file arrived although
    // both are called "photo.png".
    const QByteArray left = png(20, true);
    const QByteArray right = png(30, true);
    const QByteArray zip = QByteArray("PK\x03\x04", 4) + QByteArray(40, '\0');
    auto view = strip();
    view->configureForReader();
    view->resize(600, 100);
    view->setFiles({{"photo.png", store("2-photo.png", left)},
                    {"photo.png", store("3-photo.png", right)},
                    {"notes.zip", store("4-notes.zip", zip)}});
    ASSERT_TRUE(tarnwick::test::activate(&window));
    // In name order: the archive first.
    const QList<FileItem *> tiles = view->fileItems();
    ASSERT_EQ(tiles.size(), 3);
    ASSERT_EQ(tiles.at(0)->filename(), "notes.zip");
    const auto bytesAt = [](const QUrl &url) {
        QFile file(url.toLocalFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // Opened from the tiles' menu.
    tiles.at(1)->openFileItem();
    tiles.at(2)->openFileItem();
    ASSERT_EQ(opener->opened.size(), 2);
    // The two tiles share a name, so the test does not rely on which comes first and compares
    // sets.
    QSet<QString> paths;
    for (const QUrl &url : opener->opened) {
        EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), "photo.png");
        paths.insert(url.toLocalFile());
    }
    // Equal file names with two different paths mean that each copy has a folder of its own, and
    // neither overwrites the other.
    EXPECT_EQ(paths.size(), 2);
    EXPECT_EQ(QSet<QByteArray>({bytesAt(opener->opened.at(0)), bytesAt(opener->opened.at(1))}),
              QSet<QByteArray>({left, right}));

    // Opened from the preview of a file it cannot show.
    tiles.at(0)->quickLook();
    FilePreviewWindow *preview = FileBrowserView::previewWindow();
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->shows(), FilePreviewWindow::Shows::OpenOnly);
    QPushButton *open = nullptr;
    for (QPushButton *button : preview->findChildren<QPushButton *>())
        if (button->text() == "Open")
            open = button;
    ASSERT_TRUE(open);
    open->click();
    // The third entry, after the two photos opened from their tiles.
    ASSERT_EQ(opener->opened.size(), 3);
    EXPECT_EQ(QFileInfo(opener->opened.last().toLocalFile()).fileName(), "notes.zip");
    EXPECT_EQ(bytesAt(opener->opened.last()), zip);
    preview->close();

    // Dragged out: the drag is read while it runs (or, when the display refuses it, right
    // after), then called off.
    const auto draggedOut = [&](FileItem *tile) {
        QList<QUrl> urls;
        const auto read = [&] {
            // The drag is looked up as a child of the tile and may not exist yet, or no longer.
            // Once URLs have been read, later calls leave them alone.
            if (auto *drag = tile->findChild<QDrag *>(); drag && drag->mimeData() && urls.isEmpty())
                urls = drag->mimeData()->urls();
        };
        // The timer is bound to this object, so it cannot fire after the lambda has returned and
        // its locals are gone.
        QObject during;
        // A running drag can hold up the sending of the move event below, so this timer reads the
        // URLs from inside it and then cancels it to let the test go on.
        QTimer::singleShot(50, &during, [&] {
            read();
            QDrag::cancel();
        });
        const QPoint from(20, 20);
        QMouseEvent press(QEvent::MouseButtonPress, from, tile->mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tile, &press);
        // Moves past the distance at which a press turns into a drag: with a distance of 10 the
        // pointer goes from x = 20 to x = 40.
        const QPoint to = from + QPoint(QApplication::startDragDistance() + 10, 0);
        QMouseEvent move(QEvent::MouseMove, to, tile->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tile, &move);
        // Covers a drag that ended at once, before the timer could read it.
        read();
        QMouseEvent release(QEvent::MouseButtonRelease, to, tile->mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        // Sent so that the tile does not go on treating the button as held down.
        QApplication::sendEvent(tile, &release);
        EXPECT_TRUE(waitUntil([&] { return !urls.isEmpty(); }));
        return urls;
    };
    QSet<QByteArray> dragged;
    // Tiles 1 and 2 are the two photos. Tile 0 is the archive.
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QList<QUrl> urls = draggedOut(tiles.at(i));
        ASSERT_EQ(urls.size(), 1);
        EXPECT_EQ(QFileInfo(urls.first().toLocalFile()).fileName(), "photo.png");
        dragged.insert(bytesAt(urls.first()));
    }
    EXPECT_EQ(dragged, QSet<QByteArray>({left, right}));
}

// Whatever the desktop's icon theme holds, even none, a file that shows no picture is drawn
// as something the user can see.
TEST(TypeIcons, EveryFileGetsAVisibleIcon)
{
    for (const char *name :
         {"Übersicht.csv", "notes.txt", "archive.zip", "no-extension", "odd.unknownextension"}) {
        SCOPED_TRACE(name);
        // The test creates no files at these paths, so an icon has to be found without any content
        // to look at.
        const QImage icon =
            Thumbnails::typeIcon(QDir::temp().filePath(QString::fromUtf8(name)), QSize(48, 48));
        ASSERT_FALSE(icon.isNull());
        // An image can be non-null and still fully transparent, so the pixels that are more than
        // half opaque are counted. At 48 x 48 there are 2304, and over 20 must be visible.
        int opaque = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                opaque += qAlpha(icon.pixel(x, y)) > 128;
        EXPECT_GT(opaque, 20);
    }
}

} // namespace
} // namespace tarnwick::test
