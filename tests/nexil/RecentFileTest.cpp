// One entry of the Nexil pane's recent-files strip: what it shows, the jump to the file's
// message, opening and previewing only what may be opened, saving copies under a clean name,
// and what a drag out of the strip carries.
#include "app/SidebarPane.h"
#include "app/ThreadListPane.h"
#include "nexil/FCVItemView.h"
#include "nexil/FileCollectionViewItem.h"
#include "nexil/RecentFilesDrag.h"
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"
#include "tests/widgets/StripFakes.h"
#include "widgets/FilePreviewWindow.h"

#include <QDir>
#include <QDrag>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Exercises strip entries with real files in a temporary attachments folder and recording doubles
// for the entry's neighbours. store() writes a file, entry() shows it as an item on the strip, and
// a click, key or direct call then leaves its trace in the opener, the save panel or the shared
// log. The log keeps calls from the thread list, the sidebar and the saving callback in one
// sequence, so their order can be checked. Two tests call static functions directly, for the name
// offered on saving and for the data of a drag.
struct Calls {
    QStringList log;
};

class RecordingThreadList final : public ThreadListPane {
public:
    explicit RecordingThreadList(Calls &calls)
        : m_calls(calls)
    {
    }
    void selectThreadRowWithMessageIdAcrossFilterChange(const QString &messageId) override
    {
        m_calls.log.append("select " + messageId);
    }

private:
    Calls &m_calls;
};

class RecordingSidebar final : public SidebarPane {
public:
    explicit RecordingSidebar(Calls &calls)
        : m_calls(calls)
    {
    }
    void openCategory(int category) override
    {
        m_calls.log.append(QString("open %1").arg(category));
    }

private:
    Calls &m_calls;
};

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

class RecentFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = QDir(root.path()).filePath("attachments");
        ASSERT_TRUE(QDir().mkpath(folder + "/m1-1"));
        // The bytes start as a PDF does, so name and content agree; a later test pairs a .pdf name
        // with a script.
        report = store("2-report.pdf", "%PDF-1.4\n% a report\n");
        notes = store("1-notes.txt", "plain notes\n");
        neighbours.threadList = std::make_shared<RecordingThreadList>(calls);
        neighbours.sidebar = std::make_shared<RecordingSidebar>(calls);
        neighbours.opener = opener;
        neighbours.savePanel = panel;
        neighbours.attachmentsFolder = folder;
        neighbours.setIsSaving = [this](bool saving) {
            calls.log.append(saving ? "saving" : "saved");
        };
        strip.resize(400, 140);
        strip.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    }
    void TearDown() override
    {
        // The preview window is reached through a static call and can outlast a test, so it is
        // closed here to keep the next test from starting with one shown.
        if (FilePreviewWindow *preview = FCVItemView::previewWindow())
            preview->close();
    }

    QString store(const QString &name, const QByteArray &bytes, const QString &where = {})
    {
        const QString path =
            where.isEmpty() ? QDir(folder).filePath("m1-1/" + name) : QDir(where).filePath(name);
        // The check is EXPECT because ASSERT would need a function that returns void. The file is
        // closed when `file` goes out of scope, so the bytes are written out before the caller
        // uses the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // An entry of the strip for the stored file at `path`.
    FileCollectionViewItem *entry(const QString &path, ExtStatsService::AttachmentInfo info = {})
    {
        auto *item = new FileCollectionViewItem(neighbours, &strip, &strip);
        // The name and path are set from the stored file, whatever the caller put there:
        // "2-report.pdf" becomes "report.pdf". Section 1 runs from the first dash to the end, so
        // later dashes stay.
        info.name = QFileInfo(path).fileName().section('-', 1);
        info.filepath = fileUrl(path);
        if (info.messageId.isEmpty())
            info.messageId = "m1@example.test";
        item->setAttachment(info);
        // The new view is already a child of the strip, so the count minus one is its place: the
        // first lands at 0, a second at 125. Without the shift the entries would cover each other
        // and clicks would reach the wrong one.
        item->view()->move(int(strip.findChildren<FCVItemView *>().size() - 1) * 125, 0);
        item->view()->show();
        return item;
    }
    static void hover(QWidget *view, bool in)
    {
        if (in) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)));
            QCoreApplication::sendEvent(view, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(view, &leave);
        }
    }
    // Events go to the window, which finds the widget under the point as a real click does.
    static QPoint centreOf(QWidget *child, QWidget *in)
    {
        return child->mapTo(in, child->rect().center());
    }
    static bool previewShown()
    {
        return FCVItemView::previewWindow() && FCVItemView::previewWindow()->isVisible();
    }

    QTemporaryDir root;
    QString folder;
    QString report;
    QString notes;
    Calls calls;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<ScriptedSavePanel> panel = std::make_shared<ScriptedSavePanel>();
    FileCollectionViewItem::Neighbours neighbours;
    // Declared last, so it is destroyed first, and the widgets on it go while the neighbours and
    // the log still exist.
    QWidget strip;
};

