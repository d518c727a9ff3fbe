/*
 * Runs IMAP operations in the background on a small pool of connections, each owned by its own
 * worker thread. The public methods wrap a call on ImapConnection in a Job, put it in the shared
 * queue and return the operation at once. A worker takes the job, opens or replaces its connection
 * if needed and runs the call without the lock, and the answer is posted through the operation.
 * Workers are started on demand up to a limit and then kept until shutdown, which the session's
 * destructor triggers. Queue, worker list and the disconnect counter live in a shared Core behind
 * one mutex, because a slow worker may outlast the session.
 */
#include "ImapSession.h"

#include "ErrorPolicy.h"
#include "ImapConnection.h"
#include "ProtocolLog.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace tarnwick::maillib {

namespace {

// A connection unused this long is checked with NOOP before real work, so that a connection
// the server dropped in the meantime is replaced instead of failing the operation.
constexpr auto kStaleAfter = std::chrono::minutes(5);

// The job holds the operation strongly, so the weak pointers inside run still lock while the job
// exists. Urgent jobs sit ahead of the others in the queue, and pass is handed to the connection
// just before run.
struct Job {
    MailOperationRef operation;
    std::function<void(ImapConnection &)> run;
    bool urgent = false;
    std::uint64_t pass = 0;
};

} // namespace

// State shared by the session object and its worker threads; workers keep it alive until
// they have finished.
class ImapSession::Core : public std::enable_shared_from_this<ImapSession::Core> {
public:
    // Held through unique_ptr, so the raw pointer a thread gets at its start stays valid when the
    // vector grows. Apart from the log, the fields are read and written under Core::mutex.
    struct Worker {
        std::thread thread;
        std::shared_ptr<ProtocolLog> log = std::make_shared<ProtocolLog>();
        ImapConnection *connection = nullptr; // owned by the thread; published for interrupts
        // The operation taken from the queue and not yet done with. It is set in the same locked
        // stretch that pops the job, so shutdown() finds a job either in the queue or here.
        MailOperationRef current;
        bool finished = false;
    };

    // A limit of 0 or less becomes 1. Otherwise enqueue() would never start a worker and queued
    // jobs would wait forever.
    Core(ServerSettings s, int max)
        : settings(std::move(s))
        , maxConnections(std::max(1, max))
    {
    }

    // These four lock the mutex themselves. It is not recursive, so they must be called without
    // holding it.
    void enqueue(Job job);
    void runWorker(Worker *worker);
    void disconnectAll();
    void shutdown();

    // The two constants and the two atomics below are read without the mutex.
    const ServerSettings settings;
    const int maxConnections;
    // In milliseconds: 25 * 60 * 1000 = 1500000, or 25 minutes.
    std::atomic<long long> longestIdleMs{25 * 60 * 1000};
    // In bytes: 50 * 1024 * 1024 = 52428800, or 50 MiB.
    std::atomic<std::uint64_t> largestLiteral{50ull * 1024 * 1024};

    // Guards everything declared below it, and the fields of the workers.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable workerExited;
    std::deque<Job> queue;
    // Entries are added but never removed, so the size counts every thread started so far and the
    // numbering in protocolLog() stays stable.
    std::vector<std::unique_ptr<Worker>> workers;
    // Workers inside the wait in runWorker(). One that has been notified still counts until it
    // gets the mutex back.
    int idleWorkers = 0;
    // A worker remembers the value it last acted on and closes its connection when the two differ,
    // so no other thread has to close it.
    std::uint64_t generation = 0; // raised by disconnect
    bool stopping = false;
};

void ImapSession::Core::enqueue(Job job)
{
    std::unique_lock lock(mutex);
    // After shutdown() has emptied the queue nobody would take a new job, so it is answered here.
    // The lock is released first, so that whatever fail() calls does not run under the mutex.
    if (stopping) {
        lock.unlock();
        job.operation->fail(mailError(ErrorCode::Cancelled));
        return;
    }
    // An urgent job goes behind the urgent ones already waiting, which keeps them in order of
    // arrival. With U1 U2 N1 queued, a new U3 lands between U2 and N1.
    if (job.urgent) {
        auto it = queue.begin();
        while (it != queue.end() && it->urgent)
            ++it;
        queue.insert(it, std::move(job));
    } else {
        queue.push_back(std::move(job));
    }
    // Counted against the queue rather than the moment: a worker woken for the last job may
    // not have taken it yet, and jobs queued back to back would all wait for that one.
    const bool allTaken = idleWorkers < static_cast<int>(queue.size());
    // The queue already includes the new job. With one idle worker woken for job A but not yet
    // running, queuing B gives 1 < 2, so a second worker starts if the limit allows it.
    if (allTaken && static_cast<int>(workers.size()) < maxConnections) {
        auto worker = std::make_unique<Worker>();
        Worker *raw = worker.get();
        workers.push_back(std::move(worker));
        // The captured shared pointer keeps Core, and with it the Worker behind raw, alive until
        // the thread function ends, even when shutdown() has detached the thread. The new thread
        // cannot get past its first lock until this method returns.
        raw->thread = std::thread([self = shared_from_this(), raw] { self->runWorker(raw); });
    }
    // A worker started just now does not depend on this call: its wait tests the queue before
    // sleeping.
    wake.notify_one();
}

