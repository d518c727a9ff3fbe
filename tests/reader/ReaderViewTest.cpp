/*
 * Drives the thread reader in a live web page and checks what the page displays, what it requests
 * and what it passes on to compose, the link opener and the action bar. Apart from the table test
 * of the request decision, every test stores messages in a thread, saves, shows the thread, then
 * reads the page by script or sends it clicks and keys. Page work finishes asynchronously, so
 * outcomes are polled with waitUntil or awaited through pageLoaded, whose spy must exist before
 * the step that triggers the load. Settings are likewise written before the step they should
 * affect. The recorders for requests, compose calls and key presses accumulate, so a test empties
 * them wherever an earlier phase would blur the next check.
 */
#include "tests/reader/ReaderViewFixture.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWebEngineUrlRequestInfo>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// One message is shown twice, first with remote images blocked and then with them allowed. The
// page checks are the same in both passes; only the set of permitted requests and the state of the
// image button differ.
TEST_F(ReaderViewTest, HostileMailRunsNothingAndLoadsOnlyWhatTheDecisionAllows)
{
    CountingServer server;
    // The picture is 3 pixels wide so that its naturalWidth can be told from the 0 of an image
    // that failed to load.
    QImage inline_(3, 3, QImage::Format_RGB32);
    inline_.fill(Qt::blue);
    // The picture lies under the files folder, which the interceptor accepts for images even while
    // remote content is blocked.
    const QString cidPath =
        QDir(files.path()).filePath(QStringLiteral("attachments/m1/inline.png"));
    // QImage::save does not create missing folders, so the parent path has to exist first.
    QDir().mkpath(QFileInfo(cidPath).absolutePath());
    ASSERT_TRUE(inline_.save(cidPath, "PNG"));
    const QString s = server.base();
    // Each remote reference has its own path on the counting server, so a recorded path names the
    // element that caused it. The two-argument arg() fills %1 and %2 in one pass, so a percent
    // sequence inside the first value is not taken for a placeholder.
    const QString hostile =
        QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0;url=%1/refresh\">"
                       "<link rel=\"stylesheet\" href=\"%1/style.css\"><link rel=\"prefetch\" "
                       "href=\"%1/prefetch\">"
                       "<style>@import url(%1/import.css); @font-face { font-family: F; src: "
                       "url(%1/font.woff); }"
                       " p { font-family: F; }</style>"
                       "<script>document.title='pwned'; parent.document.title='pwned';</script>"
                       "<script src=\"%1/script.js\"></script></head>"
                       "<body onload=\"parent.document.title='pwned'\"><p id=\"text\">Hello</p>"
                       "<img id=\"pixel\" src=\"%1/pixel.png\"><img id=\"cid\" src=\"%2\">"
                       "<video poster=\"%1/poster.png\"></video><iframe src=\"%1/frame\"></iframe>"
                       "<object data=\"%1/object\"></object>"
                       "<form action=\"%1/form\"><input name=\"a\"></form></body></html>")
            .arg(s, QUrl::fromLocalFile(cidPath).toString());
    // If the header inserted this as markup, it would become an img element, whose textContent is
    // empty. Getting the whole string back shows that it was inserted as text.
    const QString subject = QStringLiteral("<img src=x onerror=\"document.title='pwned'\">");
    Thread *thread = makeThread(QStringLiteral("<hostile@x>"));
    Contact *eve = makeContact(QStringLiteral("eve@x.test"), QStringLiteral("Eve \"the\" Hacker"));
    Message *message = receive(thread, QStringLiteral("<hostile@x>"), 60, eve);
    message->setSubject(subject);
    giveBody(message, QString(), hostile);
    save();
    // Double quotes in the sender's name would end a quoted attribute early, so the page is
    // expected to carry them as apostrophes: the "the" part of the name arrives as 'the'.
    const QString from = MessageHeader::replyTarget(*message).replace(u'"', u'\'');

    // The allowed list is an upper bound, not a list of requests that must happen. Font, script,
    // frame, object, prefetch, refresh and form paths are missing from both rows, so a request for
    // one of them fails in either pass.
    const struct {
        bool blockImages;
        QStringList allowed;
    } cases[] = {
        {true, {}},
        {false, {"/pixel.png", "/poster.png", "/style.css", "/import.css"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.blockImages ? "images blocked" : "images allowed");
        // Emptied before the page is built, so that the paths checked below belong to this pass.
        server.paths.clear();
        defaults.setValue(QStringLiteral("doNotShowImages"), c.blockImages ? "YES" : "NO");
        ASSERT_TRUE(show(thread));
        EXPECT_EQ(js("document.querySelector('#threadHeader .subject').textContent").toString(),
                  subject);
        EXPECT_EQ(js("document.querySelector('.messageItem').dataset.from").toString(), from);
        // The message's inline script and its onload handler both try to set the outer page's
        // title, so this title would reveal either of them having run.
        EXPECT_NE(js("document.title").toString(), QStringLiteral("pwned"));
        // Two walls: the frame may not run script, and the document's own policy forbids it.
        EXPECT_FALSE(
            js("document.querySelector('iframe').sandbox.contains('allow-scripts')").toBool());
        // The script also tries to rename the frame's own document. The message has no title
        // element, so an untouched title is the empty string.
        EXPECT_EQ(js("document.querySelector('iframe').contentDocument.title").toString(),
                  QString());
        // Proves that the body was really rendered. Without this, an empty frame would satisfy the
        // checks for missing scripts and requests just as well.
        EXPECT_EQ(js("document.querySelector('iframe').contentDocument.getElementById('text')"
                     ".textContent")
                      .toString(),
                  QStringLiteral("Hello"));
        EXPECT_EQ(js("document.querySelector('iframe').contentDocument.getElementById('cid')"
                     ".naturalWidth")
                      .toInt(),
                  3);
        // With images allowed, the test waits for one image and one stylesheet to show that remote
        // loading works at all. With images blocked there is no request to wait for, so the check
        // is skipped.
        if (!c.allowed.isEmpty())
            EXPECT_TRUE(waitUntil(
                [&] {
                    return server.paths.contains("/pixel.png") &&
                           server.paths.contains("/style.css");
                },
                std::chrono::seconds(20)));
        // With the empty list of the blocked pass, a single recorded path of whatever kind is a
        // failure.
        for (const QString &path : server.paths)
            EXPECT_TRUE(c.allowed.contains(path)) << path.toStdString();
        // The typeof test keeps the script from throwing when the page does not define the
        // variable; an undefined variable counts as no button needed.
        EXPECT_EQ(js("typeof showImageBtnNeeded !== 'undefined' && showImageBtnNeeded").toBool(),
                  c.blockImages);
    }
}