TEST_F(RecentFileTest, SenderButtonNamesWhoSentItAsPlainText)
{
    struct Case {
        const char *name;
        const char *address;
        const char *shown;
    };
    // The name wins, then the address, then "(no name)". The name with tags must come out letter
    // for letter.
    for (const Case c : {Case{"Ann", "ann@x.test", "Ann"}, Case{"", "ann@x.test", "ann@x.test"},
                         Case{"", "", "(no name)"}, Case{"<b>Bo</b>", "", "<b>Bo</b>"}}) {
        SCOPED_TRACE(c.shown);
        ExtStatsService::AttachmentInfo info;
        info.fromName = c.name;
        info.fromAddress = c.address;
        FileCollectionViewItem *item = entry(report, info);
        EXPECT_EQ(item->senderName(), c.shown);
        // The accessible name joins the texts of the two labels checked below: "from Ann", a space
        // and the single character.
        EXPECT_EQ(item->view()->threadButton()->accessibleName(),
                  QString("from %1 ").arg(c.shown) + QChar(0xf138));
        const auto labels = item->view()->threadButton()->findChildren<QLabel *>();
        ASSERT_EQ(labels.size(), 2);
        // QLabel's default text format guesses whether a text is rich, so a sender's name holding
        // tags could be rendered as markup unless plain text is set.
        for (QLabel *label : labels)
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(labels.at(0)->text(), QString("from %1").arg(c.shown));
        EXPECT_EQ(labels.at(1)->text(), QString(" ") + QChar(0xf138));
        EXPECT_EQ(item->view()->label()->textFormat(), Qt::PlainText);
        delete item;
    }
}

TEST_F(RecentFileTest, TheSenderButtonJumpsToTheMessageInItsPlace)
{
    // The list learns the id before the sidebar changes the place, so it survives the change.
    struct Case {
        qint64 category;
        const char *opened;
    };
    // The categories below 1 all open 1, while 2 and 20 are passed on as they are.
    for (const Case c : {Case{-1, "open 1"}, Case{-5, "open 1"}, Case{0, "open 1"},
                         Case{2, "open 2"}, Case{20, "open 20"}}) {
        SCOPED_TRACE(c.category);
        calls.log.clear();
        ExtStatsService::AttachmentInfo info;
        info.messageId = "jump@example.test";
        info.category = c.category;
        FileCollectionViewItem *item = entry(report, info);
        QTest::mouseClick(item->view()->threadButton(), Qt::LeftButton);
        EXPECT_EQ(calls.log, QStringList({"select jump@example.test", c.opened}));
        delete item;
    }
}

