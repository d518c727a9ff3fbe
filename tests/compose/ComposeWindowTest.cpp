// The compose window's set-up from its presets, its From entry, address rows, completions and
// keys, over the real coordinator and account (nothing is sent here).
#include "ComposeWindowFixture.h"
#include "compose/ComposeFields.h"
#include "compose/ComposePopUpButton.h"
#include "compose/ComposeTokenField.h"
#include "store/Attachment.h"
#include "store/AttachmentFiles.h"
#include "store/Message.h"
#include "store/StoreRecord.h"
#include "widgets/ComposeTextField.h"
#include "widgets/FileBrowserView.h"
#include "widgets/FileItem.h"
#include "widgets/FilePreviewWindow.h"

#include <QAction>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Each case begins by returning when there is no engine: the fixture's SetUp leaves early when the
// servers did not start, and then the accounts, the address book and the settings do not exist
// either.
class ComposeWindowTest : public test::ComposeWindowFixture {
protected:
    // Puts a card straight into the address book's folder, so the engine is not told of it;
    // callers clear its address book cache afterwards. The values go in unescaped, so a semicolon
    // in a name would shift the parts of N. A failed ASSERT here leaves only this helper, not the
    // test that called it.
    void writeCard(const QString &name, const QString &first, const QString &last,
                   const QString &email, const QString &categories)
    {
        // Opening a file for writing does not create its folder, so the folder is made first;
        // mkpath also succeeds when it is already there.
        QDir().mkpath(book->folder());
        QFile file(QDir(book->folder()).filePath(name + ".vcf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QString card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + name + "\r\nN:" + last + ";" + first +
                       ";;;\r\nFN:" + first + " " + last + "\r\nEMAIL:" + email + "\r\n";
        // The category is what makes a group: two cards with "Team" give a group of that name with
        // two members. A card written with no category gets no CATEGORIES line at all.
        if (!categories.isEmpty())
            card += "CATEGORIES:" + categories + "\r\n";
        card += "END:VCARD\r\n";
        file.write(card.toUtf8());
    }
};

TEST_P(ComposeWindowTest, PresetsFillTheFieldsAndGroupsExpandOnlyInTo)
{
    if (!engine)
        return;
    writeCard("ann", "Ann", "Lee", "ann@example.test", "Team");
    writeCard("bo", "Bo", "Ek", "bo@example.test", "Team");
    // Must come after the cards are written and before the window opens, because the presets are
    // turned into field text while it opens.
    engine->clearAddressBookCache();
    ComposeWindowController *window = open(
        [&](ComposeWindowController &w) {
            w.setPresetTo("Team, carl@example.test");
            w.setPresetCc("Team\nmore@example.test");
            w.setPresetSubject("Agenda");
            w.setPresetFrom("nobody@example.test");
        },
        false);
    ComposeFields *fields = window->fields();
    // The group's members take its place; the address keeps its leading space.
    const QString to = fields->toField()->text();
    // The members' order is left open: the text must end with the second recipient and hold both
    // members' addresses somewhere before it.
    EXPECT_TRUE(to.endsWith(", carl@example.test")) << to.toStdString();
    EXPECT_TRUE(to.contains("ann@example.test")) << to.toStdString();
    EXPECT_TRUE(to.contains("bo@example.test")) << to.toStdString();
    EXPECT_EQ(fields->ccField()->text(), "Team more@example.test");
    EXPECT_EQ(fields->subjectField()->text(), "Agenda");
    // Only the row that has a preset opens.
    EXPECT_TRUE(fields->isCcOpen());
    EXPECT_EQ(fields->ccRowHeight(), ComposeFields::openRowHeight);
    EXPECT_FALSE(fields->isBccOpen());
    EXPECT_EQ(fields->bccRowHeight(), ComposeFields::closedRowHeight);
    EXPECT_FALSE(fields->bccField()->isVisible());
    // A wanted entry that is not offered falls back to the first.
    EXPECT_EQ(fields->fromPopUp()->currentText(), user.address);
    EXPECT_TRUE(window->hasLoadedPresets());

    // Running the presets again changes nothing.
    window->loadPresets();
    EXPECT_EQ(fields->toField()->text(), to);
    EXPECT_EQ(fields->ccField()->text(), "Team more@example.test");

    // A group name typed as a recipient becomes its members when it is finished.
    fields->bccField()->setText("Team");
    // Setting the text does not expand it; this call stands for the moment the user finishes the
    // recipient.
    fields->bccField()->expandTokens();
    EXPECT_TRUE(fields->bccField()->text().contains("ann@example.test"));

    // Bcc had no preset, so its row was still closed after loading. Opening it also changes the
    // right inset of the Cc field, which is why both are checked together.
    window->openBCCField();
    EXPECT_TRUE(fields->isBccOpen());
    EXPECT_EQ(fields->ccRightInset(), ComposeFields::ccRightInsetWithBcc);
}

TEST_P(ComposeWindowTest, TheSignatureOfTheChosenEntryIsInsertedAndNothingIsQuoted)
{
    if (!engine)
        return;
    // Waits for the editor page, since the content is read back from that page further down.
    ComposeWindowController *window = open(true);
    EXPECT_FALSE(window->signatureHtml().isEmpty());
    // No message was preset, so there is nothing to quote and both the flag and the button itself
    // must be off.
    EXPECT_FALSE(window->isQuoteButtonEnabled());
    EXPECT_FALSE(window->quoteOriginalButton()->isEnabled());
    const EditorContent content = read(*window);
    // The signature is HTML and the content is plain text, so the escaped apostrophe is turned
    // back before comparing. Only the first ten characters are used, which keeps later markup and
    // line breaks out of the comparison.
    EXPECT_TRUE(
        content.text.contains(QString(window->signatureHtml()).replace("&#39;", "'").left(10)))
        << content.text.toStdString();
    EXPECT_FALSE(content.html.contains("wrote:"));
}

TEST_P(ComposeWindowTest, TheSendAndQuoteKeys)
{
    if (!engine)
        return;
    // `consumed` is the answer of capturesEvent and `sends` is whether a send was started. They
    // differ for Ctrl+O, which the window takes without sending.
    struct Case {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool disableSendShortcut;
        bool consumed;
        bool sends;
    };
    const Case cases[] = {
        {"Ctrl+Return sends", Qt::Key_Return, Qt::ControlModifier, false, true, true},
        {"Ctrl+Enter sends", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, true,
         true},
        {"switched off, not used", Qt::Key_Return, Qt::ControlModifier, true, false, false},
        {"plain Return is typing", Qt::Key_Return, Qt::NoModifier, false, false, false},
        {"Ctrl+O is the quote key", Qt::Key_O, Qt::ControlModifier, false, true, false},
        {"Ctrl+Shift+O is not", Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, false, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written on every pass because all the windows share one settings object: the `true` of
        // the third case would otherwise still hold for the cases after it.
        defaults->setValue("disableSendShortcut", c.disableSendShortcut);
        // A fresh window for each case, so that an error sheet raised by an earlier one cannot be
        // counted for this one.
        ComposeWindowController *window = open();
        // Bad addresses keep a sending window open with its sheet: the proof of a send.
        window->fields()->toField()->setText("not an address");
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        // The event is handed directly to the window's key handler, so the outcome does not depend
        // on which widget has the focus.
        EXPECT_EQ(window->capturesEvent(&event), c.consumed);
        // That no sheet appears can only be shown by letting time pass, so the cases that do not
        // send wait out the full 300 ms.
        if (c.sends)
            EXPECT_TRUE(waitUntil([&] { return window->errorSheet() != nullptr; }));
        else
            EXPECT_FALSE(waitUntil([&] { return window->errorSheet() != nullptr; }, 300ms));
        // Only the press counts. The release of the same key is passed on even where the press was
        // taken, so one stroke cannot act twice.
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers);
        EXPECT_FALSE(window->capturesEvent(&release));
    }
}

TEST_P(ComposeWindowTest, CompletionsShownForATextAreThoseOfTheSearchBefore)
{
    if (!engine)
        return;
    // The last name carries double quotes on purpose; they would otherwise end up inside the
    // completion built from the name and address.
    writeCard("anna", "Anna", "\"Quoted\" Berg", "anna@example.test", QString());
    engine->clearAddressBookCache();
    ComposeWindowController *window = open();
    ComposeTokenField *to = window->fields()->toField();
    to->setFocus();
    // The first answer is the empty list of no earlier search; the search's own answer
    // replaces it when it comes.
    to->setText("carl@example.test, an");
    // Emitted by hand in place of typing, because text set from code does not count as a user's
    // edit.
    Q_EMIT to->textEdited(to->text());
    EXPECT_EQ(to->currentToken(), "an");
    ASSERT_TRUE(waitUntil([&] { return !to->shownCompletions().isEmpty(); }));
    const QStringList found = to->shownCompletions();
    ASSERT_EQ(found.size(), 1);
    // The name's double quotes are dropped, so the completion is one recipient.
    EXPECT_TRUE(found.first().endsWith(" <anna@example.test>")) << found.first().toStdString();
    EXPECT_FALSE(found.first().contains(u'"')) << found.first().toStdString();

    // An answer to a text the user has already typed past is dropped.
    to->offerCompletions("a", {"Old <old@example.test>"});
    EXPECT_EQ(to->shownCompletions(), found);
}

TEST_P(ComposeWindowTest, TheRedoItemsSwapWhileTheWindowIsOpen)
{
    if (!engine)
        return;
    // The starting state is that of the main window: Redo is hidden without a shortcut, and Redo
    // Move is visible and holds the key. The key moves from one to the other, since Qt treats a
    // shortcut held by two active actions as ambiguous and triggers neither.
    QAction redo("Redo");
    QAction redoMove("Redo Move");
    redo.setVisible(false);
    const QKeySequence redoKey(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    redoMove.setShortcut(redoKey);
    ComposeWindowController::Shell shell;
    shell.defaults = defaults.get();
    shell.redoAction = &redo;
    shell.redoMoveAction = &redoMove;
    int reports = 0;
    shell.closed = [&](ComposeWindowController *) { ++reports; };
    // Built here and not through open(), which sets neither the two actions nor the `closed`
    // callback. It is declared after the actions and the counter it refers to, so it is destroyed
    // before them.
    ComposeWindowController window(shell);
    window.setEmailService(engine.get());
    window.showWindow();
    EXPECT_TRUE(redo.isVisible());
    EXPECT_EQ(redo.shortcut(), redoKey);
    EXPECT_FALSE(redoMove.isVisible());
    EXPECT_TRUE(redoMove.shortcut().isEmpty());

    window.window()->close();
    // The report is waited for, so the test does not rely on it arriving inside close(). The menu
    // items are checked only after it.
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }));
    EXPECT_FALSE(redo.isVisible());
    EXPECT_TRUE(redo.shortcut().isEmpty());
    EXPECT_TRUE(redoMove.isVisible());
    EXPECT_EQ(redoMove.shortcut(), redoKey);
    // A second close request finds the window gone and reports nothing more.
    window.window()->close();
    // Gives a late second report the chance to arrive before the count is read again.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 1);
}

