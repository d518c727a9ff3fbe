#pragma once

#include <algorithm>
#include <optional>
#include <vector>

namespace tarnwick {

// A small map that keeps its entries in the order their keys were first stored. Storing an
// existing key replaces its value in place, keeping the stored key object and its position.
// Keys and values compare with ==; lookups are linear scans, meant for short lists (pending
// sheets, accounts, sessions). Not synchronised: one thread at a time.
template<class Key, class Value>
class TWOrderedDictionary {
public:
    void setObject(Value value, const Key &key)
    {
        const int index = indexOfKey(key);
        if (index >= 0) {
            m_values[static_cast<std::size_t>(index)] = std::move(value);
            return;
        }
        m_keys.push_back(key);
        m_values.push_back(std::move(value));
    }

    std::optional<Value> objectForKey(const Key &key) const
    {
        return objectAtIndex(indexOfKey(key));
    }

    // -1 when no key is equal.
    int indexOfKey(const Key &key) const { return indexIn(m_keys, key); }
    // The lowest position holding an equal value; -1 when none does.
    int indexOfObject(const Value &value) const { return indexIn(m_values, value); }

    std::optional<Value> objectAtIndex(int index) const
    {
        if (!isValidIndex(index))
            return std::nullopt;
        return m_values[static_cast<std::size_t>(index)];
    }

    int count() const { return static_cast<int>(m_keys.size()); }

    // Copies: later changes of the dictionary do not reach them.
    std::vector<Key> allKeys() const { return m_keys; }
    std::vector<Value> allValues() const { return m_values; }

    // A position outside the dictionary (-1 included) removes nothing.
    void removeObjectAtIndex(int index)
    {
        if (!isValidIndex(index))
            return;
        m_keys.erase(m_keys.begin() + index);
        m_values.erase(m_values.begin() + index);
    }

private:
    template<class T>
    static int indexIn(const std::vector<T> &items, const T &wanted)
    {
        const auto found = std::find(items.begin(), items.end(), wanted);
        return found == items.end() ? -1 : static_cast<int>(found - items.begin());
    }

    bool isValidIndex(int index) const { return index >= 0 && index < count(); }

    // Parallel: m_values[i] belongs to m_keys[i]; no two keys are equal.
    std::vector<Key> m_keys;
    std::vector<Value> m_values;
};

} // namespace tarnwick