// Asks the interceptor directly, with no thread shown, so that each pair of address and request
// type is judged without depending on what a page happens to request.
TEST_F(ReaderViewTest, TheInterceptorDecidesEveryKindOfRequest)
{
    RemoteContentInterceptor &interceptor = reader->interceptor();
    const QUrl web(QStringLiteral("http://127.0.0.1:9/x"));
    // The file is never created here: the answer has to come from where the path lies, not from
    // whether something exists there.
    const QUrl inside = QUrl::fromLocalFile(QDir(files.path()).filePath(QStringLiteral("a/b.png")));
    const QUrl outside = QUrl::fromLocalFile(QStringLiteral("/etc/passwd"));
    // The text starts with the folder's own URL, so a plain prefix comparison would accept it. For
    // a folder such as /tmp/t the path resolves to /etc/passwd, outside the folder, and must be
    // refused.
    const QUrl climbing(QUrl::fromLocalFile(files.path()).toString() +
                        QStringLiteral("/../../etc/passwd"));
    using Info = QWebEngineUrlRequestInfo;
    // whenBlocked is the answer with remote content off, whenLoading the answer with it on. The
    // switch changes just two rows, web images and web stylesheets; the local picture and the data
    // URL pass either way, and the rest are refused either way.
    const struct {
        QUrl url;
        int type;
        bool whenBlocked;
        bool whenLoading;
    } cases[] = {
        {web, Info::ResourceTypeImage, false, true},
        {web, Info::ResourceTypeStylesheet, false, true},
        {web, Info::ResourceTypeScript, false, false},
        {web, Info::ResourceTypeSubFrame, false, false},
        {web, Info::ResourceTypeMainFrame, false, false},
        {web, Info::ResourceTypeObject, false, false},
        {web, Info::ResourceTypeFontResource, false, false},
        {web, Info::ResourceTypePrefetch, false, false},
        {web, Info::ResourceTypeXhr, false, false},
        {web, Info::ResourceTypePing, false, false},
        {web, Info::ResourceTypeMedia, false, false},
        {inside, Info::ResourceTypeImage, true, true},
        {outside, Info::ResourceTypeImage, false, false},
        {climbing, Info::ResourceTypeImage, false, false},
        {QUrl(QStringLiteral("ftp://x.test/a")), Info::ResourceTypeImage, false, false},
        {QUrl(QStringLiteral("data:image/png;base64,AA==")), Info::ResourceTypeImage, true, true},
    };
    for (const auto &c : cases) {
        // The interceptor keeps this switch between calls and the previous row left it on, so each
        // row has to set it back before asking.
        interceptor.setRemoteAllowed(false);
        EXPECT_EQ(interceptor.allows(c.url, c.type), c.whenBlocked)
            << c.url.toString().toStdString() << c.type;
        interceptor.setRemoteAllowed(true);
        EXPECT_EQ(interceptor.allows(c.url, c.type), c.whenLoading)
            << c.url.toString().toStdString() << c.type;
    }
}

