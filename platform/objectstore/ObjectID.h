#pragma once

#include <QHash>
#include <QMetaType>

#include <functional>

namespace tarnwick::platform {

// The permanent identity of a record: assigned when the record is inserted, unique across
// every entity of one store file and valid in every context on that file. A plain value,
// usable on any thread; records cross contexts only through it.
class ObjectID {
public:
    constexpr ObjectID() = default;
    constexpr ObjectID(int entityIndex, qint64 rowID)
        : m_entity(entityIndex)
        , m_row(rowID)
    {
    }

    constexpr bool isNull() const { return m_row == 0; }
    // Index of the entity in its model (ManagedObjectModel::entity(int)).
    constexpr int entityIndex() const { return m_entity; }
    constexpr qint64 rowID() const { return m_row; }

    friend constexpr bool operator==(ObjectID a, ObjectID b) { return a.m_row == b.m_row; }
    friend constexpr bool operator<(ObjectID a, ObjectID b) { return a.m_row < b.m_row; }

private:
    int m_entity = -1;
    qint64 m_row = 0;
};

inline size_t qHash(ObjectID id, size_t seed = 0)
{
    return ::qHash(id.rowID(), seed);
}

} // namespace tarnwick::platform

template<>
struct std::hash<tarnwick::platform::ObjectID> {
    size_t operator()(tarnwick::platform::ObjectID id) const noexcept
    {
        return std::hash<qint64>()(id.rowID());
    }
};

Q_DECLARE_METATYPE(tarnwick::platform::ObjectID)
