#include "platform/objectstore/PreparedTexts.h"

#include "platform/objectstore/Sqlite.h"
#include "platform/objectstore/TextCompression.h"

#include <QHash>

#include <deque>
#include <mutex>

namespace tarnwick::platform {

namespace {

// What the entries may hold, stored forms and the strings they keep together: the batches a
// sync has parsed and not yet written hold a few tens of megabytes of text at most.
constexpr qsizetype kHeldBytes = 96 * 1024 * 1024;

struct Entry {
    QString text; // shares the data the key names, which thus stays as it was prepared
    QByteArray stored;
    qsizetype bytes() const { return text.size() * qsizetype(sizeof(QChar)) + stored.size(); }
};

struct Entries {
    std::mutex mutex;
    QHash<const QChar *, Entry> byData;
    std::deque<const QChar *> oldestFirst; // may name entries taken since
    qsizetype bytes = 0;
};

Entries &entries()
{
    // Never destroyed: a writer may still take from it while the process ends.
    static auto *all = new Entries;
    return *all;
}

// Whether `text` is the very string data the entry holds: the same characters, since data
// shared with the entry is never changed in place.
bool sameData(const Entry &entry, const QString &text)
{
    return entry.text.constData() == text.constData() && entry.text.size() == text.size();
}

} // namespace

void PreparedTexts::prepare(const QString &text)
{
    // String data without a header of its own (raw or static data) is not shared, so nothing
    // would keep it unchanged.
    if (text.size() < kShortestPrepared || !text.data_ptr().isMutable())
        return;
    Entries &all = entries();
    {
        // A preview without quotes or links to take out is the body itself.
        std::lock_guard lock(all.mutex);
        if (auto known = all.byData.constFind(text.constData());
            known != all.byData.constEnd() && sameData(*known, text))
            return;
    }
    QByteArray stored;
    SqliteStatement::toUtf8(text, stored);
    textcompression::compressIfLong(stored);
    stored.squeeze();
    Entry entry{text, std::move(stored)};
    std::lock_guard lock(all.mutex);
    const QChar *key = text.constData();
    if (auto old = all.byData.find(key); old != all.byData.end()) {
        all.bytes -= old->bytes();
        all.byData.erase(old);
    }
    all.bytes += entry.bytes();
    all.byData.insert(key, std::move(entry));
    all.oldestFirst.push_back(key);
    while (all.bytes > kHeldBytes && !all.oldestFirst.empty()) {
        auto dropped = all.byData.find(all.oldestFirst.front());
        all.oldestFirst.pop_front();
        if (dropped != all.byData.end()) {
            all.bytes -= dropped->bytes();
            all.byData.erase(dropped);
        }
    }
    // Keys of entries taken since pile up only as far as the entries themselves would.
    if (all.oldestFirst.size() > size_t(all.byData.size()) * 2 + 1024) {
        std::erase_if(all.oldestFirst, [&](const QChar *k) { return !all.byData.contains(k); });
    }
}

QByteArray PreparedTexts::take(const QString &text)
{
    if (text.size() < kShortestPrepared)
        return {};
    Entry taken;
    {
        Entries &all = entries();
        std::lock_guard lock(all.mutex);
        auto found = all.byData.find(text.constData());
        if (found == all.byData.end() || !sameData(*found, text))
            return {};
        all.bytes -= found->bytes();
        taken = std::move(*found);
        all.byData.erase(found);
    }
    // The string the entry kept goes outside the lock.
    return std::move(taken.stored);
}

qsizetype PreparedTexts::heldBytes()
{
    Entries &all = entries();
    std::lock_guard lock(all.mutex);
    return all.bytes;
}

} // namespace tarnwick::platform
