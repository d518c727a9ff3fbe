/*
 * Runs queued SMTP operations one at a time on a worker thread, each with its own SmtpConnection.
 * The public calls wrap their arguments in a Job and enqueue() it; run() opens the connection,
 * does the work and posts the result through the operation. The session and the worker share
 * ownership of Core, so it survives a worker that shutdown() has to leave behind. One mutex guards
 * the queue and the running job, and it is released during network work.
 */
#include "SmtpSession.h"

#include "ErrorPolicy.h"
#include "ProtocolLog.h"
#include "SmtpConnection.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace tarnwick::maillib {

class SmtpSession::Core : public std::enable_shared_from_this<SmtpSession::Core> {
public:
    // `work` runs on the worker after a successful open, so its captures must be copies that do
    // not depend on the caller's stack.
    struct Job {
        MailOperationRef operation;
        std::function<Status(SmtpConnection &)> work;
        StatusCompletion done;
        bool urgent = false;
    };

    explicit Core(ServerSettings s)
        : settings(std::move(s))
    {
    }

    void enqueue(Job job);
    void run();
    void shutdown();

    // Const, so any thread may read it without the mutex.
    const ServerSettings settings;
    // Shared by the successive connections, so the transcript spans all jobs of the session.
    const std::shared_ptr<ProtocolLog> log = std::make_shared<ProtocolLog>();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable exited;
    std::deque<Job> queue;
    std::thread thread;
    // Points to a local of run(); non-null only while that object lives, and read under the mutex.
    SmtpConnection *connection = nullptr;
    MailOperationRef current;
    bool stopping = false;
    bool finished = false;
};

void SmtpSession::Core::enqueue(Job job)
{
    // The operation stores this closure, so a strong reference inside it would form a cycle and
    // keep the operation alive forever.
    std::weak_ptr<MailOperation> weak = job.operation;
    job.operation->setFailure([weak, done = job.done](Error error) {
        if (auto op = weak.lock())
            op->post([done, error] { done(error); });
    });
    std::unique_lock lock(mutex);
    // After shutdown() has begun, no job is queued and no thread is started; the operation fails
    // at once, outside the lock.
    if (stopping) {
        lock.unlock();
        job.operation->fail(mailError(ErrorCode::Cancelled));
        return;
    }
    auto it = queue.end();
    // Urgent jobs pass the normal ones but keep their own order: adding U2 to [U1, N1, N2] gives
    // [U1, U2, N1, N2].
    if (job.urgent) {
        it = queue.begin();
        while (it != queue.end() && it->urgent)
            ++it;
    }
    queue.insert(it, std::move(job));
    // The thread starts with the first job. Its lambda holds a shared_ptr, so Core lives at least
    // until run() returns.
    if (!thread.joinable())
        thread = std::thread([self = shared_from_this()] { self->run(); });
    wake.notify_one();
}

void SmtpSession::Core::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        // Tested before the queue, so a stop wins over waiting jobs; shutdown() takes those out
        // and fails them itself.
        if (stopping)
            break;
        Job job = std::move(queue.front());
        queue.pop_front();
        if (job.operation->isCancelled())
            continue;
        SmtpConnection smtp(settings, log);
        // Published while the lock is held, so shutdown() sees the connection and its operation
        // together or not at all.
        connection = &smtp;
        current = job.operation;
        lock.unlock();

        Status status = smtp.open();
        // Cancellation is checked again because opening can take long. The work is then skipped,
        // and the opened connection still gets its QUIT below.
        if (!status && !job.operation->isCancelled())
            status = job.work(smtp);
        if (!status)
            smtp.close();
        // A false claim() means the outcome is settled elsewhere, for example by a cancel, so this
        // result is discarded.
        if (job.operation->claim())
            job.operation->post([done = job.done, status] { done(status); });

        lock.lock();
        // Cleared under the lock before smtp goes out of scope, so shutdown() cannot interrupt a
        // destroyed connection.
        connection = nullptr;
        current.reset();
    }
    finished = true;
    exited.notify_all();
}

void SmtpSession::Core::shutdown()
{
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        dropped.swap(queue);
        // The operation is failed before its connection is interrupted, so the cancellation comes
        // ahead of the network error that the interrupt provokes.
        if (current)
            current->fail(mailError(ErrorCode::Cancelled));
        if (connection)
            connection->interrupt();
        wake.notify_all();
    }
    for (Job &job : dropped)
        job.operation->fail(mailError(ErrorCode::Cancelled));
    // Readable without the lock: once `stopping` is set, enqueue() no longer starts a thread.
    if (!thread.joinable())
        return;
    // `finished` is the last thing run() sets, so the join is brief. A worker still busy after
    // three seconds is detached and keeps Core alive through its own reference.
    std::unique_lock lock(mutex);
    // A connect in progress cannot be interrupted; it is left to end on its own.
    if (exited.wait_for(lock, std::chrono::seconds(3), [this] { return finished; }))
        thread.join();
    else
        thread.detach();
}

SmtpSession::SmtpSession(ServerSettings settings)
    : m_core(std::make_shared<Core>(std::move(settings)))
{
}

SmtpSession::~SmtpSession()
{
    m_core->shutdown();
}

const ServerSettings &SmtpSession::settings() const
{
    return m_core->settings;
}

MailOperationRef SmtpSession::checkAccount(const QString &sender, OperationOptions options,
                                           StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options.guard);
    m_core->enqueue(Core::Job{op, [sender](SmtpConnection &c) { return c.checkSender(sender); },
                              std::move(done), options.urgent});
    return op;
}

MailOperationRef SmtpSession::sendMessage(const QString &from, const QStringList &recipients,
                                          const QByteArray &message, OperationOptions options,
                                          StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options.guard);
    m_core->enqueue(Core::Job{op,
                              [from, recipients, message](SmtpConnection &c) {
                                  return c.send(from, recipients, message);
                              },
                              std::move(done), options.urgent});
    return op;
}

QString SmtpSession::protocolLog() const
{
    return m_core->log->text();
}

} // namespace tarnwick::maillib
