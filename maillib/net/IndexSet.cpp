/*
 * Keeps a set of indexes as a list of ranges and writes it out as an IMAP sequence set. Every
 * insertion ends in addRange, which merges as it goes and so keeps the ranges sorted, disjoint and
 * non-adjacent. The binary search in contains depends on that order, and remove keeps it by only
 * shrinking or splitting one range.
 */
#include "IndexSet.h"

#include <algorithm>

namespace tarnwick::maillib {

IndexSet::IndexSet(std::initializer_list<std::uint32_t> indexes)
{
    for (std::uint32_t index : indexes)
        add(index);
}

IndexSet IndexSet::fromRange(std::uint32_t first, std::uint32_t last)
{
    IndexSet set;
    set.addRange(first, last);
    return set;
}

IndexSet IndexSet::fromRangeToEnd(std::uint32_t first)
{
    IndexSet set;
    set.addRangeToEnd(first);
    return set;
}

void IndexSet::add(std::uint32_t index)
{
    addRange(index, index);
}

void IndexSet::addRangeToEnd(std::uint32_t first)
{
    addRange(first, kEnd);
}

void IndexSet::addRange(std::uint64_t first, std::uint64_t last)
{
    first = std::max<std::uint64_t>(first, 1);
    // Raising first to 1 turns the range 0 to 0 into 1 to 0, so adding index 0 changes nothing;
    // reversed ranges are dropped here too.
    if (last < first)
        return;
    // Merge with every range it overlaps or touches.
    auto it = std::lower_bound(
        m_ranges.begin(), m_ranges.end(), first,
        [](const Range &r, std::uint64_t value) { return r.last != kEnd && r.last + 1 < value; });
    // Adding 4 to 6 to {1-3, 7-9} starts at 1-3, because 3 + 1 is not below 4, also takes in 7-9,
    // because 7 <= 6 + 1, and leaves 1-9. Both tests look for kEnd first, since kEnd + 1 would
    // wrap to 0.
    Range merged{first, last};
    auto end = it;
    while (end != m_ranges.end() && (last == kEnd || end->first <= last + 1)) {
        merged.first = std::min(merged.first, end->first);
        merged.last = std::max(merged.last, end->last);
        ++end;
    }
    it = m_ranges.erase(it, end);
    m_ranges.insert(it, merged);
}

void IndexSet::add(const IndexSet &other)
{
    for (const Range &r : other.m_ranges)
        addRange(r.first, r.last);
}

void IndexSet::remove(std::uint32_t index)
{
    for (auto it = m_ranges.begin(); it != m_ranges.end(); ++it) {
        if (index < it->first || index > it->last)
            continue;
        const Range old = *it;
        it = m_ranges.erase(it);
        // The upper part goes in first, so the iterator then points at it and the lower part lands
        // before it: 3-8 without 5 becomes 3-4, 6-8. An open end stays open.
        if (index < old.last)
            it = m_ranges.insert(it, Range{std::uint64_t(index) + 1, old.last});
        if (index > old.first)
            m_ranges.insert(it, Range{old.first, std::uint64_t(index) - 1});
        return;
    }
}

bool IndexSet::contains(std::uint32_t index) const
{
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), std::uint64_t(index),
                               [](const Range &r, std::uint64_t value) { return r.last < value; });
    return it != m_ranges.end() && it->first <= index;
}

std::uint64_t IndexSet::count() const
{
    std::uint64_t total = 0;
    for (const Range &r : m_ranges)
        total += r.last == kEnd ? 1 : r.last - r.first + 1;
    return total;
}

std::vector<std::uint32_t> IndexSet::toVector() const
{
    std::vector<std::uint32_t> out;
    for (const Range &r : m_ranges) {
        const std::uint64_t last =
            r.last == kEnd ? r.first : std::min<std::uint64_t>(r.last, UINT32_MAX);
        // The counter is 64 bits wide so that the loop can pass UINT32_MAX and end.
        for (std::uint64_t i = r.first; i <= last; ++i)
            out.push_back(static_cast<std::uint32_t>(i));
    }
    return out;
}

QString IndexSet::toString() const
{
    QString out;
    for (const Range &r : m_ranges) {
        if (!out.isEmpty())
            out += QLatin1Char(',');
        out += QString::number(r.first);
        if (r.last == kEnd)
            out += QLatin1String(":*");
        else if (r.last != r.first)
            out += QLatin1Char(':') + QString::number(r.last);
    }
    return out;
}

} // namespace tarnwick::maillib
