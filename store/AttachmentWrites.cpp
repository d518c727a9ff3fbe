#include "store/AttachmentWrites.h"

#include "platform/Dispatch.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnwick {

AttachmentWrites::~AttachmentWrites()
{
    run();
}

void AttachmentWrites::add(const QString &path, std::function<bool()> write,
                           std::function<void(bool written)> written)
{
    m_claimed.insert(path);
    m_pending.push_back({std::move(write), std::move(written)});
}

void AttachmentWrites::run()
{
    std::vector<Pending> pending;
    pending.swap(m_pending);
    m_claimed.clear();
    if (pending.empty())
        return;
    std::vector<char> results(pending.size(), 0);
    if (pending.size() == 1) {
        results[0] = pending[0].write();
    } else {
        // The workers of the high queue: parse work of the next batch waits on the default one.
        struct Waiter {
            std::mutex mutex;
            std::condition_variable done;
            std::size_t left = 0;
        };
        auto waiter = std::make_shared<Waiter>();
        waiter->left = pending.size();
        for (std::size_t i = 0; i < pending.size(); ++i) {
            platform::DispatchQueue::global(platform::QueuePriority::High)
                .async([waiter, write = &pending[i].write, result = &results[i]] {
                    *result = (*write)();
                    std::lock_guard lock(waiter->mutex);
                    if (--waiter->left == 0)
                        waiter->done.notify_one();
                });
        }
        std::unique_lock lock(waiter->mutex);
        waiter->done.wait(lock, [&] { return waiter->left == 0; });
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].written)
            pending[i].written(results[i] != 0);
    }
}

} // namespace tarnwick