TEST_F(RecentFileTest, DoubleClicksOpenAndHoverButtonsDoOnlyTheirOwn)
{
    FileCollectionViewItem *item = entry(report);
    FCVItemView *view = item->view();
    // The opener is expected to get the canonical path, which differs from the stored one when the
    // temporary folder is reached through a symbolic link.
    const QUrl opened = QUrl::fromLocalFile(QFileInfo(report).canonicalFilePath());

    // The picture and the name take no clicks of their own: the entry opens the file.
    QTest::mouseDClick(strip.windowHandle(), Qt::LeftButton, {}, centreOf(view->label(), &strip));
    QTest::mouseDClick(strip.windowHandle(), Qt::LeftButton, {},
                       centreOf(view->imageView(), &strip));
    EXPECT_EQ(opener->opened, QList<QUrl>({opened, opened}));
    EXPECT_TRUE(item->isSelected());

    EXPECT_FALSE(view->buttonsView()->isVisible());
    hover(view, true);
    ASSERT_TRUE(view->buttonsView()->isVisible());
    // The button is a toggle: the first click shows the preview, the second closes it. The count
    // of opened files stays at 2, so the click is not taken as one on the entry too.
    QTest::mouseClick(view->quickLookButton(), Qt::LeftButton);
    EXPECT_TRUE(previewShown());
    EXPECT_EQ(opener->opened.size(), 2);
    QTest::mouseClick(view->quickLookButton(), Qt::LeftButton);
    EXPECT_FALSE(previewShown());
    QTest::mouseClick(view->openButton(), Qt::LeftButton);
    EXPECT_EQ(opener->opened.size(), 3);
    EXPECT_FALSE(previewShown());
    // A preview outlives no entry: the strip's refill takes it away with the entry.
    QTest::mouseClick(view->quickLookButton(), Qt::LeftButton);
    ASSERT_TRUE(previewShown());
    hover(view, false);
    EXPECT_FALSE(view->buttonsView()->isVisible());
    EXPECT_TRUE(panel->errors.isEmpty());
    delete item;
    EXPECT_FALSE(previewShown());
}

