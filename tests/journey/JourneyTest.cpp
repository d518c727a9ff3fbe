// The assembled application in a person's hands: moving between threads by every means,
// writing, attaching and sending, acting on threads with their confirmations and undo, and a
// seeded random walk, each through the whole application with the still-up check after every
// phase. Quitting during a sync runs the program in a process of its own.

#include "app/TWPopoverView.h"
#include "compose/ComposeFields.h"
#include "compose/ComposeTokenField.h"
#include "compose/ComposeWebViewTW2.h"
#include "compose/ComposeWindowController.h"
#include "compose/ComposeWindowFileBrowserView.h"
#include "platform/objectstore/FetchRequest.h"
#include "reader/OriginalTextWindowController.h"
#include "reader/ReaderPage.h"
#include "store/Draft.h"
#include "store/Thread.h"
#include "tests/journey/HostileMail.h"
#include "tests/journey/JourneyFixture.h"
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"
#include "threadlist/ThreadTableView.h"
#include "widgets/ComposeTextField.h"
#include "widgets/FileBrowserView.h"
#include "widgets/FileItem.h"
#include "widgets/FilePreviewWindow.h"
#include "widgets/TWWebView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWebEnginePage>

#include <algorithm>
#include <functional>
#include <memory>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// Tiles a person can see in the strip: shown and not clipped away by it.
int visibleTiles(QWidget *strip)
{
    // A null or hidden strip counts as zero tiles, so callers can poll this from the moment a
    // compose window opens, before its strip is on screen.
    int count = 0;
    if (!strip || !strip->isVisible())
        return 0;
    for (FileItem *tile : strip->findChildren<FileItem *>()) {
        // isVisible() stays true for a tile that has been laid out beyond the strip's edge. The
        // visible region is cut to the parents' bounds, so it is empty for such a tile and keeps
        // it out of the count.
        if (tile->isVisible() && !tile->visibleRegion().isEmpty())
            ++count;
    }
    return count;
}

// Answers the next file dialog with `path`, as a person choosing one file would.
void chooseFileInNextDialog(const QString &path)
{
    // Call this before the click that opens the dialog: a modal dialog runs its own event loop and
    // the click does not return until it closes, but this timer goes on ticking inside that loop.
    // The timer has no parent and frees itself, either when the dialog has gone or at the time
    // limit below.
    auto *timer = new QTimer;
    timer->setInterval(50);
    // The dialog is looked for among the top-level windows rather than as the active modal
    // one: on a busy machine it can be up before it is active, and left waiting it holds the
    // whole journey in its own loop.
    // It is answered again on every tick until it has gone, in case an answer came before the
    // dialog was ready to take it.
    auto answered = std::make_shared<bool>(false);
    // The path is captured by value because the function returns before the first tick.
    QObject::connect(timer, &QTimer::timeout, [timer, path, answered] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // Typed into the name field, as a person does: a selection made before the dialog
            // has read its folder is not taken.
            const QFileInfo file(path);
            // The folder is set first because only the bare file name goes into the name field. A
            // dialog without a child called fileNameEdit gets the whole path through selectFile
            // instead.
            dialog->setDirectory(file.absolutePath());
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(QLatin1Char('"') + file.fileName() + QLatin1Char('"'));
            else
                dialog->selectFile(path);
            // QFileDialog's accept is protected, so it is reached by name as a slot. Queued, it
            // runs only once this tick has returned, not while the handler is still going through
            // the windows.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            *answered = true;
            return;
        }
        // Reached only on a tick that finds no visible file dialog. Before the first answer that
        // means the dialog has yet to open, so the timer keeps running; after an answer it means
        // the dialog took it, and the work is done.
        if (*answered) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    // Ends the timer after two minutes if no dialog ever came. The timer is also the context of
    // this call, so if it has already been deleted the call is dropped and nothing is deleted
    // twice.
    QTimer::singleShot(120000, timer, [timer] { timer->deleteLater(); });
}

