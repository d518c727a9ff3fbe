/*
 * Shows the compose page in a web view and carries the window's editing commands to it over the
 * bridge. Commands pass through call, which queues them until bridgeReady and then sends them in
 * order. The two questions, hasQuotedOriginal and read, are not queued: before the page is ready
 * they get a default answer. HTML goes through HtmlSanitizer on the way in. Content returns by
 * another path: takeStagedContent fetches it with a script, keeps it as the last read and hands it
 * to the bridge under the id that came with it.
 */
#include "compose/ComposeWebViewTW2.h"

#include "compose/ComposeEditorBridge.h"
#include "compose/ComposeEditorHost.h"
#include "compose/ComposeSchemes.h"
#include "compose/HtmlSanitizer.h"
#include "widgets/LocalWebPage.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTimer>

namespace tarnwick {

namespace {

// Nothing leaves the machine from the editor: only our scheme and pictures in the page.
class ComposeEditorPage final : public LocalWebPage {
public:
    explicit ComposeEditorPage(ComposeWebViewTW2 *view)
        : LocalWebPage(&ComposeSchemes::profile(), ComposeSchemes::scheme(), WebPictures::Blocked,
                       view)
        , m_view(view)
    {
    }

protected:
    void openLink(const QUrl &url) override
    {
        if (ComposeEditorHost *host = m_view->cwc())
            host->openLink(url);
    }

private:
    ComposeWebViewTW2 *m_view;
};

} // namespace

ComposeWebViewTW2::ComposeWebViewTW2(QWidget *parent)
    : QWebEngineView(parent)
{
    auto *page = new ComposeEditorPage(this);
    // The page set here must stay a ComposeEditorPage, because the destructor and loadPage cast
    // page() to that type without a check.
    setPage(page);
    setContextMenuPolicy(Qt::NoContextMenu);
    m_bridge = new ComposeEditorBridge(this);
    // A page loaded again starts its counter afresh: what was read before says nothing.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_lastRead.reset(); });
    page->setBridge(m_bridge);
}

ComposeWebViewTW2::~ComposeWebViewTW2()
{
    ComposeSchemes::releasePage(static_cast<ComposeEditorPage *>(page())->pageUrl());
}

void ComposeWebViewTW2::loadPage(const QString &pageText)
{
    if (m_loaded)
        return;
    m_loaded = true;
    auto *editorPage = static_cast<ComposeEditorPage *>(page());
    editorPage->setPageUrl(ComposeSchemes::servePage(pageText));
    editorPage->load(editorPage->pageUrl());
}

void ComposeWebViewTW2::bridgeReady()
{
    if (m_ready)
        return;
    // Set before the queue is sent, and the host is told last, so calls the host makes from
    // editorPageReady go straight out and land after the queued ones.
    m_ready = true;
    for (const auto &[name, argument] : std::as_const(m_queued))
        m_bridge->send(name, argument);
    m_queued.clear();
    Q_EMIT pageReady();
    if (m_cwc)
        m_cwc->editorPageReady();
}

void ComposeWebViewTW2::followLink(const QUrl &url)
{
    if (m_cwc && LocalWebPage::isOpenedOutside(url))
        m_cwc->openLink(url);
}

void ComposeWebViewTW2::call(const QString &name, const QString &argument)
{
    if (!m_ready) {
        m_queued.append({name, argument});
        return;
    }
    m_bridge->send(name, argument);
}

void ComposeWebViewTW2::setFocusInPage()
{
    // The widget needs the keyboard focus and the page is asked to set its own. The second request
    // goes through call, so it waits for the page if need be.
    setFocus(Qt::OtherFocusReason);
    call(QStringLiteral("setFocus"), {});
}

void ComposeWebViewTW2::addSignature(const QString &html)
{
    call(QStringLiteral("addSignature"), HtmlSanitizer::sanitize(html));
}

void ComposeWebViewTW2::replaceSignature(const QString &html)
{
    call(QStringLiteral("replaceSignature"), HtmlSanitizer::sanitize(html));
}

void ComposeWebViewTW2::addQuotedOriginal(const QString &html)
{
    call(QStringLiteral("addQuotedOriginal"), HtmlSanitizer::sanitize(html));
}

void ComposeWebViewTW2::setBodyHtml(const QString &html)
{
    call(QStringLiteral("setHtml"), HtmlSanitizer::sanitize(html, HtmlSanitizer::PageIds::Keep));
}

void ComposeWebViewTW2::setBodyText(const QString &text)
{
    call(QStringLiteral("setText"), text);
}

void ComposeWebViewTW2::removeQuotedOriginal()
{
    call(QStringLiteral("removeQuotedOriginal"), {});
}

void ComposeWebViewTW2::hasQuotedOriginal(QObject *guard, std::function<void(bool)> done)
{
    QPointer<QObject> held(guard ? guard : this);
    if (!m_ready) {
        // Posted even though the answer is known, so the caller never sees its callback run inside
        // this call. With this view as context, the timer drops the answer if the view goes first.
        QTimer::singleShot(0, this, [held, done = std::move(done)] {
            if (held)
                done(false);
        });
        return;
    }
    const int id = m_bridge->nextId();
    // The expectation is registered before the question is sent, so an answer always finds its id
    // known.
    m_bridge->expectFlag(id, held, std::move(done));
    m_bridge->send(QStringLiteral("hasQuotedOriginal"), {}, id);
}

void ComposeWebViewTW2::read(QObject *guard, ReadDone done)
{
    QPointer<QObject> held(guard ? guard : this);
    if (!m_ready) {
        QTimer::singleShot(0, this, [held, done = std::move(done)] {
            if (held)
                done(EditorContent{});
        });
        return;
    }
    const int id = m_bridge->nextId();
    m_bridge->expectContent(id, held, std::move(done));
    // The argument is the counter of the last read. After a read at count 7 the page gets "7" and
    // can tell that nothing has changed; without an earlier read it gets an empty string.
    m_bridge->send(QStringLiteral("read"),
                   m_lastRead ? QString::number(m_lastRead->editCount) : QString(), id);
}

void ComposeWebViewTW2::takeStagedContent()
{
    // A fixed script: nothing of the content or the window is spliced into it.
    page()->runJavaScript(
        QStringLiteral("window.twTakeStaged ? window.twTakeStaged() : null"),
        [guard = QPointer<ComposeWebViewTW2>(this)](const QVariant &value) {
            if (!guard)
                return;
            // Null from a page without the function turns into an empty list. Only a list of
            // exactly four values, in the order id, HTML, text and edit counter, is taken.
            const QVariantList staged = value.toList();
            if (staged.size() != 4)
                return;
            const int id = staged.at(0).toInt();
            EditorContent content{staged.at(1).toString(), staged.at(2).toString(),
                                  qint64(staged.at(3).toDouble()), true};
            // Stored before the bridge is told, so lastRead already holds this content when the
            // bridge handles it.
            guard->m_lastRead = content;
            guard->m_unitsRead += content.html.size() + content.text.size();
            guard->m_bridge->contentRead(id, content.html, content.text, double(content.editCount));
        });
}

QString ComposeWebViewTW2::escapeArgument(const QString &text)
{
    QString out = text;
    out.replace(u'\'', QStringLiteral("&#39;"));
    // Each character is replaced singly and runs are not collapsed: "it's", a line feed and "ok"
    // become "it&#39;s ok", while a carriage return and line feed pair leaves two spaces.
    for (QChar &c : out) {
        if (c.isSpace())
            c = u' ';
    }
    return out;
}

void ComposeWebViewTW2::dragEnterEvent(QDragEnterEvent *event)
{
    if (m_cwc)
        m_cwc->draggingEntered();
    QWebEngineView::dragEnterEvent(event);
}

void ComposeWebViewTW2::dropEvent(QDropEvent *event)
{
    const bool inside = rect().contains(event->position().toPoint());
    // The view handles the drop first; only then does the host take down its drag display.
    QWebEngineView::dropEvent(event);
    if (m_cwc && inside)
        m_cwc->didDragInlineImage();
}

} // namespace tarnwick