// Consent given through the page's button covers the rebuild it causes and nothing after it:
// showing the same thread again must block its remote content again.
TEST_F(ReaderViewTest, LoadImagesAllowsOneBuildOfTheThread)
{
    CountingServer server;
    defaults.setValue(QStringLiteral("doNotShowImages"), "YES");
    Thread *thread = makeThread(QStringLiteral("<img@x>"));
    Message *message = receive(thread, QStringLiteral("<img@x>"), 60,
                               makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann")));
    giveBody(
        message, QString(),
        QStringLiteral("<link rel=\"stylesheet\" href=\"%1/style.css\"><img src=\"%1/pixel.png\">")
            .arg(server.base()));
    save();
    ASSERT_TRUE(show(thread));
    EXPECT_TRUE(server.paths.isEmpty());
    // The double negation turns the element, or null, into a boolean that toBool can read.
    EXPECT_TRUE(js("!!document.getElementById('loadImages')").toBool());

    // The spy is connected before the click because the click causes the rebuild, and a spy made
    // afterwards could miss the signal.
    QSignalSpy loaded(reader.get(), &ThreadView::pageLoaded);
    js("document.getElementById('loadImages').click()");
    ASSERT_TRUE(waitForPage(loaded));
    EXPECT_TRUE(waitUntil(
        [&] { return server.paths.contains("/pixel.png") && server.paths.contains("/style.css"); },
        std::chrono::seconds(20)));
    // The request to load images has been used up by the build that just finished, so the flag
    // reads false again.
    EXPECT_FALSE(reader->toggleImagesOnThreadId());

    // Dropping the paths of the permitted build means that whatever is recorded next was requested
    // by the fresh build alone.
    server.paths.clear();
    ASSERT_TRUE(show(thread));
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(' ').toStdString();
    EXPECT_TRUE(js("showImageBtnNeeded").toBool());
}

// Compares the page's own action calls with the same kinds of action attempted from inside a
// message. Compose must hear from the former only, and of the message's links only the web and
// mail ones may lead anywhere.
TEST_F(ReaderViewTest, ActionsComeOnlyFromOurPageAndLinksGoOutside)
{
    Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));
    Contact *bob = makeContact(QStringLiteral("bob@x.test"), QStringLiteral("Bob"));
    Thread *thread = makeThread(QStringLiteral("<act@x>"));
    // The id itself contains ":-iOS-", the sequence that stands between the values in the action
    // links below. There it has to appear encoded, as act%3A-iOS-1%40x, or the id would be cut at
    // its own colon.
    Message *message = receive(thread, QStringLiteral("<act:-iOS-1@x>"), 60, ann, {bob});
    message->setSubject(QStringLiteral("Report"));
    giveBody(
        message, QString(),
        QStringLiteral(
            "<a id=\"reply\" href=\"tw-app-reply::-iOS-%3Cact%3A-iOS-1%40x%3E:-iOS-a:-iOS-b\">r</a>"
            "<a id=\"file\" href=\"file:///etc/passwd\">f</a>"
            "<a id=\"js\" href=\"javascript:parent.location='tw-app-forward:'\">j</a>"
            "<a id=\"mail\" href=\"mailto:a@x.test?subject=Hi%20there&amp;body=a%26b\">m</a>"
            "<a id=\"web\" href=\"https://x.test/a?b=1&amp;c=%20d\">w</a>"));
    save();
    ASSERT_TRUE(show(thread));

    // The page's own reply reaches compose with the block's values.
    js("openLastReplyAll()");
    // The call travels from the page's script to the compose recorder asynchronously, so it is
    // awaited rather than checked at once.
    ASSERT_TRUE(waitUntil([&] { return !compose->calls.isEmpty(); }));
    EXPECT_EQ(compose->calls.first().subject, QStringLiteral("Re: Report"));
    EXPECT_EQ(compose->calls.first().to, QStringLiteral("Ann <ann@x.test>"));
    EXPECT_EQ(compose->calls.first().cc, QStringLiteral("Bob <bob@x.test>"));
    EXPECT_EQ(compose->calls.first().replyType, int(ComposeFactory::ReplyAll));
    // Finding the very same message object shows that its id, separator included, survived the
    // trip through the page.
    EXPECT_EQ(compose->calls.first().referenced, message);
    // Has to be empty before the next action, because the next wait ends as soon as the list holds
    // anything.
    compose->calls.clear();

    // A frame that is sent to an action URL is refused; the page's own reply after it is the
    // only call.
    js("document.querySelector('iframe').contentWindow.location.href = "
       "'tw-app-forward::-iOS-%3Cact%3A-iOS-1%40x%3E'");
    // A refused navigation gives no signal to wait for. This permitted reply is sent after it as a
    // marker: once it has arrived, a forward that had slipped through would show up as a second
    // call.
    js("openLastReply()");
    ASSERT_TRUE(waitUntil([&] { return !compose->calls.isEmpty(); }));
    ASSERT_EQ(compose->calls.size(), 1);
    EXPECT_EQ(compose->calls.first().replyType, int(ComposeFactory::Reply));
    // The other recipient, Bob, was copied in by reply-all above; a plain reply leaves him out.
    EXPECT_EQ(compose->calls.first().cc, QString());
    compose->calls.clear();

    // Links of the message, clicked in order; the web link last, so that once the opener has
    // it every click before it has been decided.
    for (const char *id : {"reply", "file", "js", "mail", "web"})
        clickInFrame(QLatin1String(id));
    ASSERT_TRUE(waitUntil([&] { return !opener->opened.isEmpty(); }));
    // The comparison covers the whole list, so the file and script links must have added nothing.
    // The &amp; of the markup has become a plain & and the %20 is still escaped.
    EXPECT_EQ(opener->opened, QList<QUrl>({QUrl(QStringLiteral("https://x.test/a?b=1&c=%20d"))}));
    // The mail link goes to the shell's opener as it stood, escapes and body included, and
    // opens no compose window of the reader's own.
    EXPECT_EQ(compose->mailtoLinks,
              QStringList({QStringLiteral("mailto:a@x.test?subject=Hi%20there&body=a%26b")}));
    // The first link clicked was a well-formed reply action for this very message; inside a
    // message body it must not reach compose.
    EXPECT_TRUE(compose->calls.isEmpty());
    EXPECT_TRUE(reader->page()->url().scheme() != QLatin1String("http"));
}