// Matches the action's exact text in the toolbars of the compose window. The result is null when
// no action has that text or when the widget the bar made for it is no button.
QAbstractButton *toolbarButton(ComposeWindowController *compose, const QString &text)
{
    for (QToolBar *bar : compose->window()->findChildren<QToolBar *>()) {
        for (QAction *action : bar->actions()) {
            if (action->text() == text)
                return qobject_cast<QAbstractButton *>(bar->widgetForAction(action));
        }
    }
    return nullptr;
}

// Whether one message holding every text reached the mailbox's Inbox.
bool inboxHolds(MailServers &servers, const MailUser &user, const QList<QByteArray> &texts)
{
    // All the texts must be in the same message: a body in one and an attachment name in another
    // do not count. They are compared byte for byte, case included, and an empty list of texts
    // matches the first message found.
    for (quint32 uid : servers.uids(user, QStringLiteral("INBOX"))) {
        const QByteArray message = servers.message(user, QStringLiteral("INBOX"), uid);
        if (std::all_of(texts.begin(), texts.end(),
                        [&](const QByteArray &text) { return message.contains(text); }))
            return true;
    }
    return false;
}

// A failed fetch gives an empty list, the same as a store without drafts, so a caller that polls
// simply tries again. Records already marked as deleted are left out.
QList<Draft *> drafts(AppDelegate &hub)
{
    QList<Draft *> out;
    const auto records =
        hub.managedObjectContext()->fetch(platform::FetchRequest(Draft::entityName()));
    if (records) {
        for (platform::ManagedObject *record : records.value())
            if (auto *draft = dynamic_cast<Draft *>(record); draft && !draft->isDeleted())
                out.append(draft);
    }
    return out;
}

bool draftKept(AppDelegate &hub, const std::function<bool(const Draft &)> &matches)
{
    // Fetches anew on each call, so it can serve as the condition of a wait: a draft saved after
    // the wait began is still found.
    const QList<Draft *> all = drafts(hub);
    return std::any_of(all.begin(), all.end(), [&](const Draft *draft) { return matches(*draft); });
}

// ---- Thread changes

