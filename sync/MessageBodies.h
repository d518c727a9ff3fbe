#pragma once

#include <QList>

#include <memory>

namespace tarnwick::platform {
class ManagedObjectContext;
} // namespace tarnwick::platform

namespace tarnwick {

class EngineServices;
class Thread;

// Downloads the bodies threads are missing, folder by folder, and downloads them again on
// request. The records are read on the given context's queue; the bodies land in the store.
class MessageBodies final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    explicit MessageBodies(EngineServices &services);

    // Into the store's body-fetch context.
    void getContentsForThreads(const QList<Thread *> &threads);
    void getContentsForThreads(const QList<Thread *> &threads, const Context &context,
                               bool isServerSearch);
    void redownloadContentsOfThreads(const QList<Thread *> &threads);

private:
    EngineServices &m_services;
};

} // namespace tarnwick
