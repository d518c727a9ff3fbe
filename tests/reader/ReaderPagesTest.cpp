/*
 * Drives a ThreadView through what it shows besides a conversation: the blank page, the page for
 * several selected rows, the draft preview and the raw source window. Tests start a load through
 * loadAndWait or show, read the finished page with js, and then look at the recording neighbours
 * such as the action bar, the engine, the draft generator and the save panel. A test that needs
 * other neighbours replaces the fixture's reader first, because loadAndWait listens to the reader
 * that is current when it is called.
 */
#include "reader/DraftPageServer.h"
#include "reader/DraftViewGenerator.h"
#include "reader/OriginalTextWindowController.h"
#include "tests/reader/ReaderViewFixture.h"
#include "widgets/SavePanel.h"

#include <QMimeData>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tarnwick::test {
namespace {

// Builds the preview as carelessly as a generator could: page script, a remote picture and
// the body with its own script, in a frame that is sandboxed (as the real one is) or not.
class HostileDrafts final : public DraftViewGenerator {
public:
    QString htmlForDraft(Draft &draft) override
    {
        // The body goes in twice, escaped into the frame's srcdoc and raw into the page itself, so
        // both places are tried. All five values are filled in by one arg call, so a percent sign
        // with a digit inside the body is not taken for a placeholder.
        const QString body = draft.body();
        return QStringLiteral("<!DOCTYPE html><html><head><script>document.title='pwned';"
                              "</script></head><body onload=\"document.title='pwned'\">"
                              "<h1 id=\"subject\">%1</h1><img src=\"%2/page.png\" "
                              "onerror=\"document.title='pwned'\"><iframe sandbox srcdoc=\"%3\">"
                              "</iframe><div id=\"raw\">%4</div>%5</body></html>")
            .arg(draft.subject().toHtmlEscaped(), server, body.toHtmlEscaped(), body, padding);
    }
    // Keeps the id and not the pointer, so the list can still be compared after the draft has been
    // deleted.
    void openComposeForDraft(Draft &draft) override { opened.append(draft.objectID()); }

    QString server;
    QString padding;
    QList<platform::ObjectID> opened;
};

class ReaderPagesTest : public ReaderViewTest {
protected:
    // Makes a reader with the fixture's files, defaults and action bar but the given draft
    // generator, which may be null. The caller still has to put its view into a window.
    std::unique_ptr<ThreadView> readerWith(std::shared_ptr<DraftViewGenerator> generator)
    {
        ThreadView::Options options;
        options.applicationFilesDirectory = files.path();
        options.defaults = &defaults;
        options.neighbours.actionBar = actionBar;
        options.neighbours.drafts = std::move(generator);
        return std::make_unique<ThreadView>(options);
    }

    Draft *makeDraft(const QString &subject, const QString &body)
    {
        auto *draft = static_cast<Draft *>(context->insertObject(Draft::entityName()));
        draft->setSubject(subject);
        draft->setBody(body);
        save();
        return draft;
    }