// The body of a worker thread. The mutex is held throughout except during network work, so the
// counters and the choice of a job are consistent. The connection is a local of this thread, and
// others reach it through worker->connection under the mutex.
void ImapSession::Core::runWorker(Worker *worker)
{
    ImapConnection connection(settings, worker->log);
    std::unique_lock lock(mutex);
    worker->connection = &connection;
    std::uint64_t connectedGeneration = generation;
    for (;;) {
        ++idleWorkers;
        // The generation wakes a worker only while its connection is open. A closed one has
        // nothing to drop and catches up when the next job arrives.
        wake.wait(lock, [&] {
            return stopping || !queue.empty() ||
                   (connection.isOpen() && generation != connectedGeneration);
        });
        --idleWorkers;
        if (stopping)
            break;
        // Handled before a job is taken, so that work queued around a disconnect gets a new
        // connection. The job stays in the queue while the lock is released for closing, and
        // another worker may take it meanwhile, hence the return to the wait.
        if (generation != connectedGeneration) {
            connectedGeneration = generation;
            lock.unlock();
            connection.close();
            lock.lock();
            continue;
        }
        Job job = std::move(queue.front());
        queue.pop_front();
        if (job.operation->isCancelled())
            continue;
        worker->current = job.operation;
        lock.unlock();

        // The order matters: NOOP is sent only on an open connection that has been unused for more
        // than five minutes. A Status holds an error when something went wrong and is empty on
        // success, so a true result here means the check failed.
        if (connection.isOpen() &&
            std::chrono::steady_clock::now() - connection.lastUsed() > kStaleAfter &&
            connection.noop()) {
            connection.close();
        }
        Status opened;
        // Covers the first job, a connection closed by a disconnect and one that just failed its
        // NOOP. Cancellation is tested again because the operation may have been cancelled during
        // the check.
        if (!connection.isOpen() && !job.operation->isCancelled())
            opened = connection.open();
        // Failing to connect ends this job only; the worker goes on and tries to open again for
        // the next one.
        if (opened)
            job.operation->fail(*opened);
        else if (!job.operation->isCancelled()) {
            connection.beginOperation(job.pass);
            job.run(connection);
        }
        connection.releaseSpentResponse();

        lock.lock();
        worker->current.reset();
    }
    // Withdrawn under the mutex before the connection is closed and destroyed, so that shutdown()
    // and disconnectAll() cannot call into a dead object.
    worker->connection = nullptr;
    lock.unlock();
    connection.close();
    lock.lock();
    // Must remain the last step that needs the mutex: shutdown() joins finished workers while
    // holding it and would deadlock if one locked it again.
    worker->finished = true;
    workerExited.notify_all();
}

// Drops the connections without touching the queue: waiting jobs still run, each worker
// reconnecting for them. A busy worker finishes its current job first and sees the new generation
// afterwards. Since an IDLE could hold it for a long time, busy connections also get wakeIdle().
void ImapSession::Core::disconnectAll()
{
    std::lock_guard lock(mutex);
    ++generation;
    for (const auto &worker : workers) {
        if (worker->current && worker->connection)
            worker->connection->wakeIdle();
    }
    wake.notify_all();
}

