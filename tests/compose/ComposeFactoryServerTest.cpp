/*
 * Drives real compose windows against a running mail server, once for each layout. A test starts
 * the servers, fills in the shell's setup with the engine and the compose hooks, and only then
 * makes and launches the shell; an account has to be created before any window opens. Windows are
 * opened through the hub, a draft generator or a compose factory, and are then found in the hub's
 * list of controllers. The fixture owns the engine and the shell, and the shell must go first
 * because its setup refers to the engine. The attachment strip is judged by its widgets and by the
 * pixels it draws.
 */
#include "compose/ComposeFields.h"
#include "compose/ComposePageText.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeShellHooks.h"
#include "compose/ComposeTokenField.h"
#include "compose/ComposeWindowController.h"
#include "compose/ComposeWindowFileBrowserView.h"
#include "compose/TarnwickComposeFactory.h"
#include "compose/TarnwickDraftViewGenerator.h"
#include "facade/AccountFacade.h"
#include "store/Draft.h"
#include "store/Message.h"
#include "store/StoreRecord.h"
#include "tests/app/EngineSupport.h"
#include "tests/app/ShellFixture.h"
#include "tests/support/LayoutServerTest.h"
#include "widgets/FileItem.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace tarnwick::test {
namespace {

// Nothing needs to read the value; the initialiser is what counts. It runs before main, and Qt
// wants the shared-contexts attribute set before the application object exists, which is too early
// for a fixture to do it.
inline const bool composeSchemesReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ComposeSchemes::registerSchemes();
    return true;
}();

// The shell with the compose folder's hooks over a real coordinator: the account that makes a
// sender appears only while the test runs.
class ComposeFactoryServerTest : public LayoutServerTest {
protected:
    void TearDown() override
    {
        // Runs only when the test has already failed, so it adds the last 3000 characters of the
        // server log without ever failing a good run. The servers may be null if they did not
        // start.
        if (HasFailure() && servers)
            ADD_FAILURE() << servers->serverLog().right(3000).toStdString();
        // The shell goes before the engine, because its setup holds a lambda that hands out a
        // reference to that engine.
        shell.reset();
        retireEngine(engine);
    }

    // The shell with the compose hooks over a coordinator with one sending account.
    AppDelegate *launchWithAccount()
    {
        // Can leave servers null, in which case the caller gets a null delegate and has to stop.
        startServers();
        if (!servers)
            return nullptr;
        shell = std::make_unique<ShellFixture>();
        engine = makeEngine();
        // Dereferences the member at each call, so the engine has to be in place before the shell
        // first asks for it.
        shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
        shell->setup.extraCaFile = servers->caFile();
        shell->setup.compose =
            ComposeShellHooks::hooks(std::make_shared<ComposePageText>(*shell->defaults));
        shell->make();
        shell->launch();
        const MailUser user = servers->addUser(QStringLiteral("strip"));
        AccountFacade accounts(*engine);
        // An EXPECT because the ASSERT macros return without a value and so cannot be used in a
        // function that returns a pointer. A failure is recorded, yet the delegate is still
        // returned.
        EXPECT_TRUE(
            createdAccount(accounts, passwordAccount(*servers, user, QStringLiteral("Strip"),
                                                     QStringLiteral("Strip"))));
        return &shell->delegate();
    }

    // Declared before the shell so that, should both still be set at destruction, the reverse
    // order again removes the shell first.
    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<ShellFixture> shell;
};

QString writeFile(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The file closes when it goes out of scope, so the bytes are flushed before the caller uses
    // the returned path.
    return file.fileName();
}

