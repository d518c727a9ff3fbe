/*
 * Builds the store in layers, each on first request: the shared model, the coordinator that opens
 * the file, then a writer context and its main-queue child. Asking for the main context pulls in
 * the lower layers and keeps what succeeded in members guarded by one mutex. Failures pass through
 * present(), which logs them, records them as the last error and calls the presenter, so the
 * presenter has to be set before the first request to show a failed start.
 */
#include "store/StoreStack.h"

#include "platform/ApplicationFiles.h"
#include "platform/MemoryPolicy.h"
#include "store/StoreModel.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace tarnwick {

namespace {

// Errors of the file system around the application files folder.
const QString kFileSystemDomain = QStringLiteral("FileSystem");
constexpr int kFolderUnknownError = 256;
constexpr int kFolderCreateError = 512;

} // namespace

StoreStack::StoreStack()
{
    // The store is the first part of the engine a process makes: the allocator is set for
    // mail work before any message is fetched.
    platform::MemoryPolicy::apply();
}

StoreStack::~StoreStack() = default;

void StoreStack::setErrorPresenter(ErrorPresenter presenter)
{
    std::lock_guard lock(m_mutex);
    m_presenter = std::move(presenter);
}

QString StoreStack::applicationFilesDirectory() const
{
    return platform::applicationFilesDirectory();
}

std::shared_ptr<const platform::ManagedObjectModel> StoreStack::managedObjectModel()
{
    return StoreModel::shared();
}

std::shared_ptr<platform::PersistentStoreCoordinator> StoreStack::persistentStoreCoordinator()
{
    // The lock is held for the whole opening, so two threads asking at once cannot both open the
    // file. managedObjectContext() calls in here with the mutex already held, which is why it is
    // recursive.
    std::lock_guard lock(m_mutex);
    if (m_coordinator)
        return m_coordinator;

    auto model = managedObjectModel();
    if (!model) {
        qWarning().noquote()
            << "StoreStack:persistentStoreCoordinator No model to generate a store from";
        return nullptr;
    }

    const QString folder = applicationFilesDirectory();
    if (folder.isEmpty()) {
        present(Error{kFileSystemDomain, kFolderUnknownError,
                      QStringLiteral("The application files folder could not be determined.")});
        return nullptr;
    }
    // A file at this path is told apart before mkpath, which could not turn it into a folder, and
    // gets an error of its own.
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        present(
            Error{errorDomain(), kFileInPlaceOfFolderError,
                  QStringLiteral("Expected a folder to store application data, found a file (%1).")
                      .arg(folder)});
        return nullptr;
    }
    if (!info.exists() && !QDir().mkpath(folder)) {
        present(Error{kFileSystemDomain, kFolderCreateError,
                      QStringLiteral("The folder \"%1\" could not be created.").arg(folder)});
        return nullptr;
    }

    auto opened = platform::PersistentStoreCoordinator::open(QDir(folder).filePath(storeFileName()),
                                                             std::move(model));
    if (!opened) {
        present(opened.error());
        return nullptr;
    }
    m_coordinator = std::move(opened).value();
    // With kVersion at 5, a previous version of 3 is logged as a migration from 3 to 5; 0 and 5
    // log nothing.
    if (m_coordinator->previousModelVersion() != 0 &&
        m_coordinator->previousModelVersion() < StoreModel::kVersion)
        qInfo().noquote() << "store migrated from model version"
                          << m_coordinator->previousModelVersion() << "to" << StoreModel::kVersion;
    return m_coordinator;
}

std::shared_ptr<platform::ManagedObjectContext> StoreStack::managedObjectContext()
{
    std::lock_guard lock(m_mutex);
    if (m_mainContext)
        return m_mainContext;

    auto coordinator = persistentStoreCoordinator();
    if (!coordinator) {
        // This general error follows any error the coordinator presented, so lastError() then
        // holds kStoreStartError and the cause remains only in the log and with the presenter.
        present(Error{errorDomain(), kStoreStartError,
                      QStringLiteral("Failed to initialize the store")},
                QStringLiteral("There was an error building up the data file."));
        return nullptr;
    }
    auto writer = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue,
                                                         coordinator, QStringLiteral("writer"));
    auto main = platform::ManagedObjectContext::createChild(platform::ConcurrencyType::MainQueue,
                                                            writer, QStringLiteral("main"));
    if (!writer || !main) {
        present(Error{errorDomain(), kStoreStartError,
                      QStringLiteral("Failed to initialize the store")},
                QStringLiteral("There was an error building up the data file."));
        return nullptr;
    }
    // Both members are set together, after both contexts are known to exist, so no caller finds a
    // main context without its writer.
    m_writerContext = std::move(writer);
    m_mainContext = std::move(main);
    return m_mainContext;
}

std::shared_ptr<platform::ManagedObjectContext> StoreStack::privateWriterContext() const
{
    std::lock_guard lock(m_mutex);
    return m_writerContext;
}

// StoreShutdown asks here rather than managedObjectContext(), so that quitting before the store
// was used does not open it.
std::shared_ptr<platform::ManagedObjectContext> StoreStack::existingManagedObjectContext() const
{
    std::lock_guard lock(m_mutex);
    return m_mainContext;
}

std::optional<Error> StoreStack::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

QString StoreStack::lastFailureReason() const
{
    std::lock_guard lock(m_mutex);
    return m_lastFailureReason;
}

// Callers hold m_mutex. The error is recorded before the presenter runs, so the presenter can read
// lastError() on the same thread, but it must not wait for another thread that uses this stack.
void StoreStack::present(const Error &error, const QString &failureReason)
{
    qWarning().noquote() << "store:" << error.domain << error.code << error.description
                         << failureReason;
    m_lastError = error;
    m_lastFailureReason = failureReason;
    if (m_presenter)
        m_presenter(error, failureReason);
}

} // namespace tarnwick