// The page's control opens the thread's stored sources, oldest first, each followed by
// three newlines; a message without a stored source adds nothing, and every click opens a
// window of its own.
TEST_F(ReaderViewTest, ShowOriginalOpensTheThreadsSourcesFromThePage)
{
    Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));
    Thread *thread = makeThread(QStringLiteral("<src@x>"));
    // The bold tag must come out literally in the window, which shows that sources are displayed
    // as plain text.
    const QString newest = QStringLiteral("From: ann@x.test\nSubject: c\n\n<b>third</b>\n");
    const QString oldest = QStringLiteral("From: ann@x.test\nSubject: a\n\nfirst\n");
    const QString middle = QStringLiteral("From: ann@x.test\nSubject: b\n\nsecond\n");
    // Stored out of date order; one message has no source stored.
    giveBody(receive(thread, QStringLiteral("<src3@x>"), 100, ann), newest, QString())
        ->setOriginal(newest);
    // The number passed to receive acts as an age: 400 is the oldest message here and 100 the
    // newest. The expected order is therefore src1, src2, src3, although src3 was stored first.
    giveBody(receive(thread, QStringLiteral("<src1@x>"), 400, ann), oldest, QString())
        ->setOriginal(oldest);
    // By age this one falls between the first and second sources, so a stray separator written for
    // it would show up in the middle of the text.
    receive(thread, QStringLiteral("<src0@x>"), 300, ann);
    giveBody(receive(thread, QStringLiteral("<src2@x>"), 200, ann), middle, QString())
        ->setOriginal(middle);
    save();
    ASSERT_TRUE(show(thread));

    const QString expected = oldest + "\n\n\n" + middle + "\n\n\n" + newest + "\n\n\n";
    // QPointer turns null when its window is destroyed, which lets the end of the test find out
    // whether the first window outlived the second click.
    QList<QPointer<OriginalTextWindowController>> windows;
    for (int click = 0; click < 2; ++click) {
        SCOPED_TRACE(click);
        js("document.getElementById('showOriginal').click()");
        // After the second click the controller of the first is still set, so waiting for a
        // non-null pointer would succeed too early. The wait also demands a window that has not
        // been seen yet.
        ASSERT_TRUE(waitUntil([&] {
            return reader->originalTextWindowController() &&
                   !windows.contains(reader->originalTextWindowController());
        }));
        OriginalTextWindowController *opened = reader->originalTextWindowController();
        windows.append(opened);
        EXPECT_TRUE(opened->isVisible());
        EXPECT_EQ(opened->text(), expected);
        EXPECT_EQ(opened->textView()->toPlainText(), expected);
    }
    // The second click must neither replace nor close the first window.
    ASSERT_TRUE(windows.first());
    EXPECT_TRUE(windows.first()->isVisible());
    // The test disposes of the windows it opened; deleting a null pointer does nothing, so one
    // that is already gone does no harm.
    for (const QPointer<OriginalTextWindowController> &opened : std::as_const(windows))
        delete opened.data();
}