QByteArray smallPng()
{
    // A picture that really decodes, so the strip has something to make a thumbnail from.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What the user sees of a compose window's strip: its tiles, each wholly inside the open
// strip, at the size the window gives them, and each drawn with something in it. On failure
// the grab is left in the temporary folder.
void expectTilesShown(ComposeWindowController &window, int tiles, const char *shotName)
{
    // The count passed in is of tiles, not attachments: seven attached files are expected to show
    // as six tiles.
    ComposeWindowFileBrowserView *strip = window.fileBrowserView();
    // The strip is 100 high when open and 1 when closed, and it may take a while to get there.
    EXPECT_TRUE(waitUntil([&] { return strip->height() == 100; }))
        << "strip height " << strip->height();
    EXPECT_EQ(strip->fileItems().size(), tiles);
    EXPECT_TRUE(strip->isVisible());
    // Thumbnails and icons arrive after the tiles.
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(strip->fileItems().begin(), strip->fileItems().end(),
                           [](const FileItem *tile) { return tile->hasPicture(); });
    }));
    const QImage shot = strip->grab().toImage();
    // The background, right of the last tile.
    const QColor background = shot.pixelColor(shot.width() - 2, shot.height() / 2);
    bool failed = false;
    // The count check above does not stop the test, so the smaller number keeps a missing tile
    // from becoming an out-of-range access.
    for (int i = 0; i < std::min(tiles, int(strip->fileItems().size())); ++i) {
        SCOPED_TRACE(i);
        FileItem *tile = strip->fileItems().at(i);
        const QRect frame(tile->mapTo(strip, QPoint(0, 0)), tile->size());
        EXPECT_TRUE(tile->isVisible());
        EXPECT_EQ(frame.size(), QSize(74, 100));
        // Tiles stand side by side without gaps: the third one, at index 2, starts at x 148.
        EXPECT_EQ(frame.topLeft(), QPoint(i * 74, 0));
        EXPECT_TRUE(strip->rect().contains(frame))
            << "tile at " << frame.x() << "," << frame.y() << " in a strip of " << strip->width()
            << "x" << strip->height();
        int drawn = 0;
        // Clipped to the grab, because a tile that sticks out has already been reported and must
        // not lead to reads outside the image.
        const QRect inside = frame.intersected(shot.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (shot.pixelColor(x, y) != background)
                    ++drawn;
        // A tile covers 7400 pixels, so 200 is under three percent: enough to rule out an empty
        // tile without fixing how it looks.
        EXPECT_GT(drawn, 200) << "the tile shows nothing";
        // HasFailure looks at the whole test, so a failure from before this call also causes the
        // picture to be saved.
        failed = failed || testing::Test::HasFailure();
    }
    if (failed)
        shot.save(QDir::temp().filePath(QString::fromLatin1(shotName) + QStringLiteral(".png")));
}

