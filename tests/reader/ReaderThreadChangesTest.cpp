// The reader moving from thread to thread as a user does: quickly, slowly, between pages still
// loading, through mail that asks for media, frames, plug-ins, remote script and style, with the
// page's own controls used in between. A fault here takes the whole process down, so the test
// fails by ending; what it checks afterwards is that the page still answers and still acts.

#include "compose/ComposePageText.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeWebViewTW2.h"
#include "platform/Allocator.h"
#include "reader/ComposeFactory.h"
#include "reader/PageText.h"
#include "tests/reader/ReaderViewFixture.h"

#include <QRandomGenerator>
#include <QWebEngineUrlRequestInfo>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// The compose page's scheme, like the reader's, is taken only before the application exists.
const bool composeSchemeReady = [] {
    ComposeSchemes::registerSchemes();
    return true;
}();

class ReaderThreadChangesTest : public ReaderViewTest {
protected:
    void SetUp() override
    {
        platform::configureAllocator();
        ReaderViewTest::SetUp();
        QObject::connect(reader->page(), &QWebEnginePage::renderProcessTerminated,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                             terminations.append(
                                 QStringLiteral("%1/%2").arg(int(status)).arg(code));
                         });
        QObject::connect(reader->page(), &ReaderPage::navigationRefused,
                         [this](const QUrl &url, bool isMainFrame) {
                             if (isMainFrame)
                                 refusedMain.append(url.toString().left(60));
                         });
        const QString s = server.base();
        Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));
        Contact *bob = makeContact(QStringLiteral("bob@x.test"), QStringLiteral("Bob"));
        const QStringList bodies = {
            QStringLiteral("<p>Lunch on Friday?</p>"),
            QStringLiteral("<video src=\"%1/v.mp4\" autoplay controls poster=\"%1/poster.png\">"
                           "</video><audio autoplay src=\"%1/a.mp3\"></audio><video autoplay>"
                           "<source src=\"%1/s.webm\" type=\"video/webm\"></video>"
                           "<audio autoplay loop src=\"file:///dev/zero\"></audio><p>media</p>")
                .arg(s),
            QStringLiteral("<iframe src=\"%1/frame\"></iframe><iframe srcdoc=\"<b>in</b>\">"
                           "</iframe><object data=\"%1/o.swf\" type=\"application/"
                           "x-shockwave-flash\"></object><embed src=\"%1/e.pdf\" type=\""
                           "application/pdf\"><object data=\"%1/o.pdf\"></object><p>frames</p>")
                .arg(s),
            QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0;url=%1/r\">"
                           "<script src=\"%1/s.js\"></script><link rel=\"stylesheet\" "
                           "href=\"%1/s.css\"><style>@import url(%1/i.css); body{background:"
                           "url(%1/bg.png)}</style><script>while(true){}</script></head><body "
                           "onload=\"while(true){}\"><img src=\"%1/p.png\"><p>remote</p></body>"
                           "</html>")
                .arg(s),
            QStringLiteral("<p>quoted</p><div class=\"gmail_quote\">On Monday Ann wrote:"
                           "<blockquote><video autoplay src=\"%1/q.mp4\"></video>earlier"
                           "</blockquote></div>")
                .arg(s),
        };
        for (int i = 0; i < bodies.size(); ++i) {
            Thread *thread = makeThread(QStringLiteral("<t%1@x>").arg(i));
            // Several messages, the older ones closed and the newest open, all with the body.
            for (int m = 0; m < 1 + i % 3; ++m) {
                Message *message = receive(thread, QStringLiteral("<t%1m%2@x>").arg(i).arg(m),
                                           600 - m * 60, m % 2 ? bob : ann, {ann, bob});
                message->setSubject(QStringLiteral("Thread %1").arg(i));
                giveBody(message, QString(), bodies.at(i));
            }
            threads.append(thread);
        }
        save();
    }

    // The page answers a script with the subject of the thread it shows.
    QString shownSubject()
    {
        return js("(function(){var s=document.querySelector('#threadHeader .subject');"
                  "return s?s.textContent:'';})()")
            .toString();
    }

    CountingServer server;
    QList<Thread *> threads;
    QStringList terminations;
    QStringList refusedMain;
};

TEST_F(ReaderThreadChangesTest, ManyThreadChangesAtEveryPace)
{
    // Seeded, so that a failing order can be run again; the seed is printed with any failure.
    const quint32 seed = 48;
    SCOPED_TRACE(seed);
    QRandomGenerator random(seed);
    for (const bool blockImages : {true, false}) {
        defaults.setValue(QStringLiteral("doNotShowImages"), blockImages ? "YES" : "NO");
        for (int change = 0; change < 60; ++change) {
            SCOPED_TRACE(change);
            const int pick = int(random.bounded(threads.size() + 2));
            if (pick < threads.size())
                reader->setThread(threads.at(pick));
            else if (pick == threads.size())
                reader->setThread(nullptr);
            else
                reader->setBatchSelect(2, false);
            // The next change comes at once, after a few milliseconds, or once the page is up.
            switch (random.bounded(3)) {
            case 0:
                break;
            case 1: {
                const int ms = int(random.bounded(1, 120));
                QTest::qWait(ms);
                break;
            }
            default:
                ASSERT_FALSE(shownSubject().isNull());
                break;
            }
        }
    }
    // Still answering, and showing the last thread asked for.
    ASSERT_TRUE(show(threads.at(2)));
    EXPECT_TRUE(waitUntil([&] { return shownSubject() == QStringLiteral("Thread 2"); }))
        << shownSubject().toStdString();
    EXPECT_TRUE(terminations.isEmpty()) << terminations.join(' ').toStdString();
    EXPECT_TRUE(refusedMain.isEmpty()) << refusedMain.join(' ').toStdString();
}