// Starts replies from outside the page, through the reader's own method, and expects them to refer
// to the newest message of the shown thread.
TEST_F(ReaderViewTest, TheThreadListRepliesToTheLastMessageShown)
{
    Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));
    Contact *bob = makeContact(QStringLiteral("bob@x.test"), QStringLiteral("Bob"));
    Thread *thread = makeThread(QStringLiteral("<tl@x>"));
    // This older message comes from Bob, so a reply aimed at the wrong message would be addressed
    // to him instead of Ann.
    receive(thread, QStringLiteral("<tl@x>"), 600, bob);
    Message *last = receive(thread, QStringLiteral("<tl2@x>"), 60, ann, {bob});
    last->setSubject(QStringLiteral("Budget"));
    save();
    ASSERT_TRUE(show(thread));

    // A forward names no recipients, so both address fields are expected to be empty while the
    // subject takes the Fwd prefix.
    const struct {
        int replyType;
        const char *subject;
        const char *to;
        const char *cc;
    } cases[] = {
        {ComposeFactory::Reply, "Re: Budget", "Ann <ann@x.test>", ""},
        {ComposeFactory::ReplyAll, "Re: Budget", "Ann <ann@x.test>", "Bob <bob@x.test>"},
        {ComposeFactory::Forward, "Fwd: Budget", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.replyType);
        compose->calls.clear();
        // A kind that is no reply asks nothing of the page.
        reader->replyToShownThread(ComposeFactory::NewMessage);
        reader->replyToShownThread(c.replyType);
        ASSERT_TRUE(waitUntil([&] { return !compose->calls.isEmpty(); }));
        // Exactly one call also proves that the NewMessage request made just before produced none.
        ASSERT_EQ(compose->calls.size(), 1);
        EXPECT_EQ(compose->calls.first().replyType, c.replyType);
        EXPECT_EQ(compose->calls.first().referenced, last);
        EXPECT_EQ(compose->calls.first().subject, QLatin1String(c.subject));
        EXPECT_EQ(compose->calls.first().to, QLatin1String(c.to));
        EXPECT_EQ(compose->calls.first().cc, QLatin1String(c.cc));
    }
}

// Follows one open thread through three changes: a new message and a new body each rebuild the
// page, while a new preview alters the existing page in place.
TEST_F(ReaderViewTest, TheOpenThreadFollowsItsMessages)
{
    Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));
    Thread *thread = makeThread(QStringLiteral("<live@x>"));
    Message *first = receive(thread, QStringLiteral("<live@x>"), 600, ann);
    giveBody(first, QStringLiteral("first body"), QString());
    save();
    ASSERT_TRUE(show(thread));
    EXPECT_EQ(engine->seen.size(), 1);
    EXPECT_EQ(js("document.querySelectorAll('.messageItem').length").toInt(), 1);

    // A reply delivered to the open thread.
    QSignalSpy loaded(reader.get(), &ThreadView::pageLoaded);
    // show() is not called again after this; the reader has to notice the saved change and rebuild
    // by itself.
    Message *reply = receive(thread, QStringLiteral("<live2@x>"), 60, ann);
    saveChanges();
    ASSERT_TRUE(waitForPage(loaded));
    // Items run from oldest to newest, so the reply, aged 60 against 600, is at index 1 in the
    // checks that follow.
    EXPECT_EQ(js("document.querySelectorAll('.messageItem').length").toInt(), 2);
    // The reply has been stored without a body so far, so the page shows this placeholder in place
    // of a preview.
    EXPECT_EQ(
        js("document.querySelectorAll('.messageItem')[1].querySelector('.preview').textContent")
            .toString(),
        QStringLiteral("Downloading contents..."));

    // Its body arrives.
    loaded.clear();
    giveBody(reply, QString(), QStringLiteral("<p id=\"arrived\">the reply's body</p>"));
    saveChanges();
    ASSERT_TRUE(waitForPage(loaded));
    // The frame's document can arrive later than the page around it. The script returns an empty
    // string while a part is missing, which lets the poll go on instead of failing on a null.
    EXPECT_TRUE(waitUntil([&] {
        return js("(function(){var f=document.querySelectorAll('.messageItem')[1]"
                  ".querySelector('iframe'); var p=f&&f.contentDocument&&"
                  "f.contentDocument.getElementById('arrived'); return "
                  "p?p.textContent.trim():'';})()")
                   .toString() == QStringLiteral("the reply's body");
    }));

    // A new preview is patched in as data.
    const int builds = reader->pageBuilds();
    // The quotes, line break and backslash would damage a script string built by simple
    // concatenation, and the tags would alter the page if inserted as markup. Reading back the
    // identical text rules out both.
    const QString preview = QStringLiteral("it's \"so\"\nback\\slash </div><b>x</b>");
    reply->setPreview(preview);
    saveChanges();
    EXPECT_TRUE(waitUntil([&] {
        return js("document.querySelectorAll('.messageItem')[1].querySelector('.preview')."
                  "textContent")
                   .toString() == preview;
    }));
    // An unchanged count shows that the page was not rebuilt, as it was for the two earlier
    // changes.
    EXPECT_EQ(reader->pageBuilds(), builds);
    EXPECT_GE(engine->seen.size(), 3);
}