TEST_F(RecentFileTest, SpacePreviewsTheEntryClickedLastAndClosesAgain)
{
    FileCollectionViewItem *first = entry(notes);
    FileCollectionViewItem *second = entry(report);
    ASSERT_TRUE(activate(&strip));
    QTest::mouseClick(strip.windowHandle(), Qt::LeftButton, {},
                      centreOf(first->view()->label(), &strip));
    QTest::mouseClick(strip.windowHandle(), Qt::LeftButton, {},
                      centreOf(second->view()->label(), &strip));
    EXPECT_FALSE(first->isSelected());
    EXPECT_TRUE(second->isSelected());
    EXPECT_FALSE(first->view()->hasSelectedLook());
    EXPECT_TRUE(second->view()->hasSelectedLook());
    EXPECT_EQ(second->view()->label()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(first->view()->label()->palette().color(QPalette::WindowText).alpha(), 128);

    QTest::mouseClick(strip.windowHandle(), Qt::LeftButton, {},
                      centreOf(first->view()->label(), &strip));
    ASSERT_TRUE(first->view()->hasFocus());
    QTest::keyClick(first->view(), Qt::Key_Space);
    ASSERT_TRUE(previewShown());
    // The first entry is a text file and the second a PDF, so the kind shown proves that Space
    // followed the last click and not the newest entry.
    EXPECT_EQ(FCVItemView::previewWindow()->shows(), FilePreviewWindow::Shows::Text);
    QTest::keyClick(first->view(), Qt::Key_Space);
    EXPECT_FALSE(previewShown());
}

TEST_F(RecentFileTest, FilesThatRunOrLieElsewhereAreNeitherOpenedNorPreviewed)
{
    const QString elsewhere = QDir(root.path()).filePath("elsewhere");
    QDir().mkpath(elsewhere);
    struct Case {
        const char *what;
        QString path;
    };
    // Each case is refused on different grounds. The launcher lies in the attachments folder but
    // would run, the script's content belies its .pdf name, and the last is plain text refused for
    // its place alone.
    const Case cases[] = {
        {"a launcher", store("3-tool.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n")},
        {"a script named .pdf", store("4-invoice.pdf", "#!/bin/sh\necho gone\n")},
        {"a file outside the attachments", store("5-plain.txt", "text\n", elsewhere)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        panel->errors.clear();
        FileCollectionViewItem *item = entry(c.path);
        QTest::mouseDClick(strip.windowHandle(), Qt::LeftButton, {},
                           centreOf(item->view()->label(), &strip));
        item->quickLook();
        item->open();
        EXPECT_TRUE(opener->opened.isEmpty());
        EXPECT_FALSE(previewShown());
        // One error for each way in: the double-click, quickLook() and open(). A refusal is
        // reported each time, not just the first.
        EXPECT_EQ(panel->errors.size(), 3);
        delete item;
    }
}

TEST_F(RecentFileTest, SaveNamesLoseTheStoresPrefixAndStayOneName)
{
    struct Case {
        const char *stored;
        const char *offered;
    };
    // Leading digits and their dash go, as in "10-report.pdf". Other names lose their first two
    // characters, "abcdef" becoming "cdef", but the two with a dot among the first three
    // characters stay whole. The cut comes before decoding: "x%2Fy.pdf" loses "x%" and leaves
    // "2Fy.pdf", while "1-a%2Fb.pdf" becomes "a%2Fb.pdf", then "a/b.pdf", then "a_b.pdf".
    const Case cases[] = {
        {"2-report.pdf", "report.pdf"},
        {"1.2-notes.txt", "1.2-notes.txt"},
        {"ab.c", "ab.c"},
        {"abcdef", "cdef"},
        {"report%20final.pdf", "port final.pdf"},
        // Part ids run past one digit.
        {"10-report.pdf", "report.pdf"},
        {"123-x.pdf", "x.pdf"},
        // Decoded separators and NULs never reach the save panel.
        {"x%2Fy.pdf", "2Fy.pdf"},
        {"1-a%2Fb.pdf", "a_b.pdf"},
        {"1-a%2F..%2F..%2Fb.pdf", "a_.._.._b.pdf"},
        {"1-a%00b.txt", "a_b.txt"},
        {"7-%C3%A9t%C3%A9.txt", "été.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        const QString offered =
            FCVItemView::suggestedSaveName(fileUrl("/store/attachments/m-1/" + QString(c.stored)));
        EXPECT_EQ(offered, QString::fromUtf8(c.offered));
        EXPECT_FALSE(offered.contains('/'));
        EXPECT_FALSE(offered.contains(QChar(0)));
    }
}

TEST_F(RecentFileTest, SavingCopiesReplacesWhenConfirmedAndReportsFailures)
{
    const QByteArray bytes = "%PDF-1.4\n% a report\n";
    FileCollectionViewItem *item = entry(report);
    const QString target = QDir(root.path()).filePath("saved.pdf");

    panel->answer = target;
    item->view()->saveFileItem();
    EXPECT_EQ(panel->suggested, QStringList({"report.pdf"}));
    // The saving state has to be switched on and off again within the one call, so saveFileItem()
    // returns only after both.
    EXPECT_EQ(calls.log, QStringList({"saving", "saved"}));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), bytes);
    saved.close();

    // The panel asked before answering an existing path: it is replaced.
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    // The old content is longer than the report on purpose: writing over it without truncating
    // would leave its tail behind, and the comparison would fail.
    saved.write("an older file, longer than the report it gives way to\n");
    saved.close();
    item->view()->saveFileItem();
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), bytes);
    saved.close();
    EXPECT_TRUE(panel->errors.isEmpty());

    // Cancelled: nothing written, nothing said.
    panel->answer.clear();
    item->view()->saveFileItem();
    EXPECT_TRUE(panel->errors.isEmpty());

    // Places that take no file, even for the superuser: each failure is shown.
    const QString blocker = store("blocker", "a file where a folder should be", root.path());
    for (const QString &refusing : {QString("/proc/tarnwick-saved.pdf"), blocker + "/saved.pdf"}) {
        SCOPED_TRACE(refusing.toStdString());
        panel->errors.clear();
        panel->answer = refusing;
        item->view()->saveFileItem();
        EXPECT_EQ(panel->errors.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(refusing));
    }
}

