#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

// The attachment files a batch of saved messages writes, written together: the writes run
// side by side on worker threads, so that a batch waits for the disk about once instead of
// once per file (each file is synced before it takes its name). Made, filled and run on the
// queue of the records' context; `run` waits for every write, then calls each one's
// completion there, in the order they were added. What a write reads must live until then.
//
// A batch can also start writes before its records exist (`writeAhead`): a bulk download
// then writes one batch's files while the context still saves the batch before it, and the
// records made later take the paths already written (`addWrittenAhead`).
class AttachmentWrites final {
public:
    AttachmentWrites() = default;
    AttachmentWrites(const AttachmentWrites &) = delete;
    AttachmentWrites &operator=(const AttachmentWrites &) = delete;
    // Runs what was added and not yet run. A file written ahead that no record took is
    // removed again, unless it was there before.
    ~AttachmentWrites();

    // `write` runs on a worker and answers whether the file was written; `written` gets that
    // answer on the context's queue. `path` is claimed for the batch until `run`.
    void add(const QString &path, std::function<bool()> write,
             std::function<void(bool written)> written);
    // Whether a write not yet run goes to that path.
    bool claims(const QString &path) const { return m_claimed.contains(path); }

    // Starts `write` on a worker at once, for the part `part` (any stable address naming it
    // until `run`). `existed`: a file was at `path` before, which a dropped batch must not
    // remove.
    void writeAhead(const void *part, const QString &path, bool existed,
                    std::function<bool()> write);
    // Where `part` was written ahead; empty when it was not, or was taken already.
    QString aheadPath(const void *part) const;
    // Takes the write started ahead for `part` into the batch: `written` gets its answer at
    // `run`, in the order of the adds.
    void addWrittenAhead(const void *part, std::function<void(bool written)> written);

    void run();

private:
    struct Ahead;
    struct Pending {
        std::function<bool()> write;
        std::function<void(bool)> written;
        int ahead = -1; // index into the ahead writes' results
    };
    std::vector<Pending> m_pending;
    QSet<QString> m_claimed;
    // Started ahead, by part: their index, shared with the workers that write them.
    QHash<const void *, int> m_aheadParts;
    std::shared_ptr<Ahead> m_ahead;
};

} // namespace tarnwick
