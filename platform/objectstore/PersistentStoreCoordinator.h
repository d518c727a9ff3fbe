#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ManagedObjectModel.h"

#include <QString>

#include <memory>

namespace tarnwick::platform {

class CoordinatorPrivate;

// One SQLite store file (WAL) described by one model. open() creates the file or migrates it
// additively without asking (new entities, attributes, relationships and indexes; the model
// version is recorded in the file). Thread-safe; contexts on it open their own connections.
// Errors have the domain "ObjectStore".
class PersistentStoreCoordinator {
public:
    static Result<std::shared_ptr<PersistentStoreCoordinator>>
    open(const QString &path, std::shared_ptr<const ManagedObjectModel> model);
    ~PersistentStoreCoordinator();

    const ManagedObjectModel &model() const;
    std::shared_ptr<const ManagedObjectModel> sharedModel() const;
    QString path() const;
    // The model version the file carried before this open (0 for a new file).
    int previousModelVersion() const;

    // While one exists, the saves of root contexts into this file favour speed: a commit
    // returns without waiting for the disk (a crash of the machine, not of the program, may
    // lose the last commits, never the file), and the text indexes of the rows written are
    // filled once, in a commit that waits for the disk, when the last bulk load ends.
    // Queries meanwhile test texts without the indexes. For storing what can be had again,
    // such as a first sync's mail, which the server keeps. Any thread.
    class BulkLoad final {
    public:
        explicit BulkLoad(std::shared_ptr<PersistentStoreCoordinator> coordinator);
        ~BulkLoad();
        BulkLoad(const BulkLoad &) = delete;
        BulkLoad &operator=(const BulkLoad &) = delete;

    private:
        std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    };

    CoordinatorPrivate &d() const { return *m_d; }

private:
    PersistentStoreCoordinator();
    std::unique_ptr<CoordinatorPrivate> m_d;
};

} // namespace tarnwick::platform