// Setting the flag and emptying the queue under one lock leaves no gap in which a job could be
// taken or added. Running operations are failed before their connections are interrupted, so that
// they report Cancelled and not the error the interruption causes.
void ImapSession::Core::shutdown()
{
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        dropped.swap(queue);
        for (const auto &worker : workers) {
            if (worker->current)
                worker->current->fail(mailError(ErrorCode::Cancelled));
            if (worker->connection)
                worker->connection->interrupt();
        }
        wake.notify_all();
    }
    for (Job &job : dropped)
        job.operation->fail(mailError(ErrorCode::Cancelled));

    // Interrupted connections end at once; one still resolving a name or connecting cannot
    // be interrupted and is left to finish on its own rather than blocking the caller.
    std::unique_lock lock(mutex);
    // The three seconds are for all workers together, not for each. Without workers the condition
    // holds at once.
    workerExited.wait_for(lock, std::chrono::seconds(3), [this] {
        for (const auto &worker : workers) {
            if (!worker->finished)
                return false;
        }
        return true;
    });
    // Each thread must be joined or detached, since destroying a joinable std::thread ends the
    // program. Joining under the lock works because a finished worker has already released it for
    // good.
    for (const auto &worker : workers) {
        if (worker->finished)
            worker->thread.join();
        else
            worker->thread.detach();
    }
}

namespace {

// One queued piece of connection work whose answer (a Result or a Status, both made from an
// Error on failure) goes to `done` on the operation's thread, once.
template<class Answer>
Job makeAnswerJob(const MailOperationRef &operation, const OperationOptions &options,
                  std::function<Answer(ImapConnection &)> work, std::function<void(Answer)> done)
{
    // The operation stores the failure callback, so a strong pointer in it would make the
    // operation own itself and never be freed.
    std::weak_ptr<MailOperation> weak = operation;
    operation->setFailure([weak, done](Error error) {
        if (auto op = weak.lock())
            op->post([done, error] { done(Answer(error)); });
    });
    Job job;
    job.operation = operation;
    job.urgent = options.urgent;
    job.pass = options.pass;
    // An error that the work itself returns travels inside the answer by this path, while
    // setFailure() serves calls of fail(), such as a failed connect or a shutdown. If claim() is
    // refused, the answer is dropped.
    job.run = [weak, work = std::move(work), done](ImapConnection &connection) {
        Answer answer = work(connection);
        auto op = weak.lock();
        // Moved all the way: a header fetch hands thousands of messages to the main thread.
        if (op && op->claim())
            op->post([done, answer = std::move(answer)]() mutable { done(std::move(answer)); });
    };
    return job;
}

// T cannot be deduced from a lambda passed as work, so callers name it, as in
// makeJob<Capabilities>.
template<class T>
Job makeJob(const MailOperationRef &operation, const OperationOptions &options,
            std::function<Result<T>(ImapConnection &)> work, Completion<T> done)
{
    return makeAnswerJob<Result<T>>(operation, options, std::move(work), std::move(done));
}

Job makeStatusJob(const MailOperationRef &operation, const OperationOptions &options,
                  std::function<Status(ImapConnection &)> work, StatusCompletion done)
{
    return makeAnswerJob<Status>(operation, options, std::move(work), std::move(done));
}

} // namespace

ImapSession::ImapSession(ServerSettings settings, int maxConnections)
    : m_core(std::make_shared<Core>(std::move(settings), maxConnections))
{
}

// May block for about three seconds when a worker does not finish; operations still queued or
// running are failed with Cancelled.
ImapSession::~ImapSession()
{
    m_core->shutdown();
}

const ServerSettings &ImapSession::settings() const
{
    return m_core->settings;
}

int ImapSession::maxConnections() const
{
    return m_core->maxConnections;
}

// One counter for all sessions of the process. The first value is 1, so 0, the default in Job, is
// not handed out.
std::uint64_t ImapSession::newPass()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Read when an IDLE starts, so it applies to one still waiting in the queue but not to one already
// running.
void ImapSession::setLongestIdle(std::chrono::milliseconds longest)
{
    m_core->longestIdleMs = longest.count();
}

QString ImapSession::protocolLog() const
{
    std::lock_guard lock(m_core->mutex);
    QString out;
    int index = 0;
    for (const auto &worker : m_core->workers)
        out += QStringLiteral("== connection %1\n").arg(++index) + worker->log->text();
    return out;
}

// The work is empty because the worker opens the connection before running it, and a failure there
// becomes the answer. On a connection already open and recently used, this succeeds without
// contacting the server.
MailOperationRef ImapSession::checkAccount(OperationOptions options, StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeStatusJob(
        op, options, [](ImapConnection &) { return Status(); }, std::move(done)));
    return op;
}

MailOperationRef ImapSession::capability(OperationOptions options, Completion<Capabilities> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<Capabilities>(
        op, options, [](ImapConnection &c) { return c.capability(); }, std::move(done)));
    return op;
}