    // The spy is made before start runs, so a load that finishes at once is not missed.
    bool loadAndWait(const std::function<void()> &start)
    {
        QSignalSpy loaded(reader.get(), &ThreadView::pageLoaded);
        start();
        return waitForPage(loaded);
    }
};

TEST_F(ReaderPagesTest, BlankAndMultiSelectionPages)
{
    Thread *thread = makeThread(QStringLiteral("<b@x>"));
    receive(thread, QStringLiteral("<b@x>"), 60, makeContact(QStringLiteral("b@x.test")));
    save();

    ASSERT_TRUE(loadAndWait([&] { reader->loadBlankState(); }));
    EXPECT_FALSE(js("document.getElementById('blankState').textContent").toString().isEmpty());

    // The last count does not fit into 32 bits, so it would come out wrong if it were narrowed on
    // its way to the page. Its missing help text only means that the help is not compared.
    const struct {
        const char *name;
        qint64 count;
        bool drafts;
        const char *noun;
        const char *help;
    } cases[] = {
        {"threads", 3, false, "threads",
         "Drag and drop, right click, or use the buttons below<br>or their shortcuts to bulk "
         "move these threads."},
        {"drafts", 2, true, "drafts", "Right click or use the delete key to delete these drafts."},
        {"many", 1234567890123, false, "threads", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A thread is shown first so that the null thread checked below is the work of
        // setBatchSelect.
        ASSERT_TRUE(show(thread));
        // Forgets what showing the thread reported, so that the values read below come from
        // setBatchSelect alone.
        actionBar->shown.reset();
        actionBar->advancedDisabled.reset();
        ASSERT_TRUE(loadAndWait([&] { reader->setBatchSelect(c.count, c.drafts); }));
        EXPECT_EQ(reader->thread(), nullptr);
        EXPECT_EQ(js("document.getElementById('count').textContent").toString(),
                  QString::number(c.count));
        EXPECT_EQ(js("document.getElementById('noun').textContent").toString(),
                  QLatin1String(c.noun));
        if (c.help) {
            EXPECT_EQ(js("document.getElementById('help').innerHTML").toString(),
                      QLatin1String(c.help));
        }
        // For drafts the action bar must not be told anything, which is why both values stay
        // unset. For threads it is shown with its advanced actions disabled.
        if (c.drafts) {
            EXPECT_FALSE(actionBar->shown.has_value());
            EXPECT_FALSE(actionBar->advancedDisabled.has_value());
        } else {
            EXPECT_EQ(actionBar->shown, std::optional<bool>(true));
            EXPECT_EQ(actionBar->advancedDisabled, std::optional<bool>(true));
        }
    }
}

TEST_F(ReaderPagesTest, DraftPreviewRunsNothingAndItsActionsActOncePerRecord)
{
    CountingServer server;
    auto generator = std::make_shared<HostileDrafts>();
    generator->server = server.base();
    reader = readerWith(generator);
    auto recording = std::make_unique<RecordingEngine>();
    // The raw pointer is taken before ownership moves to the reader, which keeps the engine while
    // the test reads its records.
    engine = recording.get();
    reader->setEngine(std::move(recording));
    window.layout()->addWidget(reader->view());

    // Nothing previewed yet: both do nothing.
    reader->openDraft();
    reader->deleteDraft();
    EXPECT_TRUE(generator->opened.isEmpty());
    EXPECT_TRUE(engine->deletedDrafts.isEmpty());

    // Carries a script, a remote picture and a harmless paragraph. The paragraph has to appear,
    // which shows that the body was displayed and not just left out.
    const QString body =
        QStringLiteral("<script>parent.document.title='pwned'</script><img src=\"%1/body.png\" "
                       "onerror=\"document.title='pwned'\"><p>Dear Bob</p>")
            .arg(server.base());
    Draft *draft = makeDraft(QStringLiteral("<b>"), body);
    // Copied now because the record is deleted further down and the id is still needed to look for
    // it.
    const platform::ObjectID id = draft->objectID();
    ASSERT_TRUE(loadAndWait([&] { reader->setDraft(draft); }));
    EXPECT_EQ(reader->draftBeingPreviewed(), draft);
    EXPECT_EQ(reader->thread(), nullptr);
    EXPECT_TRUE(DraftPageServer::isDraftUrl(reader->page()->url()));
    EXPECT_EQ(js("document.getElementById('subject').textContent").toString(), "<b>");
    EXPECT_EQ(js("document.querySelector('#raw p').textContent").toString(), "Dear Bob");
    // Each script and handler in the page and the body sets this title, so a single one that ran
    // would show here. The empty list of paths likewise shows that neither picture was requested.
    EXPECT_NE(js("document.title").toString(), "pwned");
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(u' ').toStdString();

    // A file dropped on the page changes nothing.
    const QUrl shown = reader->page()->url();
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(writeFile("dropped.html", "<p>dropped</p>"))});
    // A web view takes its input through its focus proxy, so the drag events are sent there and
    // not to the view itself.
    QWidget *target = reader->webView()->focusProxy();
    ASSERT_TRUE(target);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(reader->page()->url(), shown);
    EXPECT_EQ(js("document.getElementById('subject').textContent").toString(), "<b>");