TEST_F(JourneyTest, TwoHundredThreadChangesByClickKeysPagesAndSearchAcrossPlaces)
{
    const QStringList searches{"Garden", "Invoice", "Kraków", "Photos", "Media"};
    int round = 0;
    // The remainders of the round number mix the steps: quick keys when it divides by 3, other
    // places when 2 is left over, a search when dividing by 4 leaves 1. Round 5 has a search and
    // the places, round 9 a search and the quick keys, and the pattern repeats every 12 rounds. An
    // ASSERT in this body leaves the test by itself; HasFatalFailure is needed for those that fail
    // inside a helper.
    while (threadChanges() < 210 && round < 80 && !HasFatalFailure()) {
        setPhase("thread changes, round " + std::to_string(round));
        SCOPED_TRACE(round);
        place(1);
        ASSERT_TRUE(waitForRows(10)) << "the Inbox is blank after Ctrl+1";
        const QList<int> rows = threadRows();
        // At least ten rows are there, so the modulo below never divides by zero. With 60 rows,
        // rounds 0, 1 and 2 click entries 0, 7 and 14, and round 9 comes back to entry 3 (63 %
        // 60); since 7 and 60 share no factor, 60 rounds would touch each entry once. The entries
        // are row numbers of the list, so the index picks from rows and is not itself the row to
        // click.
        const int top = int(std::min<qsizetype>(rows.size(), 60));

        // The hostile messages are the newest: the first rounds go through them.
        clickRow(rows[(round * 7) % top]);
        ASSERT_TRUE(waitForReader()) << "a clicked row's thread did not show" << readerState();
        for (int i = 0; i < 3; ++i) {
            press(Qt::Key_Down);
            ASSERT_TRUE(waitForReader()) << "Down" << readerState();
        }
        press(Qt::Key_Up);
        ASSERT_TRUE(waitForReader()) << "Up" << readerState();
        // As a reader who waits a little, then pages on.
        QTest::qWait(round % 4 == 0 ? 2000 : 50);
        for (int i = 0; i < 2; ++i) {
            press(Qt::Key_PageDown);
            ASSERT_TRUE(waitForReader()) << "Page Down" << readerState();
        }
        // Changes faster than pages load.
        if (round % 3 == 0) {
            // The reader is not waited for between these keys, so a new selection can arrive while
            // the page for the last one is still loading. The wait after the loop then requires
            // the reader to end on the row selected last, not on a page that finished late.
            for (int i = 0; i < 5; ++i) {
                press(Qt::Key_Down);
                QTest::qWait(30);
                // Counts only if the reader's thread differs from the one at the previous call, so
                // a key that the reader has not followed yet adds nothing.
                noteThreadChange();
            }
            ASSERT_TRUE(waitForReader()) << "quick Down" << readerState();
        }
        if (round % 4 == 1) {
            // Searches come in rounds 1, 5, 9, 13 and 17, where round / 4 is 0 to 4, so each word
            // has its turn; round 21 starts again with the first.
            const QString word = searches[(round / 4) % searches.size()];
            press(Qt::Key_F, Qt::ControlModifier);
            // The focus has to be in the field before typing. Letters are commands elsewhere in
            // the window, S for one asks to set the selected thread aside, so a word typed too
            // early would act on mail instead of searching.
            ASSERT_TRUE(waitUntil([&] { return window().searchField()->hasFocus(); }, 5s))
                << "Ctrl+F did not reach the search field";
            type(&window(), word);
            press(Qt::Key_Return);
            ASSERT_TRUE(waitForRows(1, 30s)) << "no result for " << word.toStdString();
            // Row numbers are read only once the rows have stopped changing. Results that arrive
            // between reading and clicking could put another thread, or none, under the number.
            waitForSettledRows();
            const QList<int> results = threadRows();
            clickRow(results.first());
            ASSERT_TRUE(waitForReader()) << "a search result did not show" << readerState();
            if (results.size() > 1) {
                clickRow(results[1]);
                ASSERT_TRUE(waitForReader()) << "the second search result did not show" << readerState();
            }
            // Search again from the results, then open another.
            press(Qt::Key_F, Qt::ControlModifier);
            type(&window(), QStringLiteral("a"));
            press(Qt::Key_Return);
            // Unlike the first search, this one may find nothing without failing the test; the
            // click is then left out.
            if (waitForRows(1, 30s)) {
                waitForSettledRows();
                clickRow(threadRows().last());
                ASSERT_TRUE(waitForReader()) << "a result of the second search did not show" << readerState();
            }
            if (QPushButton *cancel = list().cancelSearchButton(); cancel && cancel->isVisible())
                QTest::mouseClick(cancel, Qt::LeftButton);
        }
        if (round % 3 == 2) {
            // Other places in between, each with a thread of its own where it has one.
            for (int digit : {2, 3, 4, 5}) {
                place(digit);
                // Gives the place time to change before rows are counted. Without the pause the
                // rows of the place being left could satisfy the wait at once.
                QTest::qWait(150);
                // An empty place is a valid outcome here, so the wait is short and its failure
                // leads to the other check: with no thread to select, the reader must show none.
                if (waitForRows(1, 2s)) {
                    waitForSettledRows();
                    clickRow(threadRows().first());
                    ASSERT_TRUE(waitForReader()) << "a thread of place " << digit << readerState();
                } else {
                    EXPECT_EQ(reader().thread(), nullptr)
                        << "place " << digit << " holds no thread, yet the reader shows one";
                }
            }
            // Leaves the round in the search place, so that the next round's Ctrl+1 is a real
            // change of place and has to fill the Inbox again.
            place(0);
            QTest::qWait(200);
        }
        expectStillUp("a round of thread changes");
        ++round;
    }
    // The loop aims at 210, so this fails only when the 80 rounds ran out first or a helper's
    // fatal failure ended the loop early.
    EXPECT_GE(threadChanges(), 200);
    std::cerr << "journey: " << threadChanges() << " thread changes in " << round << " rounds\n";
}

// ---- Compose

