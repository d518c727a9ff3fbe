#pragma once

#include <QSet>

#include <memory>

namespace tarnwick::platform {

// The row ids under one key of a layer's value or target index. Most keys are a value only
// one row holds (a message id, a UID, a subject), so the first id is kept in place and a hash
// set is made only for a second: a set of its own for every such key cost about three hundred
// bytes per indexed value of every changed row.
class IdSet {
public:
    IdSet() = default;
    IdSet(const IdSet &other)
        : m_one(other.m_one)
        , m_hasOne(other.m_hasOne)
        , m_many(other.m_many ? std::make_unique<QSet<qint64>>(*other.m_many) : nullptr)
    {
    }
    IdSet &operator=(const IdSet &other)
    {
        if (this != &other)
            *this = IdSet(other);
        return *this;
    }
    IdSet(IdSet &&) noexcept = default;
    IdSet &operator=(IdSet &&) noexcept = default;

    bool isEmpty() const { return !m_hasOne && !m_many; }

    void insert(qint64 id)
    {
        if (m_many) {
            m_many->insert(id);
        } else if (!m_hasOne) {
            m_one = id;
            m_hasOne = true;
        } else if (m_one != id) {
            m_many = std::make_unique<QSet<qint64>>();
            m_many->insert(m_one);
            m_many->insert(id);
            m_hasOne = false;
        }
    }

    void remove(qint64 id)
    {
        if (m_many) {
            m_many->remove(id);
            if (m_many->isEmpty())
                m_many.reset();
        } else if (m_hasOne && m_one == id) {
            m_hasOne = false;
        }
    }

    template<typename F>
    void forEach(F &&f) const
    {
        if (m_hasOne)
            f(m_one);
        else if (m_many)
            for (qint64 id : *m_many)
                f(id);
    }

private:
    qint64 m_one = 0;
    bool m_hasOne = false;
    std::unique_ptr<QSet<qint64>> m_many;
};

} // namespace tarnwick::platform
