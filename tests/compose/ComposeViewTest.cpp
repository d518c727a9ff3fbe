// The editor view on our compose page in the real web engine, with a small recording stand-in
// for the compose window.

#include "compose/ComposeEditorHost.h"
#include "compose/ComposePageText.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeWebViewTW2.h"
#include "compose/HtmlSanitizer.h"
#include "compose/InlineImages.h"
#include "tests/reader/CountingServer.h"
#include "tests/support/Wait.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace tarnwick {
namespace {

using test::waitUntil;

// The web engine takes schemes only before the application object exists.
const bool composeSchemesReady = [] {
    // This runs while the program's globals are set up, before main can create the application. Qt
    // also wants the shared OpenGL contexts attribute set by then.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ComposeSchemes::registerSchemes();
    // The value merely gives the constant something to hold; the work lies in the two calls above.
    return true;
}();

// Counts the notices from the view and keeps the links in the order they came. Tests compare exact
// counts, so a notice sent twice fails as surely as one not sent.
class RecordingWindow final : public ComposeEditorHost {
public:
    void editorPageReady() override { ++ready; }
    void draggingEntered() override { ++entered; }
    void didDragInlineImage() override { ++droppedInside; }
    void openLink(const QUrl &url) override { links.append(url); }

    int ready = 0;
    int entered = 0;
    int droppedInside = 0;
    QList<QUrl> links;
};

class ComposeView : public testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<ComposeWebViewTW2>();
        // Set before the page is loaded, or the notice that the page is ready would have no one to
        // go to and its count would stay 0.
        view->setCwc(&window);
        view->resize(700, 500);
        view->show();
        ComposePageText::Fonts fonts;
        // The second family has an apostrophe, so the page text must quote font names correctly to
        // load at all with this list and keep the name whole.
        fonts.families = {QStringLiteral("DejaVu Sans"), QStringLiteral("O'Neil Sans")};
        fonts.face = QStringLiteral("O'Neil Sans");
        fonts.sizeText = QStringLiteral("15");
        fonts.generalFamily = QStringLiteral("DejaVu Sans");
        view->loadPage(ComposePageText::fill(ComposePageText::resource(), fonts));
        // Loading is asynchronous. If the page is not ready in time, the fatal failure here keeps
        // the test body from running against a half-loaded page.
        ASSERT_TRUE(waitUntil([&] { return view->isPageReady(); }, std::chrono::seconds(30)));
    }

    // Runs a script in the page and waits for its result, so tests can use it like a plain call.
    // The engine answers through a callback, which arrives while waitUntil lets events run. A
    // script that throws gives an invalid value, which reads as an empty string, 0 or false.
    QVariant value(const QString &script)
    {
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)))
            << script.toStdString();
        return result;
    }

    // Asks the view for the editor's content and waits for the answer. Each call is a new request,
    // so tests can repeat it inside waitUntil until a change shows up.
    EditorContent read()
    {
        EditorContent content;
        bool done = false;
        view->read(view.get(), [&](const EditorContent &c) {
            content = c;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
        return content;
    }

    RecordingWindow window;
    // Declared after the window and so destroyed first; the view holds the window's address until
    // then.
    std::unique_ptr<ComposeWebViewTW2> view;
};

TEST(ComposeEscaping, ApostrophesAndLineBreaks)
{
    // Every line break or tab character turns into one space of its own: "\r\n" gives two spaces,
    // not one. The apostrophe becomes an entity, while tags and existing entities pass through
    // untouched, because the argument is HTML and not plain text.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"Bob's", "Bob&#39;s"},           {"two\nlines", "two lines"},
        {"two\n\nbreaks", "two  breaks"}, {"tab\tand\r\ncrlf", "tab and  crlf"},
        {"<b>&amp;</b>", "<b>&amp;</b>"}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ComposeWebViewTW2::escapeArgument(QString::fromUtf8(c.in)).toStdString(), c.out)
            << c.in;
    // The Unicode line separator and the no-break space are each replaced by an ordinary space
    // too.
    EXPECT_EQ(ComposeWebViewTW2::escapeArgument(QStringLiteral("a\u2028b\u00a0c")),
              QStringLiteral("a b c"));
}