// Only the bodies the page shows load with it: a closed message's body loads when it is
// opened, a quoted part when it is shown, and a closed message is still found by its name.
TEST_F(ReaderViewTest, BodiesLoadWhenTheyAreFirstShown)
{
    Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));
    Thread *thread = makeThread(QStringLiteral("<lazy@x>"));
    // Ages 300, 200 and 100 place the three messages at items 0, 1 and 2. The last is open when
    // the page loads and the other two are closed.
    Message *first = receive(thread, QStringLiteral("<lazy1@x>"), 300, ann);
    // The 600 pixel block gives the frame a known minimum height to grow to once the message is
    // opened.
    giveBody(first, QString(),
             QStringLiteral("<p id=\"b\">first</p><div style=\"height:600px\"></div>"));
    Message *second = receive(thread, QStringLiteral("<lazy2@x>"), 200, ann);
    giveBody(second, QString(), QStringLiteral("<p id=\"b\">second</p>"));
    Message *last = receive(thread, QStringLiteral("<lazy3@x>"), 100, ann);
    // The quoted section is split off into a frame of its own, marked iframe-more, which stays
    // unloaded until it is asked for.
    giveBody(last, QString(),
             QStringLiteral("<p id=\"b\">third</p><div class=\"gmail_quote\">On Monday Ann "
                            "wrote:<br><blockquote id=\"q\">quoted</blockquote></div>"));
    save();
    QStringList frames;
    // Records just the sub-frame requests that were let through. The file name tells the two kinds
    // apart, since a quoted part has -more in it. Connected before the thread is shown so that the
    // first frame is counted.
    QObject::connect(&reader->interceptor(), &RemoteContentInterceptor::requestAllowed,
                     [&frames](const QUrl &url, int type) {
                         if (type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
                             frames.append(url.fileName());
                     });
    ASSERT_TRUE(show(thread));
    ASSERT_EQ(frames.size(), 1) << frames.join(' ').toStdString();
    EXPECT_FALSE(frames.first().contains(QLatin1String("-more")));

    // Reads the text of one element inside one frame of an item. A missing frame, document or
    // element yields an empty string, so an empty result means that this body is not loaded.
    const auto frameText = [this](int item, const char *frame, const char *id) {
        return js(QStringLiteral("(function(){var f=document.querySelectorAll('.messageItem')[%1]"
                                 ".querySelector('%2');var d=f&&f.contentDocument;var e=d&&"
                                 "d.getElementById('%3');return e?e.textContent.trim():'';})()")
                      .arg(item)
                      .arg(QLatin1String(frame), QLatin1String(id)))
            .toString();
    };
    EXPECT_EQ(frameText(2, "iframe:not(.iframe-more)", "b"), QStringLiteral("third"));
    EXPECT_EQ(frameText(0, "iframe", "b"), QString());

    // A closed message's preview is still patched in by its name.
    second->setPreview(QStringLiteral("a new preview"));
    saveChanges();
    EXPECT_TRUE(waitUntil([&] {
        return js("document.querySelectorAll('.messageItem')[1].querySelector('.preview')."
                  "textContent")
                   .toString() == QStringLiteral("a new preview");
    }));

    // Opened, its frame is made, loads, and grows to its document as the page's frames do.
    js("document.querySelectorAll('.messageItem')[0].querySelector('.messageInfoWrapper')"
       ".click()");
    EXPECT_TRUE(waitUntil([&] { return frameText(0, "iframe", "b") == u"first"; }));
    // The height is polled separately because the frame is resized to its content after the text
    // has become readable.
    EXPECT_TRUE(waitUntil([&] {
        return js("document.querySelectorAll('.messageItem')[0].querySelector('iframe')"
                  ".getBoundingClientRect().height")
                   .toDouble() >= 600;
    }));
    js("document.querySelectorAll('.messageItem')[2].querySelector('.showQuoted').click()");
    EXPECT_TRUE(waitUntil([&] { return frameText(2, "iframe.iframe-more", "q") == u"quoted"; }));
    // The second message was never opened.
    EXPECT_EQ(frameText(1, "iframe", "b"), QString());
    // The three are the last message's body, the first message's body and the last message's
    // quoted part. A fourth would mean that something had loaded without being shown.
    EXPECT_EQ(frames.size(), 3) << frames.join(' ').toStdString();
}

