#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace tarnwick {

// The attachment files a batch of saved messages writes, written together: the writes run
// side by side on worker threads, so that a batch waits for the disk about once instead of
// once per file (each file is synced before it takes its name). Made, filled and run on the
// queue of the records' context; `run` waits for every write, then calls each one's
// completion there, in the order they were added. What a write reads must live until then.
class AttachmentWrites final {
public:
    AttachmentWrites() = default;
    AttachmentWrites(const AttachmentWrites &) = delete;
    AttachmentWrites &operator=(const AttachmentWrites &) = delete;
    // Runs what was added and not yet run.
    ~AttachmentWrites();

    // `write` runs on a worker and answers whether the file was written; `written` gets that
    // answer on the context's queue. `path` is claimed for the batch until `run`.
    void add(const QString &path, std::function<bool()> write,
             std::function<void(bool written)> written);
    // Whether a write not yet run goes to that path.
    bool claims(const QString &path) const { return m_claimed.contains(path); }

    void run();

private:
    struct Pending {
        std::function<bool()> write;
        std::function<void(bool)> written;
    };
    std::vector<Pending> m_pending;
    QSet<QString> m_claimed;
};

} // namespace tarnwick