TEST_P(ComposeFactoryServerTest, RealWindowsOpenOnlyWithASenderAndOncePerDraft)
{
    // Sets up by hand instead of calling launchWithAccount, because the first checks need a shell
    // that has no account yet.
    startServers();
    if (!servers)
        return;
    shell = std::make_unique<ShellFixture>();
    engine = makeEngine();
    shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
    shell->setup.extraCaFile = servers->caFile();
    shell->setup.compose =
        ComposeShellHooks::hooks(std::make_shared<ComposePageText>(*shell->defaults));
    shell->make();
    shell->launch();
    AppDelegate &hub = shell->delegate();

    TarnwickDraftViewGenerator drafts;
    drafts.setHub(&hub);
    auto *draft =
        static_cast<Draft *>(hub.managedObjectContext()->insertObject(Draft::entityName()));
    draft->setTo(QStringLiteral("bob@example.test"));
    draft->setSubject(QStringLiteral("Stored"));
    draft->setBody(QStringLiteral("<p>kept</p>"));

    // No account: no way into compose opens anything.
    hub.openCompose();
    // Three ways in are tried without a sender: a new message, a mailto link and a stored draft.
    // The same draft is opened again once the account exists.
    hub.openArguments({QStringLiteral("mailto:bob@example.test?subject=Hi")});
    drafts.openComposeForDraft(*draft);
    EXPECT_TRUE(hub.composeControllers().isEmpty());

    const MailUser user = servers->addUser(QStringLiteral("factory"));
    AccountFacade accounts(*engine);
    ASSERT_TRUE(createdAccount(accounts, passwordAccount(*servers, user, QStringLiteral("Factory"),
                                                         QStringLiteral("Factory"))));

    drafts.openComposeForDraft(*draft);
    // The second call for the same draft must find the window already open, so the list still
    // holds one controller.
    drafts.openComposeForDraft(*draft);
    ASSERT_EQ(hub.composeControllers().size(), 1);
    auto *window = dynamic_cast<ComposeWindowController *>(hub.composeControllers().first());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->draft(), draft);
    EXPECT_TRUE(window->window()->isVisible());
    // Commas are removed before comparing, so a separator that the field puts after the address
    // does not matter.
    EXPECT_EQ(window->fields()->toField()->text().trimmed().remove(u','), "bob@example.test");

    // The %26 is an encoded &, so it belongs to the subject and does not begin another parameter
    // of the link.
    hub.openArguments({QStringLiteral("mailto:ann@example.test?subject=Tom%20%26%20Jerry")});
    ASSERT_EQ(hub.composeControllers().size(), 2);
    auto *link = dynamic_cast<ComposeWindowController *>(hub.composeControllers().last());
    ASSERT_TRUE(link);
    // A link starts a message that has no stored draft behind it.
    EXPECT_EQ(link->draft(), nullptr);
    EXPECT_EQ(link->fields()->toField()->text().trimmed().remove(u','), "ann@example.test");

    // A closed window leaves the list and goes; the draft opens in a new one afterwards.
    QPointer<ComposeWindowController> closed(window);
    window->window()->close();
    // The QPointer turns null when the controller is destroyed, so this waits for the deletion as
    // well as for the removal from the list. The plain window pointer must not be used after it.
    ASSERT_TRUE(waitUntil([&] { return hub.composeControllers().size() == 1 && !closed; },
                          std::chrono::seconds(20)));
    drafts.openComposeForDraft(*draft);
    // The link's window plus the new one. Had the draft still counted as open in the closed
    // window, the number would have stayed at 1.
    EXPECT_EQ(hub.composeControllers().size(), 2);
}

