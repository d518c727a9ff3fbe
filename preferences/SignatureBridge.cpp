#include "preferences/SignatureBridge.h"

#include <QTimer>

namespace tarnwick {

namespace {

// The page answers in a few milliseconds; past this it is gone or stuck.
constexpr int kReadTimeoutMs = 3000;

} // namespace

SignatureBridge::SignatureBridge(QObject *parent)
    : QObject(parent)
{
}

SignatureBridge::~SignatureBridge()
{
    // The reads are answered, as promised, though the page is going.
    const QList<int> ids = m_waiting.keys();
    for (int id : ids) {
        if (HtmlRead done = m_waiting.take(id)) {
            --m_outstanding;
            done(std::nullopt);
        }
    }
}

void SignatureBridge::send(const QString &name, const QString &argument)
{
    if (!m_ready) {
        m_queued.append({name, argument});
        return;
    }
    Q_EMIT command(name, argument, 0);
}

void SignatureBridge::read(HtmlRead done)
{
    const int id = ++m_lastId;
    ++m_outstanding;
    m_waiting.insert(id, std::move(done));
    QTimer::singleShot(kReadTimeoutMs, this, [this, id] { answer(id, std::nullopt); });
    if (!m_ready) {
        // In its turn among the commands waiting for the page.
        m_queued.append({QStringLiteral("getHtml"), QString::number(id)});
        return;
    }
    Q_EMIT command(QStringLiteral("getHtml"), QString(), id);
}

void SignatureBridge::ready()
{
    if (m_ready)
        return;
    m_ready = true;
    const auto queued = std::exchange(m_queued, {});
    for (const auto &[name, argument] : queued) {
        if (name == QLatin1String("getHtml"))
            Q_EMIT command(name, QString(), argument.toInt());
        else
            Q_EMIT command(name, argument, 0);
    }
    Q_EMIT pageReady();
}

void SignatureBridge::htmlRead(int id, const QString &html)
{
    answer(id, html);
}

void SignatureBridge::answer(int id, std::optional<QString> html)
{
    // Posted answers never run inside the call that asked, and a late one finds nothing.
    HtmlRead done = m_waiting.take(id);
    if (!done)
        return;
    QTimer::singleShot(0, this, [this, done = std::move(done), html = std::move(html)] {
        --m_outstanding;
        done(html);
    });
}

} // namespace tarnwick
