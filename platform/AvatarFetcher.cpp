/*
 * Downloads pictures on one dedicated thread and hands each result to whoever asked for it.
 * fetch() and fetchAndWait() turn the caller into a waiter for enqueue(), which answers from the
 * cache, joins a running download or posts download() to the thread; State::finish() then updates
 * the cache and calls the waiters. One mutex guards the cache, its order of use, the waiters and
 * the closed flag. The destructor closes the State first, answers those still waiting and only
 * then stops the thread.
 */
#include "platform/AvatarFetcher.h"

#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <future>
#include <mutex>

namespace tarnwick::platform {

using Waiter = std::function<void(Result<AvatarFetcher::Answer>)>;

struct AvatarFetcher::State {
    Options options;

    mutable std::mutex lock;
    // Guarded by `lock`. `recent` lists the cached URLs, least recently used first.
    QHash<QUrl, Answer> cache;
    QList<QUrl> recent;
    // A key is present exactly while a download for that URL is queued or running, which is how
    // enqueue() knows whether to start one.
    QHash<QUrl, QList<Waiter>> waiting;
    bool closed = false;
    int downloads = 0;

    QThread thread;
    // Both live on `thread`; the manager is made there on first use.
    QObject *worker = nullptr;
    QNetworkAccessManager *network = nullptr;

    // Keeps each cached URL in `recent` once, the newest last; the caller must hold `lock`.
    void touchLocked(const QUrl &url)
    {
        recent.removeOne(url);
        recent.append(url);
    }

    void finish(const QUrl &url, const Result<Answer> &result)
    {
        // The waiters are called after the lock is released, since one that came back into the
        // fetcher would block on this non-recursive mutex.
        QList<Waiter> waiters;
        {
            std::lock_guard guard(lock);
            if (closed)
                return;
            // Taken under the same lock as the cache insert, so a concurrent enqueue() either
            // joins this download or sees its outcome. A 503 still reaches the waiters as an
            // answer, but the next request downloads again.
            waiters = waiting.take(url);
            // 200 and 404 are the service's real answers; anything else may pass.
            if (result.ok() &&
                (result.value().httpStatus == 200 || result.value().httpStatus == 404)) {
                cache.insert(url, result.value());
                touchLocked(url);
                // The URL just touched is last, so it survives even when cacheEntries is 0: the
                // bound is then 1. With 512 entries, the 513th URL drops the least recently used
                // one.
                while (recent.size() > std::max<qsizetype>(options.cacheEntries, 1))
                    cache.remove(recent.takeFirst());
            }
        }
        for (const Waiter &waiter : waiters)
            waiter(result);
    }
};

namespace {

Error error(AvatarFetcher::Code code, const QString &text)
{
    return Error{AvatarFetcher::errorDomain, code, text};
}

bool isHttps(const QUrl &url)
{
    return url.isValid() &&
           url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

bool onMainThread()
{
    // Without an application object no thread counts as the main one.
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs on the fetcher's thread.
void download(const std::shared_ptr<AvatarFetcher::State> &state, const QUrl &url)
{
    if (!state->network) {
        state->network = new QNetworkAccessManager(state->worker);
        // Never from https to http, whatever the server says.
        state->network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkRequest request(url);
    if (!state->options.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(state->options.extraCaCertificates);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = state->network->get(request);
    const qsizetype maximum = state->options.maximumBytes;
    // Why the download was stopped, when we stopped it.
    auto stopped = std::make_shared<std::optional<AvatarFetcher::Code>>();
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maximum, stopped](qint64 received, qint64 total) {
                         // The total is -1 while the length is unknown, so the bytes received are
                         // checked too. The reason is set before abort(), because abort() emits
                         // finished and that handler reads it.
                         if (!*stopped && (received > maximum || total > maximum)) {
                             *stopped = AvatarFetcher::TooLarge;
                             reply->abort();
                         }
                     });
    // A whole-request bound: the transfer time-out of the network layer only measures silence.
    QTimer::singleShot(state->options.timeout, reply, [reply, stopped] {
        // The first reason to stop wins. With the default 5000 ms, a server that trickles one byte
        // a second is cut off after five seconds. The reply is the timer's context, so a deleted
        // reply cancels it.
        if (!*stopped) {
            *stopped = AvatarFetcher::TimedOut;
            reply->abort();
        }
    });
    // A strong reference here would let an unfinished reply keep alive the State that owns the
    // thread it runs on.
    const std::weak_ptr<AvatarFetcher::State> weak = state;
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, url, reply, stopped] {
        reply->deleteLater();
        const auto state = weak.lock();
        if (!state)
            return;
        // Zero when no HTTP response arrived, which sends connection and TLS failures to the last
        // branch; a 404 has a status and counts as an answer.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*stopped == AvatarFetcher::TooLarge) {
            state->finish(
                url, error(AvatarFetcher::TooLarge, QStringLiteral("The picture is too large.")));
        } else if (*stopped == AvatarFetcher::TimedOut) {
            state->finish(url,
                          error(AvatarFetcher::TimedOut,
                                QStringLiteral("The picture service did not answer in time.")));
        } else if (status > 0) {
            AvatarFetcher::Answer answer;
            answer.httpStatus = status;
            if (status == 200)
                answer.data = reply->readAll();
            state->finish(url, answer);
        } else {
            state->finish(url, error(AvatarFetcher::NetworkFailed, reply->errorString()));
        }
    });
}

Error cancelled()
{
    return error(AvatarFetcher::Cancelled, QStringLiteral("The picture request was cancelled."));
}

// Answers from the cache, or adds the waiter and starts the download unless one for the URL
// is running.
void enqueue(const std::shared_ptr<AvatarFetcher::State> &state, const QUrl &url, Waiter waiter)
{
    {
        std::unique_lock guard(state->lock);
        if (state->closed) {
            guard.unlock();
            waiter(cancelled());
            return;
        }
        if (const auto hit = state->cache.constFind(url); hit != state->cache.constEnd()) {
            // Copied before unlocking, because another thread may then change the cache and
            // invalidate the iterator.
            const AvatarFetcher::Answer answer = *hit;
            state->touchLocked(url);
            guard.unlock();
            waiter(answer);
            return;
        }
        QList<Waiter> &waiters = state->waiting[url];
        waiters.append(std::move(waiter));
        // Only the caller that finds the list empty starts a download: three simultaneous requests
        // for one URL leave three waiters and raise the count by one.
        if (waiters.size() > 1)
            return;
        ++state->downloads;
    }
    // Posted to the worker so that the network manager is created and used on a single thread.
    QMetaObject::invokeMethod(
        state->worker, [state, url] { download(state, url); }, Qt::QueuedConnection);
}

} // namespace