// The page's own controls, clicked in the page as a user clicks them, act in every page the
// reader shows, however the reader got there; images allowed for one thread load in it.
TEST_F(ReaderThreadChangesTest, PageControlsActInEveryThreadShown)
{
    defaults.setValue(QStringLiteral("doNotShowImages"), "YES");
    const auto clickControl = [this](const QString &label) {
        return js(QStringLiteral("(function(){var all=document.querySelectorAll("
                                 "'.messageActions span, #loadImages');for(var i=all.length-1;"
                                 "i>=0;--i){if(all[i].textContent===%1){all[i].click();"
                                 "return true;}}return false;})()")
                      .arg(PageText::jsonLiteral(label)))
            .toBool();
    };
    const struct {
        const char *label;
        int replyType;
    } controls[] = {
        {"Reply", ComposeFactory::Reply},
        {"Reply All", ComposeFactory::ReplyAll},
        {"Forward", ComposeFactory::Forward},
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Thread *thread = threads.at(round % threads.size());
        // Between the pages: another thread, no thread, the multi-selection page, in turn.
        if (round % 3 == 1)
            reader->setThread(nullptr);
        else if (round % 3 == 2)
            reader->setBatchSelect(3, false);
        else
            reader->setThread(threads.at((round + 1) % threads.size()));
        ASSERT_TRUE(show(thread));
        // A user clicks what the page shows: the thread's own page.
        const QString subject = QStringLiteral("Thread %1").arg(round % threads.size());
        ASSERT_TRUE(waitUntil([&] { return shownSubject() == subject; }))
            << shownSubject().toStdString();
        for (const auto &control : controls) {
            SCOPED_TRACE(control.label);
            compose->calls.clear();
            ASSERT_TRUE(clickControl(QLatin1String(control.label)));
            ASSERT_TRUE(waitUntil([&] { return !compose->calls.isEmpty(); }));
            EXPECT_EQ(compose->calls.size(), 1);
            EXPECT_EQ(compose->calls.first().replyType, control.replyType);
            EXPECT_EQ(compose->calls.first().referenced, reader->threadMessages().last());
        }
        server.paths.clear();
        QSignalSpy loaded(reader.get(), &ThreadView::pageLoaded);
        const int builds = reader->pageBuilds();
        ASSERT_TRUE(clickControl(QStringLiteral("Load images")));
        ASSERT_TRUE(waitUntil([&] { return reader->pageBuilds() > builds; }));
        ASSERT_TRUE(waitForPage(loaded));
        EXPECT_FALSE(js("showImageBtnNeeded").toBool());
        EXPECT_TRUE(terminations.isEmpty()) << terminations.join(' ').toStdString();
    }
}

// Reply, Reply All and Forward asked for by key the moment a thread is chosen, while its page
// is still coming up: each opens once, for the thread chosen, not lost in the page going away.
TEST_F(ReaderThreadChangesTest, KeyedRepliesWaitForTheChosenThreadsPage)
{
    const struct {
        int key;
        int replyType;
    } keys[] = {
        {Qt::Key_R, ComposeFactory::Reply},
        {Qt::Key_E, ComposeFactory::ReplyAll},
        {Qt::Key_F, ComposeFactory::Forward},
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const auto &keyed = keys[round % 3];
        ASSERT_TRUE(show(threads.at((round + 1) % threads.size())));
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
        compose->calls.clear();
        Thread *chosen = threads.at(round % threads.size());
        reader->setThread(chosen);
        QKeyEvent press(QEvent::KeyPress, keyed.key, Qt::ControlModifier);
        ASSERT_TRUE(reader->capturesEvent(&press));
        ASSERT_TRUE(waitUntil([&] { return !compose->calls.isEmpty(); }));
        QTest::qWait(200);
        ASSERT_EQ(compose->calls.size(), 1);
        EXPECT_EQ(compose->calls.first().replyType, keyed.replyType);
        EXPECT_EQ(compose->calls.first().referenced, reader->threadMessages().last());
        EXPECT_EQ(reader->thread(), chosen);
    }
}

// Compose editors come and go on their own profile while the reader moves on, as replies are
// written, sent and their windows closed: each new editor's page comes up, none stays blank.
TEST_F(ReaderThreadChangesTest, ComposeEditorsComeUpBetweenThreadChanges)
{
    ComposePageText::Fonts fonts;
    fonts.families = {QStringLiteral("DejaVu Sans")};
    fonts.face = QStringLiteral("DejaVu Sans");
    fonts.generalFamily = QStringLiteral("DejaVu Sans");
    const QString pageText = ComposePageText::fill(ComposePageText::resource(), fonts);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        for (int change = 0; change < 4; ++change) {
            reader->setThread(threads.at((round + change) % threads.size()));
            QTest::qWait(30 + 20 * change);
        }
        auto editor = std::make_unique<ComposeWebViewTW2>();
        editor->resize(600, 400);
        editor->show();
        editor->loadPage(pageText);
        ASSERT_TRUE(waitUntil([&] { return editor->isPageReady(); }, std::chrono::seconds(30)));
        reader->setThread(threads.at(round % threads.size()));
        // The window of a sent reply goes while the reader's next page loads.
        editor.reset();
    }
    ASSERT_TRUE(show(threads.at(0)));
    EXPECT_TRUE(waitUntil([&] { return shownSubject() == QStringLiteral("Thread 0"); }));
}

} // namespace
} // namespace tarnwick::test