TEST_P(ComposeFactoryServerTest, AttachedAndForwardedFilesShowAsTilesInTheWindowsStrip)
{
    AppDelegate *hub = launchWithAccount();
    if (!hub || HasFatalFailure())
        return;
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QDir dir(files.path());
    const QString notes = writeFile(dir, "notes.txt", "Notes for the meeting\n");
    const QString photo = writeFile(dir, "photo.png", smallPng());
    const QString report = writeFile(dir, "report 2.pdf", "%PDF-1.4\n%%EOF\n");

    // A new message: two files chosen with the Attach button.
    hub->openCompose();
    ASSERT_EQ(hub->composeControllers().size(), 1);
    auto *fresh = dynamic_cast<ComposeWindowController *>(hub->composeControllers().first());
    ASSERT_TRUE(fresh);
    // With nothing attached the strip is closed, which here means a height of 1, not 0.
    EXPECT_EQ(fresh->fileBrowserView()->height(), 1);
    QAction *attach = nullptr;
    for (QAction *action : fresh->window()->findChild<QToolBar *>()->actions())
        if (action->text() == QStringLiteral("Attach"))
            attach = action;
    ASSERT_TRUE(attach);
    bool chosen = false;
    // Queued before the action is triggered, because the dialog may run its own event loop inside
    // trigger and nothing after that call would run until it was answered.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(waitUntil([] {
            return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr;
        }));
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        dialog->setDirectory(dir);
        // fileNameEdit is the name Qt's own file dialog gives its input line. Several files are
        // chosen by putting each name in quotes with a space between.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("\"notes.txt\" \"photo.png\""));
        chosen = true;
        // accept is protected in QFileDialog but public in QDialog. It is virtual, so the file
        // dialog's version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    attach->trigger();
    ASSERT_TRUE(waitUntil([&] { return chosen && fresh->attachedFiles().size() == 2; }));
    // Sorted because the order in which the dialog hands back its choice is not part of the check.
    QStringList attached = fresh->attachedFiles();
    attached.sort();
    EXPECT_EQ(attached, (QStringList{notes, photo}));
    expectTilesShown(*fresh, 2, "attached-two");

    // A drop of five more fills the strip to its six tiles.
    QStringList more;
    for (int i = 0; i < 5; ++i)
        more.append(writeFile(dir, QStringLiteral("more-%1.txt").arg(i), "more"));
    fresh->addFiles(more);
    expectTilesShown(*fresh, 6, "attached-seven");
    // The strip shows six tiles, but all 2 + 5 files remain attached.
    EXPECT_EQ(fresh->attachedFiles().size(), 7);

    // A forward brings its message's three attachments; Delete on a tile removes one.
    auto *message = insertRecord<Message>(*hub->managedObjectContext());
    message->setMessageId(QStringLiteral("<forwarded@example.test>"));
    message->setSubject(QStringLiteral("Files"));
    TarnwickComposeFactory factory;
    factory.setHub(hub);
    // The files are passed as report, photo, notes, deliberately not in name order, so that the
    // order of the tiles and the order of the attachments can be told apart below.
    factory.openCompose(QString(), QString(), QString(), QStringLiteral("Fwd: Files"),
                        QStringLiteral("<p>Here they are</p>"), {report, photo, notes}, message,
                        ComposeFactory::Forward);
    ASSERT_EQ(hub->composeControllers().size(), 2);
    // New controllers are added at the end of the list, so the forward is the last one and the
    // first window is still open before it.
    auto *forward = dynamic_cast<ComposeWindowController *>(hub->composeControllers().last());
    ASSERT_TRUE(forward);
    expectTilesShown(*forward, 3, "forwarded-three");
    ComposeWindowFileBrowserView *strip = forward->fileBrowserView();
    ASSERT_EQ(strip->fileItems().size(), 3);
    // Tiles in name order, each labelled with its file's name.
    EXPECT_EQ(strip->fileItems().at(0)->filename(), QStringLiteral("notes.txt"));
    EXPECT_EQ(strip->fileItems().at(2)->filename(), QStringLiteral("report 2.pdf"));
    FileItem *removed = strip->fileItems().at(2);
    removed->setFocus();
    QTest::keyClick(removed, Qt::Key_Delete);
    // The attachment list keeps the order in which the files were given, photo before notes,
    // although the strip sorts its tiles by name.
    EXPECT_EQ(forward->attachedFiles(), (QStringList{photo, notes}));
    expectTilesShown(*forward, 2, "forwarded-one-removed");

    // The last one gone, the strip closes.
    forward->removeFileItem(QStringLiteral("file://") + photo);
    forward->removeFileItem(QStringLiteral("file://") + notes);
    EXPECT_TRUE(waitUntil([&] { return strip->height() == 1; }));
    EXPECT_TRUE(strip->fileItems().isEmpty());
    hub->managedObjectContext()->deleteObject(message);

    // A window closed while its Attach dialog is up goes, and takes the dialog with it. The
    // close comes from a timer, as it would from anything else that runs while the dialog
    // waits for an answer.
    const QPointer<ComposeWindowController> closing(forward);
    QPointer<QFileDialog> dialogUp;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(waitUntil([&] {
            // Remembered in a QPointer so that the wait further down can see the dialog being
            // destroyed, not merely hidden.
            dialogUp = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            return dialogUp != nullptr;
        }));
        forward->window()->close();
        // Where the dialog waits in a loop of its own, the window goes inside that loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    for (QAction *action : forward->window()->findChild<QToolBar *>()->actions())
        if (action->text() == QStringLiteral("Attach"))
            action->trigger();
    EXPECT_TRUE(waitUntil([&] { return !closing && !dialogUp; }, std::chrono::seconds(20)));
    // Only the forward has gone; the first window must survive the closing of another.
    EXPECT_EQ(hub->composeControllers().size(), 1);
    // The pointer above follows a single dialog. This sweep over the top-level widgets would also
    // find a second one.
    for (QWidget *top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog *>(top)) << "a file dialog was left behind";
}

// Runs both tests once per layout, with layoutName supplying the suffix that tells the runs apart.
INSTANTIATE_TEST_SUITE_P(Layouts, ComposeFactoryServerTest, allLayouts(), layoutName);

} // namespace
} // namespace tarnwick::test