TEST_F(RecentFileTest, OnlyStoredAttachmentsAreSaved)
{
    const QString elsewhere = store("6-secret.txt", "not an attachment\n", root.path());
    const QString target = QDir(root.path()).filePath("copy.txt");
    // The panel answers with a place that can be written, so a missing copy comes from the source
    // file and not from the target.
    panel->answer = target;
    struct Case {
        const char *what;
        QString path;
    };
    for (const Case &c : {Case{"outside the attachments", elsewhere},
                          Case{"gone from disk", QDir(folder).filePath("m1-1/8-gone.txt")}}) {
        SCOPED_TRACE(c.what);
        panel->errors.clear();
        FileCollectionViewItem *item = entry(c.path);
        item->view()->saveFileItem();
        EXPECT_EQ(panel->errors.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(target));
        delete item;
    }
}

TEST_F(RecentFileTest, ADragCarriesTheHighestIndexAlone)
{
    const QString third = store("3-third.txt", "three\n");
    const QStringList paths{fileUrl(report), fileUrl(notes), fileUrl(third)};
    const QUrl thirdUrl = QUrl::fromLocalFile(QFileInfo(third).canonicalFilePath());
    // Index 2 is the highest in both lists but not the last in the second, so taking the last
    // element would carry the wrong file.
    for (const QList<int> &indexes : {QList<int>{0, 1, 2}, QList<int>{2, 0, 1}}) {
        std::unique_ptr<QMimeData> data(RecentFilesDrag::mimeData(paths, indexes, folder));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->urls(), QList<QUrl>({thirdUrl}));
        EXPECT_TRUE(data->hasFormat("text/uri-list"));
    }

    const QString outside = store("9-out.txt", "x\n", root.path());
    struct Case {
        const char *what;
        QStringList paths;
        QList<int> indexes;
    };
    // Each case yields no data at all. With {0, 3} the highest index lies past the last path,
    // which is 2, and the valid 0 is not used in its place.
    const Case nothing[] = {
        {"no index", paths, {}},
        {"an index past the strip", paths, {0, 3}},
        {"a file outside the attachments", {fileUrl(outside)}, {0}},
        {"a file gone from disk", {fileUrl(QDir(folder).filePath("m1-1/7-gone.txt"))}, {0}},
        {"a folder", {fileUrl(QDir(folder).filePath("m1-1"))}, {0}},
        {"no local file", {"https://example.test/2-report.pdf"}, {0}},
        {"no path", {QString()}, {0}},
    };
    for (const Case &c : nothing) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RecentFilesDrag::mimeData(c.paths, c.indexes, folder), nullptr);
    }
}

TEST_F(RecentFileTest, AnEntryDraggedOutOffersACopyOnly)
{
    FileCollectionViewItem *item = entry(report);
    FCVItemView *view = item->view();
    Qt::DropActions offered;
    QList<QUrl> carried;
    bool seen = false;
    // The drag runs its own event loop: look at it from inside, then end it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // A QDrag is a child of the widget that starts it, which is how the running drag is found.
        // `seen` keeps a later tick from reading or cancelling it again.
        if (QDrag *drag = view->findChild<QDrag *>(); drag && !seen) {
            seen = true;
            offered = drag->supportedActions();
            carried = drag->mimeData()->urls();
            QDrag::cancel();
        }
    });
    poll.start(10);
    const QPoint from = centreOf(view->imageView(), view);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    // Built by hand so that it carries the held left button. A move of 30 pixels is well past Qt's
    // default drag distance of 10.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(30, 0)),
                     view->mapToGlobal(QPointF(from + QPoint(30, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    ASSERT_TRUE(waitUntil([&] { return seen; }));
    // Offering copy alone keeps the receiver from asking to move the stored file out of the
    // attachments.
    EXPECT_EQ(offered, Qt::DropActions(Qt::CopyAction));
    EXPECT_EQ(carried, QList<QUrl>({QUrl::fromLocalFile(QFileInfo(report).canonicalFilePath())}));
}

} // namespace