TEST_F(ComposeView, PageStartsWithItsFontsAndTellsTheWindowOnce)
{
    EXPECT_EQ(window.ready, 1);
    EXPECT_EQ(value(QStringLiteral("document.getElementById('tw-font').value")).toString(),
              QStringLiteral("O'Neil Sans"));
    EXPECT_EQ(value(QStringLiteral("document.getElementById('tw-size').value")).toString(),
              QStringLiteral("15"));
    // The menu holds the bare number "15", while the style needs a unit, so the same setting is
    // expected here as "15px".
    EXPECT_EQ(
        value(QStringLiteral("document.getElementById('tw-editor').style.fontSize")).toString(),
        QStringLiteral("15px"));
    // The options are joined into one string, which checks their number, their order and the whole
    // name with its apostrophe at once.
    EXPECT_EQ(value(QStringLiteral("Array.from(document.getElementById('tw-font').options)"
                                   ".map(o => o.value).join('|')"))
                  .toString(),
              QStringLiteral("DejaVu Sans|O'Neil Sans"));
}

// The user's face may be listed but not usable by the page (here: not installed at all):
// the editor's text then stands in the generic sans-serif face, not the engine's serif one.
TEST_F(ComposeView, AFaceThePageCannotUseFallsBackToSansSerif)
{
    // A page cannot be asked which font it really draws with, so the same text is measured in
    // three faces and the widths are compared. An empty face sets no style, and that span takes
    // the editor's own font. Each span is removed after measuring and leaves the content as it
    // was.
    const QVariantList widths =
        value(QStringLiteral("(function(){var area=document.getElementById('tw-editor');"
                             "var w=function(face){var s=document.createElement('span');"
                             "s.textContent='Hamburgefonstiv 0123456789';"
                             "if(face)s.style.fontFamily=face;area.appendChild(s);"
                             "var r=s.getBoundingClientRect().width;s.remove();return r;};"
                             "return [w(''),w('sans-serif'),w('serif')];})()"))
            .toList();
    ASSERT_EQ(widths.size(), 3);
    // If both generic faces had the same width, the comparison below would hold for either one and
    // prove nothing.
    ASSERT_NE(widths.at(1).toDouble(), widths.at(2).toDouble())
        << "the two generic faces cannot be told apart here";
    EXPECT_EQ(widths.at(0).toDouble(), widths.at(1).toDouble());
}

