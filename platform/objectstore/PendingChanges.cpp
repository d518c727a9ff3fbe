/*
 * Notes changed properties as bits and turns them into sets of key names when the changes are
 * taken. Repeated notes of one record go through a cached pointer into the map, so whatever
 * empties the map must reset that pointer too.
 */
#include "platform/objectstore/PendingChanges.h"

#include "platform/objectstore/ManagedObjectModel.h"

#include <QHash>

#include <bit>

namespace tarnwick::platform {

namespace {

// An entity and a set of its properties, the key under which the names are made once per take.
struct NamedKeys {
    int entity;
    QVarLengthArray<quint64, 2> bits;
    bool operator==(const NamedKeys &other) const
    {
        return entity == other.entity && bits == other.bits;
    }
};

size_t qHash(const NamedKeys &key, size_t seed = 0)
{
    return qHashMulti(seed, key.entity, qHashRange(key.bits.cbegin(), key.bits.cend()));
}

} // namespace

void PendingChanges::noteUpdated(ObjectID id, int property)
{
    if (!m_last || !(m_last->id == id)) {
        auto [it, added] = m_updated.try_emplace(id.rowID());
        if (added)
            it->second.id = id;
        m_last = &it->second;
    }
    Bits &bits = m_last->bits;
    // Property 70, for example, is bit 6 of word 1.
    const auto word = qsizetype(property / 64);
    // Grows only up to the word about to be set, so the last word is never zero and equal sets
    // have equal arrays, as comparing NamedKeys requires.
    if (bits.size() <= word)
        bits.resize(word + 1, 0);
    bits[word] |= quint64(1) << (property % 64);
}

// A record noted as both updated and deleted appears in both sets; nothing is reconciled here.
ContextChanges PendingChanges::take(const ManagedObjectModel &model)
{
    ContextChanges changes;
    changes.inserted = std::exchange(m_inserted, {});
    changes.deleted = std::exchange(m_deleted, {});
    changes.updated.reserve(qsizetype(m_updated.size()));
    // Records of one kind saved the same way change the same keys: their sets are made once
    // and shared.
    QHash<NamedKeys, QSet<QString>> made;
    for (auto &[row, updated] : m_updated) {
        // Moving the bits out spoils the map's entries, which clear() drops below.
        NamedKeys key{updated.id.entityIndex(), std::move(updated.bits)};
        auto known = made.constFind(key);
        if (known == made.constEnd()) {
            const EntityDescription &entity = model.entity(key.entity);
            QSet<QString> names;
            for (qsizetype word = 0; word < key.bits.size(); ++word) {
                // Each round clears the lowest set bit: 1010 in binary yields property 1, then 3.
                for (quint64 rest = key.bits[word]; rest; rest &= rest - 1) {
                    const int property = int(word * 64 + std::countr_zero(rest));
                    names.insert(entity.property(property).name);
                }
            }
            known = made.insert(std::move(key), std::move(names));
        }
        changes.updated.insert(updated.id, *known);
    }
    clear();
    return changes;
}

void PendingChanges::clear()
{
    m_inserted.clear();
    m_deleted.clear();
    m_updated.clear();
    m_last = nullptr;
}

} // namespace tarnwick::platform
