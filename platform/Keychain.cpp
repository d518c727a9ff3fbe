#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarnwick::platform {
namespace {

// What a finished job leaves for the waiting caller. Shared, so that a job that finishes
// after its caller gave up writes into memory that still exists.
struct JobOutcome {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString password;
};

Keychain::Code codeFor(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::EntryNotFound:
        return Keychain::ItemNotFound;
    case QKeychain::CouldNotDeleteEntry:
        return Keychain::CouldNotDelete;
    case QKeychain::AccessDeniedByUser:
        return Keychain::AccessDeniedByUser;
    case QKeychain::AccessDenied:
        return Keychain::AccessDenied;
    case QKeychain::NoBackendAvailable:
        return Keychain::NoBackend;
    case QKeychain::NotImplemented:
        return Keychain::NotImplemented;
    default:
        return Keychain::Other;
    }
}

// The one thread every Secret Service job runs on: QtKeychain queues its jobs through a
// process-wide object that must not be used from two threads.
class KeychainThread {
public:
    static KeychainThread &shared()
    {
        static std::once_flag once;
        static KeychainThread *instance = nullptr;
        std::call_once(once, [] {
            instance = new KeychainThread;
            // Stopped while the application object still exists; never destroyed.
            qAddPostRoutine([] {
                instance->m_stopped = true;
                instance->m_thread.quit();
                instance->m_thread.wait();
            });
        });
        return *instance;
    }

    bool isCurrent() const { return QThread::currentThread() == &m_thread; }
    bool isStopped() const { return m_stopped; }
    // Lives on the keychain thread; jobs are made there so that their replies arrive on its
    // event loop.
    QObject *context() { return &m_context; }

private:
    KeychainThread()
    {
        m_thread.setObjectName(QStringLiteral("Keychain"));
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }

    std::atomic_bool m_stopped{false};
    QThread m_thread;
    QObject m_context;
};

class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds timeout)
        : m_timeout(timeout)
    {
    }

    Result<QString> readPassword(const QString &service, const QString &account) override
    {
        return run([=] {
            auto *job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        });
    }

    Result<bool> contains(const QString &service, const QString &account) override
    {
        Result<QString> read = readPassword(service, account);
        if (read)
            return true;
        if (read.error().code == ItemNotFound)
            return false;
        return read.error();
    }

    Status setPassword(const QString &service, const QString &account,
                       const QString &password) override
    {
        return statusOf(run([=] {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setTextData(password);
            return job;
        }));
    }

    Status deletePassword(const QString &service, const QString &account) override
    {
        return statusOf(run([=] {
            auto *job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            return job;
        }));
    }

private:
    static Status statusOf(const Result<QString> &result)
    {
        if (result)
            return std::nullopt;
        return result.error();
    }

    // Runs the job on the keychain thread and waits for it; the password of a read job.
    Result<QString> run(std::function<QKeychain::Job *()> makeJob)
    {
        KeychainThread &thread = KeychainThread::shared();
        if (thread.isCurrent()) {
            qWarning() << "Keychain called on its own thread";
            return Error{QString(errorDomain), Other, QStringLiteral("Keychain misuse")};
        }
        if (thread.isStopped())
            return Error{QString(errorDomain), Other, QStringLiteral("The application is ending")};
        auto outcome = std::make_shared<JobOutcome>();
        QMetaObject::invokeMethod(thread.context(), [makeJob, outcome] {
            QKeychain::Job *job = makeJob();
            // The Secret Service only: a missing service must fail, not write a plain file.
            job->setInsecureFallback(false);
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, [outcome](QKeychain::Job *finished) {
                std::lock_guard lock(outcome->mutex);
                outcome->error = finished->error();
                outcome->errorText = finished->errorString();
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                    outcome->password = read->textData();
                outcome->done = true;
                outcome->finished.notify_all();
            });
            job->start();
        });

        std::unique_lock lock(outcome->mutex);
        if (!outcome->finished.wait_for(lock, m_timeout, [&] { return outcome->done; }))
            return Error{QString(errorDomain), TimedOut,
                         QStringLiteral("The keychain did not answer in time")};
        if (outcome->error != QKeychain::NoError)
            return Error{QString(errorDomain), codeFor(outcome->error), outcome->errorText};
        return outcome->password;
    }

    const std::chrono::milliseconds m_timeout;
};

} // namespace

Keychain &Keychain::shared()
{
    // Long enough for the user to answer an unlock prompt.
    static SecretServiceKeychain instance(std::chrono::seconds(60));
    return instance;
}

std::unique_ptr<Keychain> Keychain::create(std::chrono::milliseconds timeout)
{
    return std::make_unique<SecretServiceKeychain>(timeout);
}

} // namespace tarnwick::platform