TEST_F(JourneyTest, RepliesForwardsAndNewMessagesAreWrittenAttachedSentOrKeptAsDrafts)
{
    setPhase("reply to the clobbering message");
    place(1);
    const int clobbering = rowWithSubject(QStringLiteral("Clobbering names"));
    ASSERT_GE(clobbering, 0);
    clickRow(clobbering);
    ASSERT_TRUE(waitForReader());
    // Counted before the click, because the new window is recognised by the number that were open
    // earlier. The same number later tells that the window has closed again.
    int before = int(composeWindows().size());
    // The pattern is anchored at both ends; a bare "Reply" would match "Reply All" as well, and
    // the first match is the one clicked.
    ASSERT_TRUE(clickInPage(QStringLiteral(".messageActions *"), QStringLiteral("^Reply$")))
        << "the page offers no Reply";
    ComposeWindowController *reply = waitForNewCompose(before);
    ASSERT_TRUE(reply) << "the page's Reply opened no compose window";
    // Keys go to whichever window is active, so without this Ctrl+O and Ctrl+Return could land in
    // the main window.
    ASSERT_TRUE(activate(reply->window()));
    // The original quoted, as a person replying to it shows it.
    if (!reply->originalQuoted() && reply->isQuoteButtonEnabled())
        press(Qt::Key_O, Qt::ControlModifier);
    // The editor's page fills in its own time, so its text is polled. While the page has no body
    // yet the script gives an empty string instead of raising an error. Typing starts only after
    // this wait, so that quoting the original and typing do not overlap.
    EXPECT_TRUE(waitUntil(
        [&] {
            return pageValue(QStringLiteral("document.body ? document.body.innerText : ''"),
                             reply->htmlComposer()->page())
                .toString()
                .contains(QString::fromLatin1(kClobberingText));
        },
        10s))
        << "the reply does not quote the original";
    clickIntoEditor(reply);
    const QString replyText = QStringLiteral("Journey reply kept");
    type(reply->window(), replyText);
    // The web page takes in keys asynchronously. Seeing the whole text in the editor before
    // Ctrl+Return keeps the message from being sent with its last letters missing.
    EXPECT_TRUE(waitUntil(
        [&] {
            return pageValue(QStringLiteral("document.body ? document.body.innerText : ''"),
                             reply->htmlComposer()->page())
                .toString()
                .contains(replyText);
        },
        10s))
        << "the typed text did not reach the editor";
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return int(composeWindows().size()) == before; }, 60s))
        << "the sent reply's window stayed";
    // The window closing does not prove delivery, so the mailbox of the user being answered is
    // searched on the server itself. The typed text and the quote must be in one message.
    EXPECT_TRUE(waitUntil(
        [&] {
            return inboxHolds(*servers(), sender(), {replyText.toUtf8(), kClobberingText});
        },
        90s))
        << "the reply arrived without the text the user wrote or the quote";
    expectStillUp("a reply sent");

    setPhase("reply all, closed with its draft");
    place(1);
    const QList<int> rows = threadRows();
    // The hostile messages are the newest, so the middle of the Inbox gives an ordinary thread for
    // this reply.
    clickRow(rows[rows.size() / 2]);
    ASSERT_TRUE(waitForReader());
    before = int(composeWindows().size());
    ASSERT_TRUE(clickInPage(QStringLiteral(".messageActions *"), QStringLiteral("^Reply All$")))
        << "the page offers no Reply All";
    ComposeWindowController *replyAll = waitForNewCompose(before);
    ASSERT_TRUE(replyAll) << "the page's Reply All opened no compose window";
    ASSERT_TRUE(activate(replyAll->window()));
    clickIntoEditor(replyAll);
    type(replyAll->window(), QStringLiteral("Draft kept on closing"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return pageValue(QStringLiteral("document.body ? document.body.innerText : ''"),
                             replyAll->htmlComposer()->page())
                .toString()
                .contains(QStringLiteral("Draft kept on closing"));
        },
        10s))
        << "the typed text did not reach the editor of an ordinary reply";
    QTest::qWait(300);
    replyAll->window()->close();
    EXPECT_TRUE(waitUntil([&] { return int(composeWindows().size()) == before; }, 30s))
        << "the closed Reply All window stayed";
    // The text is used nowhere else in this test, so a draft left by another phase cannot satisfy
    // the check.
    EXPECT_TRUE(waitUntil(
        [&] {
            return draftKept(hub(), [](const Draft &draft) {
                return draft.body().contains(QStringLiteral("Draft kept on closing"));
            });
        },
        30s))
        << "closing kept no draft of what the user wrote";
    expectStillUp("reply all closed");

    setPhase("forward with three attachments");
    // The Inbox is still the current place from the phase before, but the row is looked up afresh,
    // as row numbers hold only for the list as it stands.
    const int three = rowWithSubject(QString::fromLatin1(kThreeAttachmentsSubject));
    ASSERT_GE(three, 0);
    clickRow(three);
    ASSERT_TRUE(waitForReader());
    before = int(composeWindows().size());
    ASSERT_TRUE(clickInPage(QStringLiteral(".messageActions *"), QStringLiteral("^Forward$")))
        << "the page offers no Forward";
    ComposeWindowController *forward = waitForNewCompose(before);
    ASSERT_TRUE(forward) << "the page's Forward opened no compose window";
    ASSERT_TRUE(activate(forward->window()));
    EXPECT_TRUE(waitUntil([&] { return forward->attachedFiles().size() == 3; }, 20s))
        << forward->attachedFiles().join(' ').toStdString();
    // Checked apart from attachedFiles() because a file can be attached while its tile is hidden
    // or clipped. The first wait covers the window's list of files, this one what a person sees of
    // it.
    EXPECT_TRUE(waitUntil([&] { return visibleTiles(forward->fileBrowserView()) == 3; }, 5s))
        << "the strip shows " << visibleTiles(forward->fileBrowserView())
        << " tiles for 3 forwarded attachments";
    // The forwarded files go by their own names, not those of the files the store keeps.
    QStringList names;
    for (const FileItem *tile : forward->fileBrowserView()->fileItems())
        names.append(tile->filename());
    // Sorted because the order of the tiles is not what is being checked.
    names.sort();
    EXPECT_EQ(names.join(' ').toStdString(), "notes.txt picture.png report.pdf");
    const QList<FileItem *> forwarded = forward->fileBrowserView()->fileItems();
    const auto notes = std::find_if(forwarded.begin(), forwarded.end(), [](const FileItem *tile) {
        return tile->localPath().endsWith(QStringLiteral("notes.txt"));
    });
    ASSERT_NE(notes, forwarded.end());
    QTest::mouseDClick(*notes, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The preview window belongs to the class, not to one strip, and the pointer can be null, so
    // it is tested before it is asked whether it is visible.
    ASSERT_TRUE(waitUntil(
        [] {
            return FileBrowserView::previewWindow() &&
                   FileBrowserView::previewWindow()->isVisible();
        },
        5s))
        << "a double click on a forwarded tile showed no preview";
    EXPECT_EQ(FileBrowserView::previewWindow()->windowTitle().toStdString(), "notes.txt");
    // It has to be closed here: the check at the end of the forward expects no window besides the
    // main one.
    FileBrowserView::previewWindow()->close();

    setPhase("attachments added and removed");
    QAbstractButton *attach = toolbarButton(forward, QStringLiteral("Attach"));
    ASSERT_TRUE(attach);
    for (const QString &name : {QStringLiteral("added-one.txt"), QStringLiteral("added-two.csv")}) {
        chooseFileInNextDialog(makeFile(name, "added by the journey\n"));
        QTest::mouseClick(attach, Qt::LeftButton);
        // The answering timer ticks every 50 ms and stops only on a tick that finds its dialog
        // gone. This pause leaves it time for that; still running, it would answer the second
        // dialog with the first file's path.
        QTest::qWait(100);
    }
    EXPECT_TRUE(waitUntil([&] { return forward->attachedFiles().size() == 5; }, 10s))
        << forward->attachedFiles().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return visibleTiles(forward->fileBrowserView()) == 5; }, 5s))
        << "the strip shows " << visibleTiles(forward->fileBrowserView()) << " tiles for 5";
    // Removed through its tile's menu.
    const QList<FileItem *> tiles = forward->fileBrowserView()->findChildren<FileItem *>();
    ASSERT_FALSE(tiles.isEmpty());
    // Which file goes does not matter, as the checks that follow only count: three forwarded and
    // two added make five, and four remain.
    FileItem *last = tiles.last();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                last->mapToGlobal(QPoint(5, 5)));
    // sendEvent delivers at once, so the test gets past this line only if the tile's handler
    // returns with its menu still open. A handler that ran the menu in a loop of its own would
    // hold the test here.
    QApplication::sendEvent(last, &menuEvent);
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *m = qobject_cast<QMenu *>(widget); m && m->isVisible())
                    menu = m;
            return menu != nullptr;
        },
        5s));
    QAction *remove = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QLatin1String("Remove"))
            remove = action;
    ASSERT_TRUE(remove);
    // Clicked at the centre of the item's own rectangle, in the menu's coordinates, so the choice
    // passes through the menu's mouse handling; triggering the action directly would skip it.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(remove).center());
    EXPECT_TRUE(waitUntil([&] { return forward->attachedFiles().size() == 4; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return visibleTiles(forward->fileBrowserView()) == 4; }, 5s))
        << "the strip shows " << visibleTiles(forward->fileBrowserView()) << " tiles for 4";
    // An unfinished address: closing has to keep the draft although the message could not be sent
    // to it as it stands.
    forward->fields()->toField()->setFocus();
    type(forward->window(), QStringLiteral("friend"));
    QTest::qWait(200);
    forward->window()->close();
    EXPECT_TRUE(waitUntil([&] { return int(composeWindows().size()) == before; }, 30s));
    EXPECT_TRUE(waitUntil(
        [&] {
            // The subject is searched for, not compared whole, which leaves room for a forward's
            // prefix. The four files are the three forwarded and two added, less the one removed.
            return draftKept(hub(), [](const Draft &draft) {
                return draft.attachments().size() == 4 &&
                       draft.subject().contains(QString::fromLatin1(kThreeAttachmentsSubject));
            });
        },
        30s))
        << "closing the forward kept no draft with its four files";
    expectStillUp("forward closed");

    setPhase("new message sent with an attachment");
    ASSERT_TRUE(activate(&window()));
    before = int(composeWindows().size());
    press(Qt::Key_N, Qt::ControlModifier);
    ComposeWindowController *fresh = waitForNewCompose(before);
    ASSERT_TRUE(fresh) << "Ctrl+N opened no compose window";
    ASSERT_TRUE(activate(fresh->window()));
    fresh->fields()->toField()->setFocus();
    QTest::keyClicks(fresh->fields()->toField(), sender().address);
    press(Qt::Key_Tab);
    // Focus is set outright, so the test does not depend on which field Tab leads to.
    fresh->fields()->subjectField()->setFocus();
    const QString subject = QStringLiteral("Journey new message");
    QTest::keyClicks(fresh->fields()->subjectField(), subject);
    clickIntoEditor(fresh);
    type(fresh->window(), QStringLiteral("Written by the journey"));
    chooseFileInNextDialog(makeFile(QStringLiteral("sent-along.txt"), "sent along\n"));
    QTest::mouseClick(toolbarButton(fresh, QStringLiteral("Attach")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return fresh->attachedFiles().size() == 1; }, 10s));
    // A desktop gives the window its activation back when the dialog goes; the virtual
    // display has no window manager to do so, and the send key would reach the main window.
    ASSERT_TRUE(activate(fresh->window()));
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return int(composeWindows().size()) == before; }, 60s))
        << "the sent message's window stayed";
    // The attachment is recognised by its name, not its contents, since files usually travel
    // encoded in a message and their text would not be found as plain bytes.
    EXPECT_TRUE(waitUntil(
        [&] {
            return inboxHolds(*servers(), sender(),
                              {subject.toUtf8(), "Written by the journey", "sent-along.txt"});
        },
        90s))
        << "the new message did not arrive with its text and its attachment";
    expectStillUp("new message sent");

    setPhase("show original");
    // The 8-bit message's source is no UTF-8 text, so none is stored: its window opens all
    // the same. The clobbering message's window holds its source.
    for (const char *shown : {"aus K", "Clobbering names"}) {
        SCOPED_TRACE(shown);
        place(1);
        const int row = rowWithSubject(QString::fromUtf8(shown));
        ASSERT_GE(row, 0);
        clickRow(row);
        ASSERT_TRUE(waitForReader());
        // The window of the previous pass has been closed and may be deleted by now; a QPointer
        // then reads as null instead of keeping a stale address. Comparing with it below stops the
        // wait from accepting that earlier window as the new one.
        const QPointer<OriginalTextWindowController> earlier =
            reader().originalTextWindowController();
        ASSERT_TRUE(clickInPage(QStringLiteral("*"), QStringLiteral("^\\\\s*show original\\\\s*$")))
            << "the page offers no way to show the original";
        OriginalTextWindowController *original = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                original = reader().originalTextWindowController();
                return original && original != earlier && original->isVisible();
            },
            10s))
            << "show original opened no window";
        // Wrapped in a QByteArray so that the characters are compared; two plain char pointers
        // would compare addresses. Looking for a header line shows that the window holds the
        // message's source and not just its body.
        if (QByteArray(shown) != "aus K") {
            EXPECT_TRUE(original->text().contains(
                QStringLiteral("Message-ID: <clobber@journey.example.test>")))
                << "the original reads: " << original->text().left(600).toStdString();
        }
        // The window is still open and so is named as expected. It is closed only afterwards,
        // which leaves none over for the next check.
        expectStillUp("show original", {original});
        original->close();
    }

    setPhase("re-download");
    // Taken before asking, so a rebuild that finishes before the wait below begins still shows as
    // a higher number.
    const int buildsBefore = reader().pageBuilds();
    bool asked = clickInPage(QStringLiteral("*"), QStringLiteral("download"));
    if (!asked) {
        // A control of the window's own: a button or a menu item.
        const QRegularExpression named(QStringLiteral("re-?download|download again"),
                                       QRegularExpression::CaseInsensitiveOption);
        // Buttons are tried before actions, and the flag keeps it to one request. The pattern
        // wants "redownload", "re-download" or "download again", so a control that just says
        // "Download" is passed over. Buttons must be visible to be clicked, while an action only
        // has to be enabled, since it may sit in a closed menu.
        for (QAbstractButton *button : window().findChildren<QAbstractButton *>()) {
            if (!asked && button->isVisible() &&
                (named.match(button->text()).hasMatch() ||
                 named.match(button->toolTip()).hasMatch() ||
                 named.match(button->objectName()).hasMatch())) {
                QTest::mouseClick(button, Qt::LeftButton);
                asked = true;
            }
        }
        for (QAction *action : window().findChildren<QAction *>()) {
            if (!asked && action->isEnabled() &&
                (named.match(action->text()).hasMatch() ||
                 named.match(action->objectName()).hasMatch())) {
                action->trigger();
                asked = true;
            }
        }
    }
    ASSERT_TRUE(asked) << "the reader offers no way to download the thread again";
    EXPECT_TRUE(waitUntil([&] { return reader().pageBuilds() > buildsBefore; }, 60s))
        << "the downloaded bodies did not rebuild the page";
    expectStillUp("re-download");
}