MailOperationRef ImapSession::personalNamespace(OperationOptions options,
                                                Completion<Namespace> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<Namespace>(
        op, options, [](ImapConnection &c) { return c.personalNamespace(); }, std::move(done)));
    return op;
}

MailOperationRef ImapSession::fetchAllFolders(OperationOptions options,
                                              Completion<std::vector<ImapFolder>> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<std::vector<ImapFolder>>(
        op, options, [](ImapConnection &c) { return c.listFolders(); }, std::move(done)));
    return op;
}

// As in the methods below, the arguments are captured by value: the work runs later on a worker
// thread, when the caller's references may be gone.
MailOperationRef ImapSession::folderStatus(const QString &folder, OperationOptions options,
                                           Completion<FolderStatus> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<FolderStatus>(
        op, options, [folder](ImapConnection &c) { return c.status(folder); }, std::move(done)));
    return op;
}

MailOperationRef ImapSession::createFolder(const QString &folder, OperationOptions options,
                                           StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeStatusJob(
        op, options, [folder](ImapConnection &c) { return c.createFolder(folder); },
        std::move(done)));
    return op;
}

MailOperationRef ImapSession::deleteFolder(const QString &folder, OperationOptions options,
                                           StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeStatusJob(
        op, options, [folder](ImapConnection &c) { return c.deleteFolder(folder); },
        std::move(done)));
    return op;
}

// Shares ImapConnection::fetch() with fetchMessagesByNumber(); the boolean tells whether the set
// holds UIDs (true) or message numbers (false).
MailOperationRef ImapSession::fetchMessagesByUid(const QString &folder, int kind,
                                                 const IndexSet &uids, OperationOptions options,
                                                 Completion<FetchResult> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<FetchResult>(
        op, options,
        [folder, kind, uids](ImapConnection &c) { return c.fetch(folder, uids, true, kind); },
        std::move(done)));
    return op;
}

MailOperationRef ImapSession::fetchMessagesByNumber(const QString &folder, int kind,
                                                    const IndexSet &numbers,
                                                    OperationOptions options,
                                                    Completion<FetchResult> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<FetchResult>(
        op, options,
        [folder, kind, numbers](ImapConnection &c) {
            return c.fetch(folder, numbers, false, kind);
        },
        std::move(done)));
    return op;
}

// The size limit is copied when the operation is queued, as in the two methods below, so a later
// setLargestLiteral() does not affect it.
MailOperationRef ImapSession::fetchMessage(const QString &folder, std::uint32_t uid,
                                           OperationOptions options,
                                           Completion<MessageContent> done)
{
    auto op = std::make_shared<MailOperation>(options);
    const std::uint64_t largest = m_core->largestLiteral;
    m_core->enqueue(makeJob<MessageContent>(
        op, options,
        [folder, uid, largest](ImapConnection &c) { return c.fetchMessage(folder, uid, largest); },
        std::move(done)));
    return op;
}

MailOperationRef ImapSession::fetchContents(const QString &folder, const IndexSet &uids,
                                            OperationOptions options, Completion<ContentBatch> done)
{
    auto op = std::make_shared<MailOperation>(options);
    const std::uint64_t largest = m_core->largestLiteral;
    m_core->enqueue(makeJob<ContentBatch>(
        op, options,
        [folder, uids, largest](ImapConnection &c) {
            return c.fetchContents(folder, uids, largest);
        },
        std::move(done)));
    return op;
}

MailOperationRef ImapSession::fetchTextParts(const QString &folder, std::uint32_t uid,
                                             OperationOptions options,
                                             Completion<MessageContent> done)
{
    auto op = std::make_shared<MailOperation>(options);
    const std::uint64_t largest = m_core->largestLiteral;
    m_core->enqueue(makeJob<MessageContent>(
        op, options,
        [folder, uid, largest](ImapConnection &c) {
            return c.fetchTextParts(folder, uid, largest);
        },
        std::move(done)));
    return op;
}

void ImapSession::setLargestLiteral(std::uint64_t bytes)
{
    m_core->largestLiteral = bytes;
}

std::uint64_t ImapSession::largestLiteral() const
{
    return m_core->largestLiteral;
}

MailOperationRef ImapSession::copyMessages(const QString &folder, const IndexSet &uids,
                                           const QString &destination, OperationOptions options,
                                           Completion<CopyResult> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<CopyResult>(
        op, options,
        [folder, uids, destination](ImapConnection &c) {
            return c.copy(folder, uids, destination);
        },
        std::move(done)));
    return op;
}