AvatarFetcher::AvatarFetcher()
    : AvatarFetcher(Options())
{
}

AvatarFetcher::AvatarFetcher(Options options)
    : m_state(std::make_shared<State>())
{
    // Set before the thread starts and not changed afterwards, so the options are read without the
    // lock.
    m_state->options = std::move(options);
    m_state->thread.setObjectName(QStringLiteral("avatar-fetcher"));
    m_state->worker = new QObject;
    m_state->worker->moveToThread(&m_state->thread);
    QObject::connect(&m_state->thread, &QThread::finished, m_state->worker, &QObject::deleteLater);
    m_state->thread.start();
}

AvatarFetcher::~AvatarFetcher()
{
    QHash<QUrl, QList<Waiter>> waiting;
    {
        // Closing and emptying happen in one locked step: no waiter can be added in between and be
        // left unanswered, and a late finish() finds the State closed.
        std::lock_guard guard(m_state->lock);
        m_state->closed = true;
        waiting.swap(m_state->waiting);
    }
    for (const QList<Waiter> &waiters : std::as_const(waiting)) {
        for (const Waiter &waiter : waiters)
            waiter(cancelled());
    }
    // The worker, its manager and any reply still running go with the thread's last turn.
    m_state->thread.quit();
    // A QThread must not be destroyed while it runs, and the State may go right after this.
    m_state->thread.wait();
}

void AvatarFetcher::fetch(const QUrl &url, const DispatchQueue &replyQueue, Done done)
{
    const Waiter waiter = [&replyQueue, done = std::move(done)](Result<Answer> result) {
        replyQueue.async([done, result] { done(result); });
    };
    // The refusal goes through the waiter too, so `done` is still handed to the reply queue and
    // not called here.
    if (!isHttps(url)) {
        waiter(error(NotHttps, QStringLiteral("Pictures are only fetched over https.")));
        return;
    }
    enqueue(m_state, url, waiter);
}

Result<AvatarFetcher::Answer> AvatarFetcher::fetchAndWait(const QUrl &url)
{
    if (onMainThread())
        return error(OnMainThread,
                     QStringLiteral("Pictures are never awaited on the main thread."));
    if (!isHttps(url))
        return error(NotHttps, QStringLiteral("Pictures are only fetched over https."));
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<Result<Answer>>>();
    std::future<Result<Answer>> answer = promise->get_future();
    enqueue(m_state, url, [promise](Result<Answer> result) { promise->set_value(result); });
    return answer.get();
}

bool AvatarFetcher::returns404(const QUrl &url)
{
    const Result<Answer> answer = fetchAndWait(url);
    // A 404 is a successful Result here, while a time-out is an error and gives false.
    return answer.ok() && answer.value().httpStatus == 404;
}

std::optional<AvatarFetcher::Answer> AvatarFetcher::cachedAnswer(const QUrl &url) const
{
    // A lookup does not count as use, so it does not delay the entry's eviction.
    std::lock_guard guard(m_state->lock);
    if (const auto hit = m_state->cache.constFind(url); hit != m_state->cache.constEnd())
        return *hit;
    return std::nullopt;
}

int AvatarFetcher::downloadCount() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->downloads;
}

} // namespace tarnwick::platform
