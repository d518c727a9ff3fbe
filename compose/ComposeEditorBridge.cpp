/*
 * Passes calls to the compose page as signals and matches its replies, by id, to the reads that
 * wait for them. Each read is registered with a callback, and the page's answer or a timer,
 * whichever comes first, takes it out of the shared table. Readiness, links and staged content go
 * on to the view.
 */
#include "compose/ComposeEditorBridge.h"

#include "compose/ComposeWebViewTW2.h"
#include "compose/HtmlSanitizer.h"

#include <QTimer>
#include <QUrl>

namespace tarnwick {

namespace {

// A page that has hung answers nothing; the window's save and send must still go on.
constexpr int kReadTimeoutMs = 5000;

} // namespace

ComposeEditorBridge::ComposeEditorBridge(ComposeWebViewTW2 *view)
    : QObject(view)
    , m_view(view)
{
}

ComposeEditorBridge::~ComposeEditorBridge() = default;

void ComposeEditorBridge::send(const QString &name, const QString &argument, int id)
{
    Q_EMIT command(name, argument, id);
}

void ComposeEditorBridge::expectContent(int id, QPointer<QObject> guard,
                                        std::function<void(const EditorContent &)> done)
{
    m_waiting.insert(id, {guard, std::move(done), {}});
    // The timer is not cancelled when an answer arrives; it then finds no entry for its id. An id
    // must not be reused while its timer runs, or the old timer would end the newer read early.
    QTimer::singleShot(kReadTimeoutMs, this, [this, id] { timeOut(id); });
}

void ComposeEditorBridge::expectFlag(int id, QPointer<QObject> guard,
                                     std::function<void(bool)> done)
{
    m_waiting.insert(id, {guard, {}, std::move(done)});
    QTimer::singleShot(kReadTimeoutMs, this, [this, id] { timeOut(id); });
}

void ComposeEditorBridge::timeOut(int id)
{
    if (m_waiting.contains(id)) {
        if (m_waiting.value(id).content)
            answer(id, EditorContent{});
        else
            flagRead(id, false);
    }
}

void ComposeEditorBridge::answerAllEmpty()
{
    // A callback may start or settle reads, so the loop walks a copy of the ids, and timeOut()
    // skips those already gone.
    const QList<int> ids = m_waiting.keys();
    for (int id : ids)
        timeOut(id);
}

void ComposeEditorBridge::ready()
{
    m_view->bridgeReady();
}

void ComposeEditorBridge::contentRead(int id, const QString &html, const QString &text,
                                      double editCount)
{
    answer(id, EditorContent{html, text, qint64(editCount), true});
}

void ComposeEditorBridge::answer(int id, const EditorContent &content)
{
    // Taking the entry out before the call lets it be answered only once; a late or unknown id
    // yields an empty entry and is dropped, as is an answer whose guard object is gone.
    const Waiting waiting = m_waiting.take(id);
    if (!waiting.content || !waiting.guard)
        return;
    waiting.content(content);
}

void ComposeEditorBridge::contentUnchanged(int id, double editCount)
{
    // The entry is looked up, not taken, so the reply to a repeated read still finds its callback,
    // under the first timer.
    if (!m_waiting.contains(id))
        return;
    if (const std::optional<EditorContent> last = m_view->lastRead();
        last && last->editCount == qint64(editCount)) {
        contentRead(id, last->html, last->text, editCount);
        return;
    }
    // The view no longer has that content (the page was loaded again): ask for all of it.
    send(QStringLiteral("read"), QString(), id);
}

void ComposeEditorBridge::contentStaged(int id, double)
{
    if (!m_waiting.contains(id))
        return;
    m_view->takeStagedContent();
}

void ComposeEditorBridge::contentUnreadable(int id)
{
    answer(id, EditorContent{});
}

void ComposeEditorBridge::flagRead(int id, bool value)
{
    const Waiting waiting = m_waiting.take(id);
    if (!waiting.flag || !waiting.guard)
        return;
    waiting.flag(value);
}

void ComposeEditorBridge::insertForeignHtml(const QString &html)
{
    send(QStringLiteral("insertHtml"), HtmlSanitizer::sanitize(html));
}

void ComposeEditorBridge::followLink(const QString &url)
{
    m_view->followLink(QUrl(url));
}

} // namespace tarnwick