MailOperationRef ImapSession::moveMessages(const QString &folder, const IndexSet &uids,
                                           const QString &destination, OperationOptions options,
                                           Completion<CopyResult> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<CopyResult>(
        op, options,
        [folder, uids, destination](ImapConnection &c) {
            return c.move(folder, uids, destination);
        },
        std::move(done)));
    return op;
}

MailOperationRef ImapSession::storeFlags(const QString &folder, const IndexSet &uids,
                                         StoreKind kind, quint32 flags, OperationOptions options,
                                         StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeStatusJob(
        op, options,
        [folder, uids, kind, flags](ImapConnection &c) {
            return c.store(folder, uids, kind, flags);
        },
        std::move(done)));
    return op;
}

// The null pointer stands for no UID set, in contrast to expungeUids().
MailOperationRef ImapSession::expunge(const QString &folder, OperationOptions options,
                                      StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeStatusJob(
        op, options, [folder](ImapConnection &c) { return c.expunge(folder, nullptr); },
        std::move(done)));
    return op;
}

// The pointer refers to the copy inside the lambda, which lives as long as the call.
MailOperationRef ImapSession::expungeUids(const QString &folder, const IndexSet &uids,
                                          OperationOptions options, StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeStatusJob(
        op, options, [folder, uids](ImapConnection &c) { return c.expunge(folder, &uids); },
        std::move(done)));
    return op;
}

MailOperationRef ImapSession::search(const QString &folder, const SearchQuery &query,
                                     OperationOptions options, Completion<SearchResult> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<SearchResult>(
        op, options, [folder, query](ImapConnection &c) { return c.search(folder, query); },
        std::move(done)));
    return op;
}

MailOperationRef ImapSession::appendMessage(const QString &folder, const QByteArray &message,
                                            quint32 flags, OperationOptions options,
                                            Completion<AppendResult> done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->enqueue(makeJob<AppendResult>(
        op, options,
        [folder, message, flags](ImapConnection &c) { return c.append(folder, message, flags); },
        std::move(done)));
    return op;
}

// Occupies one worker until the IDLE ends, and newly queued jobs do not cut it short. With a limit
// of one connection they wait.
MailOperationRef ImapSession::idle(const QString &folder, std::uint32_t lastKnownUid,
                                   OperationOptions options, Completion<IdleEnd> done)
{
    auto op = std::make_shared<MailOperation>(options);
    // Weak because Core owns the queue, which owns this work: a strong pointer would form a cycle
    // while the job is queued.
    std::weak_ptr<Core> weakCore = m_core;
    std::weak_ptr<MailOperation> weakOp = op;
    auto work = [weakCore, weakOp, folder, lastKnownUid](ImapConnection &c) -> Result<IdleEnd> {
        auto core = weakCore.lock();
        auto self = weakOp.lock();
        if (!core || !self)
            return mailError(ErrorCode::Cancelled);
        // Taken when the work starts, not when it is queued, so an earlier disconnect does not
        // count. If it starts at 4 and a disconnect raises it to 5, the result is replaced by a
        // Connection error below. Locking here relies on runWorker() having released the mutex.
        std::uint64_t startGeneration;
        {
            std::lock_guard lock(core->mutex);
            startGeneration = core->generation;
        }
        // The cancel hook may run on any thread while IDLE blocks here.
        self->setCancelHook([&c] { c.wakeIdle(); });
        Result<IdleEnd> result =
            c.idle(folder, lastKnownUid, std::chrono::milliseconds(core->longestIdleMs.load()),
                   self->cancelledFlag());
        // The hook refers to the worker's connection, so it is removed before the work returns. A
        // late cancel would otherwise wake a connection that serves another job or no longer
        // exists.
        self->setCancelHook({});
        std::lock_guard lock(core->mutex);
        if (core->generation != startGeneration)
            return mailError(ErrorCode::Connection,
                             QStringLiteral("The session was disconnected."));
        return result;
    };
    m_core->enqueue(makeJob<IdleEnd>(op, options, std::move(work), std::move(done)));
    return op;
}

// Does not pass through the queue. Success is posted as soon as the workers have been told, so
// connections may still be closing, or finishing a job, when done runs.
MailOperationRef ImapSession::disconnect(OperationOptions options, StatusCompletion done)
{
    auto op = std::make_shared<MailOperation>(options);
    m_core->disconnectAll();
    if (op->claim())
        op->post([done] { done(std::nullopt); });
    return op;
}

} // namespace tarnwick::maillib
