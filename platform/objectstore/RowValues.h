#pragma once

#include <QVariant>

#include <algorithm>
#include <vector>

namespace tarnwick::platform {

// Every change carries a stamp from its context so that a root save can tell, when it
// commits, which pending changes it wrote and which arrived while it was writing.
struct Stamped {
    QVariant value;
    quint64 stamp = 0;
};

// The changed values of one row by property index, kept as a short array sorted by index. A
// row changes a few dozen properties at most, and a first sync holds tens of thousands of
// rows: a hash per row cost about a kilobyte and a half of buckets and spans, the array costs
// its entries.
class RowValues {
    using Entry = std::pair<int, Stamped>;
    using Entries = std::vector<Entry>;

    template<typename Base, typename Value>
    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(Base at)
            : m_at(at)
        {
        }
        // A mutable iterator reads as a constant one, as a hash's does.
        template<typename OtherBase, typename OtherValue>
        Iterator(const Iterator<OtherBase, OtherValue> &other)
            : m_at(other.base())
        {
        }

        int key() const { return m_at->first; }
        Value &value() const { return m_at->second; }
        Value &operator*() const { return m_at->second; }
        Value *operator->() const { return &m_at->second; }
        Iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const Iterator &) const = default;
        Base base() const { return m_at; }

    private:
        Base m_at{};
    };

public:
    using iterator = Iterator<Entries::iterator, Stamped>;
    using const_iterator = Iterator<Entries::const_iterator, const Stamped>;

    iterator begin() { return iterator(m_entries.begin()); }
    iterator end() { return iterator(m_entries.end()); }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    const_iterator cbegin() const { return const_iterator(m_entries.cbegin()); }
    const_iterator cend() const { return const_iterator(m_entries.cend()); }
    const_iterator constEnd() const { return cend(); }

    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return qsizetype(m_entries.size()); }

    iterator find(int property)
    {
        const auto at = lowerBound(m_entries.begin(), m_entries.end(), property);
        return iterator(at != m_entries.end() && at->first == property ? at : m_entries.end());
    }
    const_iterator constFind(int property) const
    {
        const auto at = lowerBound(m_entries.cbegin(), m_entries.cend(), property);
        return const_iterator(at != m_entries.cend() && at->first == property ? at
                                                                              : m_entries.cend());
    }

    // Replaces the property's value if it has one.
    void insert(int property, Stamped value)
    {
        const auto at = lowerBound(m_entries.begin(), m_entries.end(), property);
        if (at != m_entries.end() && at->first == property) {
            at->second = std::move(value);
            return;
        }
        // Grown by half: doubling would leave a third of every row unused, and a few entries at
        // a time moved the values of a new record half a dozen times as it was filled.
        if (m_entries.size() == m_entries.capacity()) {
            const auto offset = at - m_entries.begin();
            m_entries.reserve(m_entries.size() + std::max<size_t>(8, m_entries.size() / 2));
            m_entries.emplace(m_entries.begin() + offset, property, std::move(value));
            return;
        }
        m_entries.emplace(at, property, std::move(value));
    }

    iterator erase(const_iterator at) { return iterator(m_entries.erase(at.base())); }

private:
    template<typename It>
    static It lowerBound(It first, It last, int property)
    {
        return std::lower_bound(first, last, property,
                                [](const Entry &e, int p) { return e.first < p; });
    }

    Entries m_entries;
};

} // namespace tarnwick::platform
