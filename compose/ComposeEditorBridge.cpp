#include "compose/ComposeEditorBridge.h"

#include "compose/ComposeWebViewTW2.h"
#include "compose/HtmlSanitizer.h"

#include <QTimer>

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
            contentRead(id, {}, {}, 0);
        else
            flagRead(id, false);
    }
}

void ComposeEditorBridge::answerAllEmpty()
{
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
    const Waiting waiting = m_waiting.take(id);
    if (!waiting.content || !waiting.guard)
        return;
    waiting.content(EditorContent{html, text, qint64(editCount)});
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

} // namespace tarnwick
