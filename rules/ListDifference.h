#pragma once

#include <cstddef>
#include <iterator>
#include <ranges>
#include <set>

namespace tarnwick {

// Which rows to delete from an old list and insert into a new one so that a table can animate
// the change. Positions are zero-based; `added` indexes the new list, `deleted` the old one.
struct ListDifference {
    std::set<std::size_t> added;
    std::set<std::size_t> deleted;
};

// One greedy pass, not a minimal edit script: a gap is read as insertions before it is read
// as deletions, and a moved element shows as one deletion and one insertion. Elements compare
// with == (pointers by identity). Quadratic in the worst case; meant for one screen of rows.
template<std::ranges::random_access_range OldList, std::ranges::random_access_range NewList>
ListDifference computeDifferenceTo(const OldList &oldList, const NewList &newList)
{
    ListDifference result;
    const auto oldBegin = std::ranges::begin(oldList);
    const auto newBegin = std::ranges::begin(newList);
    const std::size_t oldCount = static_cast<std::size_t>(std::ranges::size(oldList));
    const std::size_t newCount = static_cast<std::size_t>(std::ranges::size(newList));
    const auto oldAt = [&](std::size_t k) -> decltype(auto) {
        return *(oldBegin + static_cast<std::ptrdiff_t>(k));
    };
    const auto newAt = [&](std::size_t k) -> decltype(auto) {
        return *(newBegin + static_cast<std::ptrdiff_t>(k));
    };

    std::size_t i = 0; // walks the new list
    std::size_t j = 0; // walks the old list
    while (i < newCount && j < oldCount) {
        const auto &a = newAt(i);
        const auto &b = oldAt(j);
        if (a == b) {
            ++i;
            ++j;
            continue;
        }
        std::size_t d = i + 1;
        while (d < newCount && !(newAt(d) == b))
            ++d;
        if (d < newCount) {
            for (std::size_t k = i; k < d; ++k)
                result.added.insert(k);
            i = d;
            continue;
        }
        std::size_t e = j + 1;
        while (e < oldCount && !(oldAt(e) == a))
            ++e;
        if (e < oldCount) {
            for (std::size_t k = j; k < e; ++k)
                result.deleted.insert(k);
            j = e;
            continue;
        }
        result.added.insert(i++);
        result.deleted.insert(j++);
    }
    for (; i < newCount; ++i)
        result.added.insert(i);
    for (; j < oldCount; ++j)
        result.deleted.insert(j);
    return result;
}

} // namespace tarnwick