TEST_F(ComposeView, SignatureArrivesEscapedAndRunsNothing)
{
    // The entity made from the apostrophe is read back as an apostrophe and the line break as a
    // space, so "Bob's\nsign" is expected as "Bob's sign".
    view->addSignature(ComposeWebViewTW2::escapeArgument(QStringLiteral("Bob's\nsign")));
    const EditorContent first = read();
    EXPECT_TRUE(first.html.contains(QStringLiteral("Bob's sign"))) << first.html.toStdString();

    // A broken picture would run its handler if it reached the page as written.
    view->replaceSignature(QStringLiteral("<img src=x onerror=\"window.signatureRan=1\">"
                                          "<script>window.signatureRan=2</script>Ann"));
    const EditorContent second = read();
    EXPECT_FALSE(second.html.contains(QStringLiteral("Bob")));
    EXPECT_TRUE(second.html.contains(QStringLiteral("Ann")));
    EXPECT_FALSE(second.html.contains(QStringLiteral("onerror")));
    // A picture counts as complete once its loading has failed as well. Waiting for that gives an
    // error handler its chance to run before the next check looks for its mark.
    ASSERT_TRUE(waitUntil(
        [&] {
            return value(QStringLiteral("document.querySelector('#tw-signature img').complete"))
                .toBool();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(value(QStringLiteral("typeof window.signatureRan")).toString(),
              QStringLiteral("undefined"));
    // Replacing the signature counts as an edit, so the number must rise between the two reads.
    EXPECT_GT(second.editCount, first.editCount);

    // An empty signature empties the block and keeps it for the next one.
    view->replaceSignature(QString());
    EXPECT_EQ(value(QStringLiteral("document.getElementById('tw-signature').innerHTML")).toString(),
              QString());
}

TEST_F(ComposeView, QuoteComesAndGoesAfterTheSignature)
{
    view->addSignature(QStringLiteral("Sig"));
    view->addQuotedOriginal(
        QStringLiteral("<div>On Monday, Ann wrote:</div><blockquote>hi</blockquote>"));
    bool quoted = false;
    // Kept apart from the answer itself: with the one flag alone, "no quote" would look the same
    // as "no answer yet".
    bool answered = false;
    view->hasQuotedOriginal(view.get(), [&](bool has) {
        quoted = has;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_TRUE(quoted);
    const EditorContent content = read();
    // The signature must stand before the quote. Were the quote not there, its index would be -1
    // and the comparison would fail.
    EXPECT_LT(content.html.indexOf(QStringLiteral("Sig")),
              content.html.indexOf(QStringLiteral("wrote:")));
    EXPECT_TRUE(content.text.contains(QStringLiteral("wrote:")));

    view->removeQuotedOriginal();
    const EditorContent after = read();
    EXPECT_FALSE(after.html.contains(QStringLiteral("wrote:")));
    EXPECT_TRUE(after.html.contains(QStringLiteral("Sig")));
}

TEST_F(ComposeView, BodiesAsHtmlAndAsText)
{
    view->setBodyHtml(
        QStringLiteral("<p>Dear <b>Ann</b></p><iframe src=\"https://e.test\"></iframe>"));
    EditorContent content = read();
    // The whole string is compared: the frame is gone, the paragraph and its bold word are
    // unchanged, and no extra element is wrapped around them.
    EXPECT_EQ(content.html, QStringLiteral("<p>Dear <b>Ann</b></p>"));
    EXPECT_EQ(content.text.trimmed(), QStringLiteral("Dear Ann"));

    // A "mailto" body is text, whatever it looks like.
    view->setBodyText(QStringLiteral("<b>not bold</b>\nsecond line"));
    content = read();
    EXPECT_FALSE(content.html.contains(QStringLiteral("<b>")));
    // The tags come back as visible characters and the line break survives, so text set this way
    // reads back as it was given.
    EXPECT_TRUE(content.text.contains(QStringLiteral("<b>not bold</b>\nsecond line")))
        << content.text.toStdString();
}

TEST_F(ComposeView, PastedHtmlIsMadeSafeBeforeItEntersTheEditor)
{
    // The paste is a made-up event with its own data, so the test neither needs nor changes the
    // system clipboard. The event has to be cancelable, or a handler could not keep the engine
    // from doing its own paste.
    value(QStringLiteral(
        "(function () {"
        "  document.getElementById('tw-editor').focus();"
        "  var data = new DataTransfer();"
        "  data.setData('text/html', '<b>pasted</b><img src=x onerror=\"window.pasteRan=1\">"
        "<a href=\"javascript:window.pasteRan=2\">l</a>');"
        "  document.getElementById('tw-body').dispatchEvent(new ClipboardEvent('paste',"
        "      {clipboardData: data, bubbles: true, cancelable: true}));"
        "  return true;"
        "})()"));
    // The pasted content need not be there when the script returns, so the editor is read again
    // until it shows up.
    ASSERT_TRUE(waitUntil([&] { return read().html.contains(QStringLiteral("pasted")); }));
    const QString html = read().html;
    EXPECT_TRUE(html.contains(QStringLiteral("<b>pasted</b>"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("onerror")));
    EXPECT_FALSE(html.contains(QStringLiteral("javascript")));
    EXPECT_EQ(value(QStringLiteral("typeof window.pasteRan")).toString(),
              QStringLiteral("undefined"));
}

TEST_F(ComposeView, TypingAndTheToolbarCountAsEdits)
{
    view->setFocusInPage();
    const qint64 before = read().editCount;
    // Qt's web view hands keyboard input to an inner widget, its focus proxy. Keys sent to the
    // view itself might not reach the page, so the view is just the fallback.
    QWidget *input = view->focusProxy() ? view->focusProxy() : view.get();
    QTest::keyClicks(input, QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil([&] { return read().text.contains(QStringLiteral("hello")); }));
    EXPECT_GT(read().editCount, before);

    // The text is selected first because bold and font apply to the selection. Setting a list's
    // value from a script fires no event, so the change event is sent by hand, as the browser
    // would after a user's choice.
    value(QStringLiteral("(function () {"
                         "  var range = document.createRange();"
                         "  range.selectNodeContents(document.getElementById('tw-body'));"
                         "  var selection = window.getSelection();"
                         "  selection.removeAllRanges();"
                         "  selection.addRange(range);"
                         "  document.getElementById('tw-bold').click();"
                         "  var font = document.getElementById('tw-font');"
                         "  font.value = 'DejaVu Sans';"
                         "  font.dispatchEvent(new Event('change'));"
                         "  return true;"
                         "})()"));
    const QString html = read().html;
    // The exact markup shows that both commands hit the same text: bold was applied first and the
    // font element then went inside it.
    EXPECT_EQ(html, QStringLiteral("<div id=\"tw-body\"><b><font face=\"DejaVu Sans\">hello</font>"
                                   "</b></div>"));
}

TEST_F(ComposeView, AnUnchangedPageIsNotReadAgainAndEveryChangeIsSeen)
{
    view->setBodyHtml(QStringLiteral("<div id=\"tw-body\">first</div>"));
    const EditorContent first = read();
    ASSERT_TRUE(first.text.contains(QStringLiteral("first")));
    EXPECT_TRUE(first.answered);
    // This counter grows with what is fetched from the page. It is noted after the first read, so
    // any later growth is due to the reads that follow.
    const qint64 units = view->unitsRead();
    EXPECT_GT(units, 0);

    // Nothing changed: the same content and count, and nothing crosses over again.
    for (int i = 0; i < 3; ++i) {
        const EditorContent again = read();
        EXPECT_EQ(again.html, first.html);
        EXPECT_EQ(again.text, first.text);
        EXPECT_EQ(again.editCount, first.editCount);
    }
    // Three more reads have left the counter where it was, so the content was not fetched again;
    // the equal results above alone would not show that.
    EXPECT_EQ(view->unitsRead(), units);

    // Changes the page makes without an input event or a call still count: a script,
    // an attribute, text edited in place.
    const struct {
        const char *name;
        const char *script;
        const char *seen;
    } changes[] = {
        {"appended text",
         "document.getElementById('tw-body').insertAdjacentText('beforeend', ' second'); 1",
         "first second"},
        {"an attribute", "document.getElementById('tw-body').setAttribute('dir', 'rtl'); 1",
         "dir=\"rtl\""},
        {"text edited in place",
         "document.getElementById('tw-body').firstChild.data = 'replaced'; 1", "replaced"},
    };
    qint64 count = first.editCount;
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        value(QString::fromUtf8(change.script));
        const EditorContent changed = read();
        EXPECT_TRUE(changed.html.contains(QString::fromUtf8(change.seen)))
            << changed.html.toStdString();
        EXPECT_GT(changed.editCount, count);
        // The next change is measured against this count and not against the first, so each of the
        // three must raise it by itself.
        count = changed.editCount;
    }

    // Reads asked for together each get the content of their own moment.
    view->setBodyText(QStringLiteral("one"));
    // Empty until the callback runs, which tells a read not yet answered from one answered with
    // empty content.
    std::optional<EditorContent> early;
    view->read(view.get(), [&](const EditorContent &c) { early = c; });
    // The body changes before events are processed again, so the first read is still open. It must
    // nevertheless answer "one", the content at the time it was asked for.
    view->setBodyText(QStringLiteral("two"));
    std::optional<EditorContent> late;
    view->read(view.get(), [&](const EditorContent &c) { late = c; });
    ASSERT_TRUE(waitUntil([&] { return early && late; }));
    EXPECT_EQ(early->text.trimmed(), QStringLiteral("one"));
    EXPECT_EQ(late->text.trimmed(), QStringLiteral("two"));
    EXPECT_GT(late->editCount, early->editCount);
}

TEST_F(ComposeView, PastedPictureTravelsAsACidPart)
{
    // Width and height differ, so the size check on the written file would also notice them being
    // swapped.
    QImage blue(5, 4, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    blue.save(&buffer, "PNG");
    // The picture travels into the script as base64 and is turned back into bytes there. It is
    // then offered as a file and not as HTML, the form in which a copied image reaches a page.
    value(QStringLiteral(
              "(function () {"
              "  document.getElementById('tw-editor').focus();"
              "  var bytes = Uint8Array.from(atob('%1'), c => c.charCodeAt(0));"
              "  var data = new DataTransfer();"
              "  data.items.add(new File([bytes], 'p.png', {type: 'image/png'}));"
              "  document.getElementById('tw-body').dispatchEvent(new ClipboardEvent('paste',"
              "      {clipboardData: data, bubbles: true, cancelable: true}));"
              "  return true;"
              "})()")
              .arg(QString::fromLatin1(png.toBase64())));
    ASSERT_TRUE(waitUntil([&] { return read().html.contains(QStringLiteral("data:image/png")); }));

    QTemporaryDir files;
    // The converter is given this directory for the pictures, so the directory has to outlive the
    // check that loads the image from its file path.
    InlineImages images(files.path());
    const ConvertedBody sent = images.convertInlineAttachments(read().html);
    ASSERT_EQ(sent.inlineAttachments.size(), 1);
    EXPECT_EQ(QImage(sent.inlineAttachments.first().filePath).size(), QSize(5, 4));
    // In the outgoing HTML the picture's data is gone; the bytes are in the attachment's file
    // instead.
    EXPECT_FALSE(sent.html.contains(QStringLiteral("data:")));
    // The editor keeps its picture as data.
    EXPECT_TRUE(read().html.contains(QStringLiteral("data:image/png")));
}

TEST_F(ComposeView, LinksOpenOutsideAndTheEditorKeepsItsPage)
{
    view->setBodyHtml(QStringLiteral("<a id=\"web\" href=\"https://example.test/x\">w</a>"
                                     "<a id=\"mail\" href=\"mailto:bob@example.test\">m</a>"
                                     "<a id=\"file\" href=\"file:///etc/passwd\">f</a>"
                                     "<a id=\"anchor\" href=\"#tw-body\">a</a>"));
    // Noted before any link is clicked, to be compared with the page's address at the end.
    const QUrl page = view->page()->url();
    ASSERT_TRUE(read().html.contains(QStringLiteral("anchor")));
    // The sanitiser took the file link's target; put one back as if the page held it.
    value(QStringLiteral(
        "document.getElementById('file').setAttribute('href', 'file:///etc/passwd')"));
    // With Ctrl held a click follows the link.
    for (const char *id : {"web", "mail", "file", "anchor"})
        value(QStringLiteral("document.getElementById('%1').dispatchEvent(new MouseEvent('click', "
                             "{bubbles: true, cancelable: true, ctrlKey: true}))")
                  .arg(QLatin1String(id)));
    // New windows are links too, and a script may not make them.
    value(QStringLiteral("window.open('https://example.test/popup')"));
    value(QStringLiteral("location.href = 'javascript:window.navRan=1'"));
    // The links arrive asynchronously. Waiting for at least two lets the checks below find both,
    // and the exact count is left to the end of the test.
    ASSERT_TRUE(waitUntil([&] { return window.links.size() >= 2; }));
    EXPECT_EQ(window.links.value(0), QUrl(QStringLiteral("https://example.test/x")));
    EXPECT_EQ(window.links.value(1), QUrl(QStringLiteral("mailto:bob@example.test")));

    // Still the same page with the same content.
    const EditorContent content = read();
    EXPECT_TRUE(content.html.contains(QStringLiteral("id=\"web\"")));
    // Following the anchor may add "#tw-body" to the address without leaving the page, so the
    // fragment is cut off before comparing.
    EXPECT_EQ(view->page()->url().adjusted(QUrl::RemoveFragment), page);
    EXPECT_EQ(value(QStringLiteral("typeof window.navRan")).toString(),
              QStringLiteral("undefined"));
    // Checked last, after several round trips to the page, so that a third link arriving late,
    // such as the popup, would be counted.
    EXPECT_EQ(window.links.size(), 2);
}

TEST_F(ComposeView, QuotedMailLoadsNothingFromTheNetwork)
{
    // Keeps the paths it is asked for, so a request shows up even if the page does nothing visible
    // with the reply.
    test::CountingServer server;
    QImage red(3, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // The server's address is used twice, for a picture and for a style's background, since the
    // two are loaded in different ways. Both values go in with one arg call, which replaces them
    // in a single pass and never searches the inserted text for further markers.
    view->addQuotedOriginal(
        QStringLiteral("<img id=\"remote\" src=\"%1/tracker.png\">"
                       "<div style=\"background: url(%1/background.png)\">b</div>"
                       "<img id=\"inline\" src=\"data:image/png;base64,%2\">")
            .arg(server.base(), QString::fromLatin1(png.toBase64())));
    // The first condition covers the time before the quote is in the page, when asking a null
    // element would throw. A picture that failed to load is complete too, so the wait also ends
    // for the remote one.
    ASSERT_TRUE(waitUntil([&] {
        return value(QStringLiteral("!!document.getElementById('remote') && "
                                    "document.getElementById('remote').complete && "
                                    "document.getElementById('inline').complete"))
            .toBool();
    }));
    // Pictures carried in the message show; nothing was asked of the server.
    EXPECT_EQ(value(QStringLiteral("document.getElementById('inline').naturalWidth")).toInt(), 3);
    // A natural width of 0 means that no image was decoded, while the inline picture shows its
    // real 3 pixels.
    EXPECT_EQ(value(QStringLiteral("document.getElementById('remote').naturalWidth")).toInt(), 0);
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(u' ').toStdString();
}

TEST_F(ComposeView, DragNoticesReachTheWindow)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The events are handed straight to the view, so no real drag is needed. The enter raises one
    // counter and the drop the other.
    QCoreApplication::sendEvent(view.get(), &enter);
    EXPECT_EQ(window.entered, 1);
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &drop);
    EXPECT_EQ(window.droppedInside, 1);

    // A view whose window is not set tells nobody.
    view->setCwc(nullptr);
    // The same enter event is sent again. The count must stay at 1, and the view has to cope with
    // having no window.
    QCoreApplication::sendEvent(view.get(), &enter);
    EXPECT_EQ(window.entered, 1);
}

TEST_F(ComposeView, EveryMemberANamedElementCouldTakeOverIsDroppedFromForeignHtml)
{
    // On document a named element shadows every member along its prototypes; on window it
    // shadows what window inherits. Asked of the engine the program runs on.
    const QStringList names =
        value(QStringLiteral(
                  "(function () {"
                  "  var names = new Set();"
                  "  var add = function (o) {"
                  "    Object.getOwnPropertyNames(o).forEach(function (n) { names.add(n); });"
                  "  };"
                  "  for (var o = document; o; o = Object.getPrototypeOf(o)) add(o);"
                  "  for (var o = Object.getPrototypeOf(window); o; o = Object.getPrototypeOf(o))"
                  "    add(o);"
                  "  return Array.from(names);"
                  "})()"))
            .toStringList();
    // An empty or cut-off list would let the loop below pass without testing much, so the size and
    // one well-known name are checked first.
    ASSERT_GT(names.size(), 200);
    ASSERT_TRUE(names.contains(QStringLiteral("getElementById")));
    QStringList kept;
    for (const QString &name : names) {
        // Each name is tried as a picture's name, as an id and as a link's name. For "title" the
        // expected result keeps the elements and the harmless name "n" but loses "title" in all
        // three places.
        const QString html =
            QStringLiteral("<img name=\"%1\"><img name=\"n\" id=\"%1\"><a name=\"%1\">a</a>")
                .arg(name);
        const QString safe = HtmlSanitizer::sanitize(html);
        // Names that get through are gathered instead of failing at once, so a single run lists
        // all of them.
        if (safe != QStringLiteral("<img><img name=\"n\"><a>a</a>"))
            kept.append(name);
    }
    EXPECT_TRUE(kept.isEmpty()) << kept.join(u' ').toStdString();
}

TEST_F(ComposeView, ContentNamedAfterTheDocumentsOperationsLeavesTheEditorWorking)
{
    // Should such an element reach the page after all, the page's script still works: its
    // reads, text bodies, pasting and the quote check.
    view->setBodyText(QStringLiteral("typed"));
    ASSERT_TRUE(waitUntil([&] { return read().text.contains(QStringLiteral("typed")); }));
    // The elements are added by a script inside the page, which goes round the sanitiser; through
    // the view's own calls these names would be dropped.
    value(QStringLiteral(
        "(function () {"
        "  var body = document.getElementById('tw-body');"
        "  ['getElementById', 'createElement', 'createRange', 'execCommand', 'querySelectorAll',"
        "   'caretRangeFromPoint', 'addEventListener'].forEach(function (name) {"
        "    var img = document.createElement('img');"
        "    img.setAttribute('name', name);"
        "    body.appendChild(img);"
        "  });"
        "  return typeof document.getElementById;"
        "})()"));
    // An untouched method would answer "function". "object" means that the name now leads to the
    // picture, which the rest of the test depends on.
    ASSERT_EQ(value(QStringLiteral("typeof document.getElementById")).toString(),
              QStringLiteral("object"))
        << "the page's document is not shadowed; the test shows nothing";
    const EditorContent clobbered = read();
    EXPECT_TRUE(clobbered.answered);
    EXPECT_TRUE(clobbered.text.contains(QStringLiteral("typed"))) << clobbered.text.toStdString();
    EXPECT_TRUE(clobbered.html.contains(QStringLiteral("name=\"getElementById\"")))
        << clobbered.html.toStdString();

    view->addQuotedOriginal(QStringLiteral("<p>quoted</p>"));
    std::optional<bool> quoted;
    view->hasQuotedOriginal(view.get(), [&](bool has) { quoted = has; });
    // If the page's script stopped on the shadowed name, no answer would come; the short limit
    // turns that into a failure after three seconds.
    ASSERT_TRUE(waitUntil([&] { return quoted.has_value(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(*quoted);

    view->setFocusInPage();
    // The editor is looked up with querySelector here, because getElementById is now a picture and
    // can no longer be called.
    value(QStringLiteral("(function () {"
                         "  var data = new DataTransfer();"
                         "  data.setData('text/html', '<i>pasted</i>');"
                         "  document.querySelector('#tw-editor').dispatchEvent("
                         "      new ClipboardEvent('paste',"
                         "      {clipboardData: data, bubbles: true, cancelable: true}));"
                         "  return true;"
                         "})()"));
    ASSERT_TRUE(waitUntil([&] { return read().html.contains(QStringLiteral("<i>pasted</i>")); }))
        << read().html.toStdString();

    // Text set after all this must still replace the content, so writing is tested as well as
    // reading.
    view->setBodyText(QStringLiteral("written again"));
    ASSERT_TRUE(waitUntil([&] { return read().text.contains(QStringLiteral("written again")); }))
        << read().text.toStdString();
}

TEST_F(ComposeView, ContentThePageCannotReadIsUnknownNotEmpty)
{
    view->setBodyText(QStringLiteral("kept"));
    ASSERT_TRUE(waitUntil([&] { return read().text.contains(QStringLiteral("kept")); }));
    // A getter placed on the element itself hides the one it inherits and throws on every read.
    // The added "!" changes the content, so the next read cannot be answered from what was fetched
    // before.
    value(QStringLiteral("Object.defineProperty(document.getElementById('tw-editor'), 'innerHTML',"
                         "  {get: function () { throw new Error('unreadable'); }});"
                         "document.getElementById('tw-body').insertAdjacentText('beforeend', '!');"
                         "1"));
    const EditorContent content = read();
    // A caller that looked at the HTML alone would take this for an empty message; the flag is
    // what tells the two apart.
    EXPECT_FALSE(content.answered);
    EXPECT_TRUE(content.html.isEmpty());
}

TEST(ComposeViewLoading, CallsMadeEarlyWaitAndReadsBeforeReadyAnswerEmpty)
{
    // Built without the fixture, whose set-up waits for the page: this test needs the time before
    // the page is even loaded.
    RecordingWindow window;
    ComposeWebViewTW2 view;
    view.setCwc(&window);
    bool answered = false;
    // Filled with values that differ from the expected answer, so the checks below show that the
    // callback really replaced them.
    EditorContent early{QStringLiteral("x"), QStringLiteral("x"), 5};
    view.read(&view, [&](const EditorContent &c) {
        early = c;
        answered = true;
    });
    // Posted, never answered from inside the call.
    EXPECT_FALSE(answered);
    // Called before there is a page. The view has to hold the signature back and put it in once
    // the page is ready, which the last read checks.
    view.addSignature(QStringLiteral("Early"));
    view.loadPage(ComposePageText::fill(ComposePageText::resource(), {}));
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_TRUE(early.html.isEmpty());
    EXPECT_EQ(early.editCount, 0);
    // The empty content is marked as not answered, so it cannot be mistaken for a message that is
    // really empty.
    EXPECT_FALSE(early.answered);
    ASSERT_TRUE(waitUntil([&] { return view.isPageReady(); }, std::chrono::seconds(30)));
    bool read = false;
    view.read(&view, [&](const EditorContent &c) {
        EXPECT_TRUE(c.html.contains(QStringLiteral("Early")));
        // The check above sits inside the callback and would be skipped silently if the callback
        // never ran; waiting for this flag rules that out.
        read = true;
    });
    ASSERT_TRUE(waitUntil([&] { return read; }));
    EXPECT_EQ(window.ready, 1);
}

} // namespace
} // namespace tarnwick
