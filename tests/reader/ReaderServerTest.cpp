/*
 * Takes a mail from delivery on the test server to the page a reader shows, with the coordinator
 * doing the syncing between them. Both tests go the same way: start the coordinator with one
 * account, deliver raw bytes, sync, wait for the stored body, find its thread in the main context,
 * and give it to a ThreadView. The page is then questioned by script, since the results live in
 * the web engine. The steps can't be swapped, as the thread is looked for by its messages with
 * bodies, which exist only after the sync.
 */
#include "platform/objectstore/FetchRequest.h"
#include "reader/ReaderPage.h"
#include "reader/ThreadView.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/Thread.h"
#include "tests/reader/CountingServer.h"
#include "tests/reader/PageScript.h"
#include "tests/sync/CoordinatorTest.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// A message as a hostile sender writes it: markup in the subject, a quote in the name, and
// script, refresh, forms, remote styles, fonts and pictures in the body beside an inline
// picture of its own.
QByteArray hostileMessage(const QString &web)
{
    // The size is the proof used later: a naturalWidth of 3 in the page can only come from a
    // decoded picture, as an image that fails to load reports 0.
    QImage picture(3, 3, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // arg() replaces every %1 at once, so each remote address in the body leads to the counting
    // server and a fetch of any of them would show up there by its path.
    const QString html =
        QStringLiteral(
            "<html><head><meta http-equiv=\"refresh\" content=\"0;url=%1/refresh\">"
            "<link rel=\"stylesheet\" href=\"%1/style.css\"><link rel=\"prefetch\" "
            "href=\"%1/prefetch\">"
            "<style>@import url(%1/import.css); @font-face { font-family: F; src: "
            "url(%1/font.woff); }"
            " p { font-family: F; }</style><script>document.title='pwned';</script>"
            "<script src=\"%1/script.js\"></script></head><body>"
            "<p id=\"text\">Hello</p><img id=\"pixel\" src=\"%1/pixel.png\">"
            "<img id=\"cid\" src=\"cid:pic@example.test\"><video poster=\"%1/poster.png\"></video>"
            "<form action=\"%1/form\"><input name=\"a\"></form></body></html>")
            .arg(web);
    // The Content-ID of the second part, without its angle brackets, is what the body's cid:
    // address names. The two must stay equal or the inline picture has nothing to resolve to.
    return "From: \"Eve \\\"the\\\" Hacker\" <eve@example.test>\r\n"
           "To: someone@example.test\r\n"
           "Subject: <img src=x onerror=\"document.title='pwned'\">\r\n"
           "Message-ID: <hostile@example.test>\r\n"
           "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
           html.toUtf8() +
           "\r\n--b1\r\nContent-Type: image/png\r\nContent-ID: <pic@example.test>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           png.toBase64() + "\r\n--b1--\r\n";
}

class ReaderServerTest : public CoordinatorTest {};

TEST_P(ReaderServerTest, HostileMailFromTheServerShowsSafelyAndIsMarkedSeen)
{
    startCoordinator(1);
    // The pointer is checked because a fatal assertion inside a helper ends only the helper, not
    // the test that called it.
    if (!coordinator)
        return;
    CountingServer web;
    ASSERT_TRUE(servers->deliver(accounts[0].user, hostileMessage(web.base())));
    coordinator->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return storedBodies(0, QStringLiteral("INBOX")) == 1; },
                          std::chrono::seconds(60)));
    ASSERT_TRUE(waitForQuiet());

    Thread *thread = nullptr;
    // The fetch is repeated until a thread has a message with a body. Only one mail was delivered,
    // so it doesn't matter that the loop keeps the last match.
    ASSERT_TRUE(waitUntil([&] {
        auto threads = main->fetch(platform::FetchRequest(Thread::entityName()));
        for (platform::ManagedObject *record : threads.value()) {
            auto *candidate = dynamic_cast<Thread *>(record);
            if (candidate && !candidate->messagesWithBodies().isEmpty())
                thread = candidate;
        }
        return thread != nullptr;
    }));

    // Set before the reader gets its thread, so that the first page is already built with remote
    // images off.
    defaults.setValue(QStringLiteral("doNotShowImages"), "YES");
    ThreadView::Options options;
    options.defaults = &defaults;
    ThreadView reader(options);
    reader.setEmailService(*coordinator);
    reader.view()->resize(900, 700);
    // The spy has to exist before setThread, or a load reported early would be missed and the wait
    // would run out.
    QSignalSpy loaded(&reader, &ThreadView::pageLoaded);
    reader.setThread(thread);
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }, std::chrono::seconds(30)));

    const auto js = [&](const QString &script) { return pageValue(*reader.page(), script); };
    // textContent returns the subject's markup as characters. Had it been parsed into an img
    // element, the text would be empty.
    EXPECT_EQ(js("document.querySelector('#threadHeader .subject').textContent").toString(),
              QStringLiteral("<img src=x onerror=\"document.title='pwned'\">"));
    // The double quotes in the sender's name are expected as single quotes in the data attribute.
    EXPECT_EQ(js("document.querySelector('.messageItem').dataset.from").toString(),
              QStringLiteral("Eve 'the' Hacker <eve@example.test>"));
    // The body's script and the subject's onerror both set the title to the same word, so the
    // outer page and the frame are each checked for it.
    EXPECT_NE(js("document.title").toString(), QStringLiteral("pwned"));
    EXPECT_EQ(js("document.querySelector('iframe').contentDocument.title").toString(), QString());
    EXPECT_EQ(js("document.querySelector('iframe').contentDocument.getElementById('cid')"
                 ".naturalWidth")
                  .toInt(),
              3);
    // Checked only after the page has loaded and the inline picture has been measured, so the body
    // has been laid out by then. The paths are printed on failure to tell which element asked.
    EXPECT_TRUE(web.paths.isEmpty()) << web.paths.join(' ').toStdString();

    // Showing the thread marked it as read on the server.
    const quint32 uid = servers->uids(accounts[0].user, QStringLiteral("INBOX")).value(0);
    // The flag is read from the server itself, not from the local record, and is polled because it
    // arrives some time after the page is shown.
    EXPECT_TRUE(waitUntil(
        [&] {
            return servers->flags(accounts[0].user, QStringLiteral("INBOX"), uid)
                .contains(QStringLiteral("\\Seen"));
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitForQuiet());
}

// Downloading a shown thread again replaces a body gone wrong with the server's and the page
// follows: the reader's request goes through the real coordinator to the server.
TEST_P(ReaderServerTest, DownloadAgainReplacesTheShownBodiesWithTheServers)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    // The paragraph's id is what shownText looks up, and the same id is kept in the garbled body
    // below, so one lookup serves all three states.
    ASSERT_TRUE(servers->deliver(accounts[0].user,
                                 "From: ann@example.test\r\nTo: someone@example.test\r\n"
                                 "Subject: Again\r\nMessage-ID: <again@example.test>\r\n"
                                 "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: text/html; charset=utf-8\r\n\r\n"
                                 "<p id=\"text\">From the server</p>\r\n"));
    coordinator->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return storedBodies(0, QStringLiteral("INBOX")) == 1; },
                          std::chrono::seconds(60)));
    ASSERT_TRUE(waitForQuiet());

    Thread *thread = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auto threads = main->fetch(platform::FetchRequest(Thread::entityName()));
        for (platform::ManagedObject *record : threads.value()) {
            auto *candidate = dynamic_cast<Thread *>(record);
            if (candidate && !candidate->messagesWithBodies().isEmpty())
                thread = candidate;
        }
        return thread != nullptr;
    }));

    ThreadView::Options options;
    options.defaults = &defaults;
    ThreadView reader(options);
    reader.setEmailService(*coordinator);
    reader.view()->resize(900, 700);
    QSignalSpy loaded(&reader, &ThreadView::pageLoaded);
    reader.setThread(thread);
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }, std::chrono::seconds(30)));
    // Gives an empty string while the frame, its document or the paragraph is absent, so it can be
    // polled while one page replaces another.
    const auto shownText = [&] {
        return pageValue(*reader.page(),
                         "(function(){var f=document.querySelector('iframe');var d=f&&"
                         "f.contentDocument;var e=d&&d.getElementById('text');"
                         "return e?e.textContent:'';})()")
            .toString();
    };
    EXPECT_TRUE(waitUntil([&] { return shownText() == QStringLiteral("From the server"); }));

    MessageBody *body = thread->messages().first()->messageBody();
    ASSERT_TRUE(body);
    // Changes only the local copy. The page is expected to follow the save without another
    // setThread.
    body->setHtmlBody(QStringLiteral("<p id=\"text\">Garbled</p>"));
    ASSERT_EQ(main->save(), std::nullopt);
    // This wait is needed before the download: without it the old page, still showing the server's
    // text, could satisfy the check that follows.
    ASSERT_TRUE(waitUntil([&] { return shownText() == QStringLiteral("Garbled"); }));

    reader.redownloadContents();
    EXPECT_TRUE(waitUntil([&] { return shownText() == QStringLiteral("From the server"); },
                          std::chrono::seconds(60)));
    // Read through the record fetched before the download, so the store is checked as well as the
    // page. contains is used because the body has markup around the text.
    EXPECT_TRUE(body->htmlBody().contains(QStringLiteral("From the server")));
    ASSERT_TRUE(waitForQuiet());
}

// Runs each test above once for every layout that allLayouts() gives, with layoutName naming the
// runs.
INSTANTIATE_TEST_SUITE_P(Layouts, ReaderServerTest, allLayouts(), layoutName);

} // namespace
} // namespace tarnwick::test