// The faces the bodies ask for are seldom installed here: what stands in for them is the
// generic sans-serif face, never the engine's default serif one.
TEST_F(ReaderViewTest, BodiesFallBackToASansSerifFace)
{
    Contact *ann = makeContact(QStringLiteral("ann@x.test"), QStringLiteral("Ann"));
    Thread *thread = makeThread(QStringLiteral("<face@x>"));
    Message *html = receive(thread, QStringLiteral("<face1@x>"), 200, ann, {}, true);
    giveBody(html, QString(),
             QStringLiteral("<p>mine</p><div class=\"gmail_quote\">On Monday Ann wrote:<br>"
                            "<blockquote>quoted</blockquote></div>"));
    Message *plain = receive(thread, QStringLiteral("<face2@x>"), 100, ann);
    giveBody(plain, QStringLiteral("plain words"), QString());
    save();
    ASSERT_TRUE(show(thread));
    js("document.querySelectorAll('.messageItem')[0].querySelector('.showQuoted').click()");

    // The width of one line in the frame's body face, in the generic sans-serif face and in
    // the generic serif face, each in the body's size.
    const auto widths = [this](int item, const char *frame) {
        // Measures rendered widths because the style alone would give the list of requested faces,
        // not the one in use. A frame that is not ready returns null, which becomes an empty list,
        // and the probe span is removed after each measurement.
        return js(QStringLiteral("(function(){var f=document.querySelectorAll('.messageItem')[%1]"
                                 ".querySelector('%2');var d=f&&f.contentDocument;"
                                 "if(!d||!d.body||!d.body.firstChild)return null;"
                                 "var w=function(face){var s=d.createElement('span');"
                                 "s.textContent='Hamburgefonstiv 0123456789';"
                                 "if(face)s.style.fontFamily=face;d.body.appendChild(s);"
                                 "var r=s.getBoundingClientRect().width;s.remove();return r;};"
                                 "return [w(''),w('sans-serif'),w('serif')];})()")
                      .arg(item)
                      .arg(QLatin1String(frame)))
            .toList();
    };
    const struct {
        const char *name;
        int item;
        const char *frame;
    } cases[] = {
        {"html", 0, "iframe:not(.iframe-more)"},
        {"quoted", 0, "iframe.iframe-more"},
        {"plain", 1, "iframe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantList measured;
        // The assignment inside the condition keeps the measurement that ended the wait; three
        // values mean that the frame was ready.
        ASSERT_TRUE(waitUntil([&] { return (measured = widths(c.item, c.frame)).size() == 3; }));
        // If both generic faces gave the same width, the next check could prove nothing, so the
        // case stops here.
        ASSERT_NE(measured.at(1).toDouble(), measured.at(2).toDouble())
            << "the two generic faces cannot be told apart here";
        // The body need not match the sans-serif width, because a face it asks for may be
        // installed. It is only required to differ from serif.
        EXPECT_NE(measured.at(0).toDouble(), measured.at(2).toDouble()) << "a serif face";
    }
}

// A zoom factor of 10 means 10 percent: the 1000 pixel block should measure 1100. If the zoom were
// applied again at each nested element, two levels would already give 1210, and the block sits
// inside four others.
TEST_F(ReaderViewTest, ZoomScalesTheBodyOnce)
{
    defaults.setValue(QStringLiteral("enableMinimumFontSize"), true);
    defaults.setValue(QStringLiteral("zoomFactor"), 10);
    Thread *thread = makeThread(QStringLiteral("<zoom@x>"));
    Message *message =
        receive(thread, QStringLiteral("<zoom@x>"), 60, makeContact(QStringLiteral("z@x.test")));
    giveBody(
        message, QString(),
        QStringLiteral("<div><div><div><div><div id=\"deep\" style=\"width:1000px;height:10px\">"
                       "</div></div></div></div></div>"));
    save();
    ASSERT_TRUE(show(thread));
    const int width = js("document.querySelector('iframe').contentDocument.getElementById('deep')"
                         ".getBoundingClientRect().width * 1.1")
                          .toInt();
    const int scroll =
        js("document.querySelector('iframe').contentDocument.documentElement.scrollWidth").toInt();
    // The lower bound shows that the zoom was applied; the space up to 1200 leaves room for page
    // margins but not for a second application.
    EXPECT_GE(scroll, 1100);
    EXPECT_LT(scroll, 1200) << "zoom compounds on nested elements";
    Q_UNUSED(width);
}

TEST_F(ReaderViewTest, Keys)
{
    Thread *thread = makeThread(QStringLiteral("<keys@x>"));
    receive(thread, QStringLiteral("<keys@x>"), 60, makeContact(QStringLiteral("k@x.test")));
    save();
    ASSERT_TRUE(show(thread));
    // Activating a window takes effect through events, so the test waits for it before sending
    // keys.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
    // Hands a made-up key event straight to the reader; the returned value tells whether the
    // reader used the key.
    const auto key = [&](QEvent::Type type, int code, Qt::KeyboardModifiers modifiers,
                         const QString &text) {
        QKeyEvent event(type, code, modifiers, text);
        return reader->capturesEvent(&event);
    };
    const int builds = reader->pageBuilds();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_Equal, Qt::ControlModifier, "="));
    // Each press adds one, so three presses from the unset value 0 give 3. Zooming in has also
    // switched on enableMinimumFontSize, and the page was not rebuilt for it.
    EXPECT_EQ(defaults.integerValue(QStringLiteral("zoomFactor")), 3);
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("enableMinimumFontSize")));
    EXPECT_EQ(reader->pageBuilds(), builds);
    EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_Minus, Qt::ControlModifier, "-"));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("zoomFactor")), 2);
    EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier, "0"));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("zoomFactor")), 0);
    // Sixty steps down from 0 would reach -60; the factor stops at its lower limit of -50.
    for (int i = 0; i < 60; ++i)
        key(QEvent::KeyPress, Qt::Key_Minus, Qt::ControlModifier, "-");
    EXPECT_EQ(defaults.integerValue(QStringLiteral("zoomFactor")), -50);

    // A plain r counts both when pressed and when released. Caps lock changes the text to R
    // without a Shift modifier and is still accepted, while real Shift or Alt makes it a different
    // key.
    const struct {
        const char *name;
        QEvent::Type type;
        int code;
        Qt::KeyboardModifiers modifiers;
        const char *text;
        bool used;
    } cases[] = {
        {"r down", QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "r", true},
        {"r up", QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier, "r", true},
        {"caps R", QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "R", true},
        {"shift R", QEvent::KeyPress, Qt::Key_R, Qt::ShiftModifier, "R", false},
        {"alt r", QEvent::KeyPress, Qt::Key_R, Qt::AltModifier, "r", false},
        {"unbound", QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q", false},
        {"arrow", QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, "", false},
        {"control h", QEvent::KeyPress, Qt::Key_H, Qt::ControlModifier, "h", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(key(c.type, c.code, c.modifiers, QLatin1String(c.text)), c.used) << c.name;
    // The list holds one entry for each of the three accepted rows, in table order, so the refused
    // rows did not reach the action bar.
    EXPECT_EQ(actionBar->presses, QStringList({"down", "up", "down"}));

    // While a draft is recorded, the reader takes no key.
    auto *draft = static_cast<Draft *>(context->insertObject(Draft::entityName()));
    save();
    reader->setDraft(draft);
    ASSERT_TRUE(reader->draftBeingPreviewed());
    // Control combinations and plain keys are both tried, since the draft has to hold back either
    // kind.
    EXPECT_FALSE(key(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier, "r"));
    EXPECT_FALSE(key(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "r"));
    // A thread change forgets it.
    ASSERT_TRUE(show(thread));
    EXPECT_FALSE(reader->draftBeingPreviewed());
    // The same key that was refused a moment ago works again once the draft is forgotten.
    EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "r"));
}