TEST_P(ComposeWindowTest, OnlyForwardsAndDraftsTakeAttachmentsOverAndForwardsCannotToggleQuotes)
{
    if (!engine)
        return;
    QTemporaryDir files;
    const QString report = QDir(files.path()).filePath("report.pdf");
    const QString notes = QDir(files.path()).filePath("notes.txt");
    for (const QString &path : {report, notes}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    auto *original = insertRecord<Message>(*main);
    original->setMessageId("<forwarded@example.test>");
    // The draft is stored with the notes file, while every case below passes the report file. The
    // resulting list therefore tells which of the two sources the window used.
    Draft *stored = engine->saveDraft(nullptr, user.address, "a@example.test", QString(), QString(),
                                      "Stored", "<p>body</p>", "body", QStringList{notes},
                                      QString(), QString(), "kNoReplyType", QString());
    ASSERT_NE(stored, nullptr);

    // `kind` is both the reply type set on the window and the one it must give back for saving.
    // `attached` is the full list expected, so an empty one means that the passed file was
    // dropped.
    struct Case {
        const char *name;
        int kind;
        bool withMessage;
        bool withDraft;
        QStringList attached;
        bool quoteEnabled;
    };
    const Case cases[] = {
        {"forward", kForward, true, false, {report}, false},
        {"reply", kReply, true, false, {}, true},
        {"reply to all", kReplyAll, true, false, {}, true},
        // The draft's own list replaces what the caller passed.
        {"reopened draft", kNoReplyType, false, true, {notes}, false},
        {"new message", kNoReplyType, false, false, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All five cases pass the same preset file and recipient; only the draft, the message and
        // the reply type differ.
        ComposeWindowController *window = open(
            [&](ComposeWindowController &w) {
                w.setDraft(c.withDraft ? stored : nullptr);
                w.setPresetTo("a@example.test");
                w.setPresetAttachments({report});
                w.setPresetMessage(c.withMessage ? original : nullptr);
                w.setReplyType(c.kind);
            },
            false);
        EXPECT_EQ(window->attachedFiles(), c.attached);
        EXPECT_EQ(window->isQuoteButtonEnabled(), c.quoteEnabled);
        EXPECT_EQ(window->quoteOriginalButton()->isEnabled(), c.quoteEnabled);
        EXPECT_EQ(window->savedReplyType(), c.kind);
        // The reference is the id of the preset message, so it is empty for the reopened draft and
        // for the new message.
        EXPECT_EQ(window->savedReferenceId(),
                  c.withMessage ? QString("<forwarded@example.test>") : QString());
    }
    main->deleteObject(original);
}

TEST_P(ComposeWindowTest, ForwardedStoredFilesGoByTheirOwnNamesInTheStripAndItsPreview)
{
    if (!engine)
        return;
    // The store keeps a part's file under the part's id and the name; the user's own file
    // keeps its name, however it reads.
    QTemporaryDir files;
    // Both names begin with a number and a dash, so the form of the name cannot tell them apart.
    // The space and the apostrophe also have to survive the way through a file URL.
    const QString stored = QDir(files.path()).filePath("2-Q3 report's.txt");
    const QString own = QDir(files.path()).filePath("7-own.txt");
    for (const QString &path : {stored, own}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    auto *original = insertRecord<Message>(*main);
    original->setMessageId("<named@example.test>");
    // This record ties the first path to its real name. The second file has no such record and so
    // must keep "7-own.txt" whole.
    auto *attachment = insertRecord<Attachment>(*main);
    attachment->setName("Q3 report's.txt");
    attachment->setFilepath(AttachmentFiles::fileUrl(stored));
    attachment->setMessage(original);

    ComposeWindowController *window = open(
        [&](ComposeWindowController &w) {
            w.setPresetAttachments({stored, own});
            w.setPresetMessage(original);
            w.setReplyType(kForward);
        },
        false);
    const QList<FileItem *> &tiles = window->fileBrowserView()->fileItems();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles.at(0)->filename().toStdString(), "Q3 report's.txt");
    EXPECT_EQ(tiles.at(1)->filename().toStdString(), "7-own.txt");

    // The preview must show the same name as the tile, not the name on disk: for the first file
    // "Q3 report's.txt" without the "2-".
    for (int at : {0, 1}) {
        QTest::mouseDClick(tiles.at(at), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        FilePreviewWindow *preview = FileBrowserView::previewWindow();
        ASSERT_TRUE(preview && preview->isVisible());
        EXPECT_EQ(preview->windowTitle().toStdString(), tiles.at(at)->filename().toStdString());
        preview->close();
        // The preview is reached through a static accessor, so the first one must be gone before
        // the next double-click, or it could be taken for the second.
        ASSERT_TRUE(waitUntil([] { return !FileBrowserView::previewWindow(); }));
    }
    main->deleteObject(attachment);
    main->deleteObject(original);
}

TEST_P(ComposeWindowTest, AReopenedDraftSavedBeforeItsEditorLoadsKeepsItsBody)
{
    if (!engine)
        return;
    Draft *stored =
        engine->saveDraft(nullptr, user.address, "a@example.test", QString(), QString(), "Kept",
                          "<p>Everything I wrote</p>", "Everything I wrote", QStringList(),
                          QString(), QString(), "kNoReplyType", QString());
    ASSERT_NE(stored, nullptr);
    ComposeWindowController *window = openDraft(stored, false);
    // The case means something only while the page is still loading; if it were ready already, the
    // test stops here.
    ASSERT_FALSE(window->htmlComposer()->isPageReady());
    // A tick (or a close) before the page is there knows no body: it writes none.
    QSignalSpy decided(window, &ComposeWindowController::draftSaveDecided);
    // A real change, so that the refusal below cannot be put down to there being nothing to save.
    window->fields()->subjectField()->setText("Kept, and changed");
    window->saveDraft();
    ASSERT_TRUE(waitUntil([&] { return decided.count() == 1; }));
    EXPECT_FALSE(decided.first().first().toBool());
    EXPECT_EQ(stored->body(), "<p>Everything I wrote</p>");

    // Once the page holds the body, saves go on as before.
    ASSERT_TRUE(waitUntil([&] { return window->isWebviewSetup(); }, 30s));
    // Checked apart from the set-up flag, so that the second save starts only once the body can be
    // read back from the page.
    ASSERT_TRUE(waitUntil([&] { return read(*window).text.contains("Everything I wrote"); }));
    window->saveDraft();
    ASSERT_TRUE(waitUntil([&] { return decided.count() == 2; }));
    EXPECT_TRUE(decided.last().first().toBool());
    // The subject typed before the refused save is stored now, so that refusal lost nothing.
    EXPECT_EQ(stored->subject(), "Kept, and changed");
    EXPECT_TRUE(stored->body().contains("Everything I wrote"));
}

// A TEST_P body runs only for the values given here: every case above is run once for each server
// layout, with layoutName forming the end of its name.
INSTANTIATE_TEST_SUITE_P(Layouts, ComposeWindowTest, test::allLayouts(), test::layoutName);

} // namespace
} // namespace tarnwick
