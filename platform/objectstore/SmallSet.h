#pragma once

#include <QSet>

#include <memory>
#include <utility>

namespace tarnwick::platform {

// The members under one key of a layer's indexes: the rows holding a value, the links of a
// record. Most keys have one member (a message id, a UID, a subject, a message's folder), so the
// first is kept in place and a hash set is made only for a second: a set of its own for every
// such key cost about three hundred bytes and three allocations per indexed value of every
// changed row.
template<typename T>
class SmallSet {
public:
    SmallSet() = default;
    SmallSet(const SmallSet &other)
        : m_one(other.m_one)
        , m_hasOne(other.m_hasOne)
        , m_many(other.m_many ? std::make_unique<QSet<T>>(*other.m_many) : nullptr)
    {
    }
    SmallSet &operator=(const SmallSet &other)
    {
        if (this != &other)
            *this = SmallSet(other);
        return *this;
    }
    SmallSet(SmallSet &&) noexcept = default;
    SmallSet &operator=(SmallSet &&) noexcept = default;

    bool isEmpty() const { return !m_hasOne && !m_many; }

    void insert(const T &member)
    {
        if (m_many) {
            m_many->insert(member);
        } else if (!m_hasOne) {
            m_one = member;
            m_hasOne = true;
        } else if (m_one != member) {
            m_many = std::make_unique<QSet<T>>();
            m_many->insert(m_one);
            m_many->insert(member);
            m_hasOne = false;
        }
    }

    void remove(const T &member)
    {
        if (m_many) {
            m_many->remove(member);
            if (m_many->isEmpty())
                m_many.reset();
        } else if (m_hasOne && m_one == member) {
            m_hasOne = false;
        }
    }

    // Read through a constant set: a copied SmallSet shares its set's data with the one it
    // was copied from, and reading through a set that may change would detach it, copying
    // data another thread's copy may be changing or freeing meanwhile.
    template<typename F>
    void forEach(F &&f) const
    {
        if (m_hasOne)
            f(m_one);
        else if (m_many)
            for (const T &member : std::as_const(*m_many))
                f(member);
    }

private:
    T m_one{};
    bool m_hasOne = false;
    std::unique_ptr<QSet<T>> m_many;
};

} // namespace tarnwick::platform