// ---- Actions, undo and places with popovers open

TEST_F(JourneyTest, SetAsideAndCompleteWithConfirmationsUndoRedoAndPlacesWithPopoversOpen)
{
    setPhase("set aside, undo, complete");
    place(1);
    QList<int> rows = threadRows();
    clickRow(rows[4]);
    ASSERT_TRUE(waitForReader());
    Thread *first = selectedThread();
    ASSERT_TRUE(first);
    // The subject is what finds the thread again after undo, as its row number may have changed by
    // then.
    const QString firstSubject = first->subject();
    const int count = int(rows.size());
    press(Qt::Key_S);
    // Return confirms only once the popover is up; pressed earlier it would go to the list
    // instead.
    ASSERT_TRUE(waitUntil([&] { return hub().popoverCurrentlyShown(); }, 5s))
        << "S asked for no confirmation";
    press(Qt::Key_Return);
    // An exact count: one row fewer than before the key, which relies on the Inbox receiving
    // nothing else meanwhile.
    EXPECT_TRUE(waitUntil([&] { return int(threadRows().size()) == count - 1; }, 10s))
        << "the thread set aside stayed in the Inbox";
    EXPECT_FALSE(hub().popoverCurrentlyShown());
    // A move can be undone once the server has taken it: until then Ctrl+Z has nothing to
    // undo, and a person presses it again.
    for (int tries = 0; tries < 10 && rowWithSubject(firstSubject) < 0; ++tries) {
        press(Qt::Key_Z, Qt::ControlModifier);
        // The result is not used, since the loop's own condition looks again. Each try gets up to
        // two seconds, and the loop stops as soon as the thread is back, so that no further Ctrl+Z
        // undoes something else.
        waitUntil([&] { return rowWithSubject(firstSubject) >= 0; }, 2s);
    }
    EXPECT_TRUE(waitUntil([&] { return rowWithSubject(firstSubject) >= 0; }, 10s))
        << "undo did not bring the thread back; the Undo item is "
        << (window().undoAction()->isEnabled() ? "enabled" : "disabled") << ", titled \""
        << window().undoAction()->text().toStdString() << '"';
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return hub().popoverCurrentlyShown(); }, 5s))
        << "Space asked for no confirmation";
    press(Qt::Key_Return);
    // The confirmation popover goes while its button is still being released.
    QTest::qWait(4000);
    expectStillUp("set aside, undo, complete");

    setPhase("undo and redo");
    // The 300 ms pauses do not wait for the server, so a key may come while the move before it is
    // still under way or find nothing to undo. No particular outcome is required; the still-up
    // check after the loop is the judge.
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Z, Qt::ControlModifier);
        QTest::qWait(300);
        press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::qWait(300);
        press(Qt::Key_Z, Qt::ControlModifier);
        QTest::qWait(300);
    }
    expectStillUp("undo and redo");

    setPhase("places with popovers open");
    // Ctrl+1 to Ctrl+4 change the place even over a popover (the list starts each round in the
    // Inbox, so Ctrl+1 would change nothing); every other key, Ctrl+0 with them, is the
    // organising popover's while it is open.
    for (int digit : {2, 3, 4}) {
        place(1);
        ASSERT_TRUE(waitForRows(5)) << "the Inbox is blank after Ctrl+1";
        // Read again in each pass, because the moves and undos before may have changed the list.
        // At least five rows are there by now, so the second entry exists.
        rows = threadRows();
        clickRow(rows[1]);
        ASSERT_TRUE(waitForReader());
        // Both confirmations get their turn: S for places 2 and 4, Space for place 3.
        press(digit % 2 ? Qt::Key_Space : Qt::Key_S);
        EXPECT_TRUE(waitUntil([&] { return hub().popoverCurrentlyShown(); }, 5s))
            << (digit % 2 ? "Space" : "S") << " asked for no confirmation before Ctrl+" << digit;
        place(digit);
        EXPECT_TRUE(waitUntil([&] { return !hub().popoverCurrentlyShown(); }, 3s))
            << "a confirmation stayed on screen through Ctrl+" << digit;
        QTest::qWait(300);
        expectStillUp("a place changed with a popover open");
    }
    // The place a Ctrl+1 after the search place opens is the Inbox, filled.
    place(0);
    QTest::qWait(300);
    place(1);
    EXPECT_TRUE(waitForRows(5, 10s)) << "Ctrl+0 then Ctrl+1 left the Inbox blank";
    place(2);
    QTest::qWait(1000);
    // Whether this place holds anything depends on what the earlier steps left there, so the
    // reader is checked only when the list is empty.
    if (threadRows().isEmpty()) {
        EXPECT_EQ(reader().thread(), nullptr) << "an empty place keeps showing a thread";
    }
    for (QLabel *label : window().findChildren<QLabel *>()) {
        if (label->isVisible()) {
            // A QLabel that shows a pixmap has empty text, so this fails only for a label
            // displaying the picture's name as words.
            EXPECT_FALSE(label->text().startsWith(QLatin1String("BlankState")))
                << "a blank state shows its picture's name";
        }
    }
    expectStillUp("places with popovers open");
}

} // namespace
} // namespace tarnwick::test
