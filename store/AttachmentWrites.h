#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

// The attachment files a batch of saved messages writes, written together: the writes run
// side by side on worker threads, and the batch waits for the disk once instead of once per
// file. The writes leave their files unsynced; `run` waits for every write, syncs the file
// system they went to once, and only then calls each one's completion, on the queue of the
// records' context, in the order they were added: no record points at a file the disk may
// not have yet. Made, filled and run on that queue. What a write reads must live until then.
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
    // removed again.
    ~AttachmentWrites();

    // `write` runs on a worker and answers whether the file was written; `written` gets that
    // answer on the context's queue. `path` is claimed for the batch until `run`.
    void add(const QString &path, std::function<bool()> write,
             std::function<void(bool written)> written);
    // Whether a write not yet run goes to that path, or a file written ahead went there (those
    // are known once `run` has waited for them).
    bool claims(const QString &path) const;

    // Starts `write` on a worker at once, for the part `part` (any stable address naming it
    // until `run`), unless a file is at `path` already: the path is chosen without asking the
    // file system, which the queue would wait for while the writers make folders, and a file
    // found there is left as it is.
    void writeAhead(const void *part, const QString &path, std::function<bool()> write);
    // Where `part` is written ahead; empty when it is not, or was taken already.
    QString aheadPath(const void *part) const;
    // Takes the write started ahead for `part` into the batch: `written` gets its answer at
    // `run`, in the order of the adds. When a file was found at the path instead, `instead`
    // runs there: it chooses a path with every check and answers for itself.
    void addWrittenAhead(const void *part, std::function<void(bool written)> written,
                         std::function<void()> instead);
    // Syncs the files written ahead so far as soon as the last of them is written, on the
    // worker that wrote it: `run` then waits for a sync already under way or done rather than
    // starting one, and the queue saves the batches before meanwhile.
    void syncAhead();

    void run();

private:
    // Makes the files at `paths` durable; false when the disk did not take them.
    static bool sync(const QStringList &paths);

    struct Ahead;
    struct Pending {
        QString path;
        std::function<bool()> write;
        std::function<void(bool)> written;
        int ahead = -1;                // index into the ahead writes' results
        std::function<void()> instead; // for a write ahead that found the path taken
    };
    std::vector<Pending> m_pending;
    QSet<QString> m_claimed;
    // Started ahead, by part: their index, shared with the workers that write them.
    QHash<const void *, int> m_aheadParts;
    QHash<QString, int> m_aheadPaths;
    std::shared_ptr<Ahead> m_ahead;
};

} // namespace tarnwick