    // Opens the draft as a link in the page would. The navigation is handled later, hence the wait
    // for its effect.
    js("location.href='tw-open-draft:';");
    ASSERT_TRUE(waitUntil([&] { return !generator->opened.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(generator->opened, QList<platform::ObjectID>{id});
    js("location.href='tw-delete-draft:';");
    ASSERT_TRUE(
        waitUntil([&] { return !engine->deletedDrafts.isEmpty(); }, std::chrono::seconds(10)));
    // Deletion has to show in three places: the engine was told, the store no longer finds the
    // record, and the reader has dropped its preview.
    EXPECT_EQ(context->existingObject(id), nullptr);
    EXPECT_EQ(reader->draftBeingPreviewed(), nullptr);

    // The record is gone: neither action touches it again.
    js("location.href='tw-open-draft:';");
    js("location.href='tw-delete-draft:';");
    reader->openDraft();
    reader->deleteDraft();
    // Gives events that are still queued a turn before the counts are compared. Both must stay at
    // one after the links and the direct calls.
    QTest::qWait(0);
    EXPECT_EQ(generator->opened.size(), 1);
    EXPECT_EQ(engine->deletedDrafts.size(), 1);
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(u' ').toStdString();
}

TEST_F(ReaderPagesTest, ADraftPageLargerThanADataUrlLoads)
{
    auto generator = std::make_shared<HostileDrafts>();
    generator->server = QStringLiteral("http://127.0.0.1:9");
    // Past the data URL's limit, in a comment so that the engine has little to lay out.
    generator->padding = QStringLiteral("<!--") + QString(3 * 1024 * 1024, u'x') +
                         QStringLiteral("--><p id=\"end\">end</p>");
    reader = readerWith(generator);
    window.layout()->addWidget(reader->view());
    Draft *draft = makeDraft(QStringLiteral("Big"), QStringLiteral("<p>big</p>"));
    ASSERT_TRUE(loadAndWait([&] { reader->setDraft(draft); }));
    EXPECT_EQ(js("document.getElementById('end').textContent").toString(), "end");
    // The node before the paragraph is the padding comment, and its length is its number of
    // characters, so a page cut short would be noticed.
    EXPECT_EQ(js("document.getElementById('end').previousSibling.length").toInt(), 3 * 1024 * 1024);
    // Showing a thread afterwards forgets the draft.
    Thread *thread = makeThread(QStringLiteral("<t@x>"));
    receive(thread, QStringLiteral("<t@x>"), 60, makeContact(QStringLiteral("t@x.test")));
    save();
    ASSERT_TRUE(show(thread));
    EXPECT_EQ(reader->draftBeingPreviewed(), nullptr);
}

// At quit the main window goes before the reader: its frame deletes the reader's view, with
// the attachment strip the reader made for itself, and the reader then ends on its own.
TEST_F(ReaderPagesTest, TheWindowsFrameMayGoBeforeTheReader)
{
    reader = readerWith(nullptr);
    auto frame = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(frame.get());
    layout->addWidget(reader->view());
    frame->show();
    ASSERT_TRUE(loadAndWait([&] { reader->loadBlankState(); }));
    // Deletes the reader's view as a child of the frame. The reader must notice this and report
    // null, since ending it afterwards would otherwise delete the view a second time.
    frame.reset();
    EXPECT_EQ(reader->view(), nullptr);
    reader.reset();
}

TEST_F(ReaderPagesTest, RawSourceWindowShowsEveryStoredSourceOldestFirstAndSavesIt)
{
    auto panel = std::make_shared<ScriptedSavePanel>();
    ThreadView::Options options;
    options.applicationFilesDirectory = files.path();
    options.defaults = &defaults;
    options.neighbours.savePanel = panel;
    reader = std::make_unique<ThreadView>(options);

    // With no thread shown there is no source, so no window may be made.
    reader->openOriginal();
    EXPECT_EQ(reader->originalTextWindowController(), nullptr);

    Thread *thread = makeThread(QStringLiteral("<r1@x>"));
    Contact *ann = makeContact(QStringLiteral("ann@x.test"));
    // The rows are deliberately not in order of age. The window must list them by age as 300, 200,
    // 100, and the message without a stored source leaves no gap.
    const struct {
        const char *id;
        qint64 age;
        const char *source;
    } messages[] = {
        {"<r2@x>", 200, "Subject: second\r\n\r\n<b>two</b> \u00e9t\u00e9\r\n"},
        {"<r1@x>", 300, "Subject: first\r\n\r\none\r\n"},
        {"<r4@x>", 50, nullptr},
        {"<r3@x>", 100, "Subject: third\r\n\r\n<script>three</script>\r\n"},
    };
    for (const auto &m : messages) {
        Message *message = receive(thread, QLatin1String(m.id), m.age, ann);
        if (m.source)
            giveBody(message, QStringLiteral("text"), QString())
                ->setOriginal(QString::fromUtf8(m.source));
    }
    save();
    reader->setThread(thread);
    reader->openOriginal();
    // A guarded pointer becomes null when the window is deleted, which lets the check further down
    // show that a second opening left the first window alive.
    QPointer<OriginalTextWindowController> first = reader->originalTextWindowController();
    ASSERT_TRUE(first);
    // Three line feeds follow each source, the last one included.
    const QString expected =
        QString::fromUtf8("Subject: first\r\n\r\none\r\n\n\n\n"
                          "Subject: second\r\n\r\n<b>two</b> \u00e9t\u00e9\r\n\n\n\n"
                          "Subject: third\r\n\r\n<script>three</script>\r\n\n\n\n");
    EXPECT_EQ(first->text(), expected);
    // Shown as text, never rendered.
    EXPECT_TRUE(first->textView()->toPlainText().contains(QLatin1String("<b>two</b>")));

    const struct {
        const char *name;
        QString path;
        bool saved;
    } saves[] = {
        {"new file", QDir(files.path()).filePath("out/original.txt"), true},
        {"replaced", QDir(files.path()).filePath("out/original.txt"), true},
        {"no such folder", QDir(files.path()).filePath("missing/original.txt"), false},
        {"cancelled", QString(), false},
    };
    QDir().mkpath(QDir(files.path()).filePath("out"));
    // The file already there is far longer than the text to be saved, so bytes left over from it
    // would show in the comparison.
    writeFile("out/original.txt", QByteArray(100000, 'z'));
    for (const auto &c : saves) {
        SCOPED_TRACE(c.name);
        panel->answer = c.path;
        panel->errors.clear();
        first->saveFile();
        EXPECT_EQ(panel->suggested.last(), "original.txt");
        if (c.saved) {
            QFile saved(c.path);
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), expected.toUtf8());
        }
        // An empty path means that the panel was cancelled, which is no error. A folder that does
        // not exist must be reported exactly once.
        EXPECT_EQ(panel->errors.size(), (c.saved || c.path.isEmpty()) ? 0 : 1);
    }

    // A second opening is a second window with its own snapshot.
    reader->openOriginal();
    QPointer<OriginalTextWindowController> second = reader->originalTextWindowController();
    ASSERT_TRUE(second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(first);
    EXPECT_EQ(second->text(), expected);
    first->close();
    second->close();
}

} // namespace
} // namespace tarnwick::test
