#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick {

// Opens the local store and makes the two contexts everything else works through: the writer
// context (private queue, on the coordinator; the only context whose saves write the file)
// and the main context (main queue, child of the writer). Each member is made on first use
// and held only once it succeeded, so a failed start is repeated, and reported again, by the
// next request. Made and first asked on the main thread; the shell owns it for the life of
// the process. Failures reach the user through the error presenter.
class StoreStack final {
public:
    // Shows an error to the user: its description and, when not empty, its failure reason.
    using ErrorPresenter = std::function<void(const Error &error, const QString &failureReason)>;

    static QString storeFileName() { return QStringLiteral("TarnwickMac5.storedata"); }
    static QString errorDomain() { return QStringLiteral("YOUR_ERROR_DOMAIN"); }
    static constexpr int kFileInPlaceOfFolderError = 101;
    static constexpr int kStoreStartError = 9999;

    StoreStack();
    ~StoreStack();
    StoreStack(const StoreStack &) = delete;
    StoreStack &operator=(const StoreStack &) = delete;

    void setErrorPresenter(ErrorPresenter presenter);

    // The application files folder; computed on every call, never created here.
    QString applicationFilesDirectory() const;
    std::shared_ptr<const platform::ManagedObjectModel> managedObjectModel();
    // Creates the application files folder when missing and opens the store file in it,
    // migrating an older file without asking. Null after a failure that has been presented.
    std::shared_ptr<platform::PersistentStoreCoordinator> persistentStoreCoordinator();
    // The main context, made together with the writer context; null (after presenting
    // "Failed to initialize the store") when the store cannot be opened.
    std::shared_ptr<platform::ManagedObjectContext> managedObjectContext();
    // Null until managedObjectContext() has made it.
    std::shared_ptr<platform::ManagedObjectContext> privateWriterContext() const;
    // The main context when one has been made; never tries to make it.
    std::shared_ptr<platform::ManagedObjectContext> existingManagedObjectContext() const;

    // The last error presented, for callers that cannot show it themselves.
    std::optional<Error> lastError() const;
    QString lastFailureReason() const;

private:
    void present(const Error &error, const QString &failureReason = {});

    mutable std::recursive_mutex m_mutex;
    ErrorPresenter m_presenter;
    std::shared_ptr<platform::PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<platform::ManagedObjectContext> m_writerContext;
    std::shared_ptr<platform::ManagedObjectContext> m_mainContext;
    std::optional<Error> m_lastError;
    QString m_lastFailureReason;
};

} // namespace tarnwick