TEST_F(ReaderViewTest, WindowWidths)
{
    Thread *thread = makeThread(QStringLiteral("<w@x>"));
    receive(thread, QStringLiteral("<w@x>"), 60, makeContact(QStringLiteral("w@x.test")));
    save();
    // Showing a thread widens a window of 600 to 1300 and leaves one of 601 alone, so the two rows
    // sit on either side of the limit.
    const struct {
        int before;
        int after;
    } opens[] = {{600, 1300}, {601, 601}};
    for (const auto &c : opens) {
        window.resize(c.before, 700);
        // A resize may be applied late, and the thread must not be shown before the starting width
        // is in place.
        ASSERT_TRUE(waitUntil([&] { return window.width() == c.before; }));
        ASSERT_TRUE(show(thread));
        EXPECT_TRUE(waitUntil([&] { return window.width() == c.after; })) << window.width();
    }
    defaults.setValue(QStringLiteral("disableCollapsing"), true);
    window.resize(900, 700);
    // The result below depends on the view's width at the moment of the toggle, so the layout has
    // to settle first.
    ASSERT_TRUE(waitUntil([&] { return reader->view()->width() == 500; }));
    reader->toggleOpenClosed();
    // The window gives up the view's 500 pixels: 900 - 500 is 400, and one more pixel makes 401.
    EXPECT_TRUE(waitUntil([&] { return window.width() == 401; })) << window.width();
}

} // namespace
} // namespace tarnwick::test
