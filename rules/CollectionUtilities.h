#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <ranges>
#include <vector>

namespace tarnwick {

// The element at the index, or nullopt when the index is at or past the end.
template<std::ranges::random_access_range List>
auto elementAtIndexOrNil(const List &list, std::size_t index)
    -> std::optional<std::ranges::range_value_t<List>>
{
    if (index >= static_cast<std::size_t>(std::ranges::size(list)))
        return std::nullopt;
    return *(std::ranges::begin(list) + static_cast<std::ptrdiff_t>(index));
}

// Removes the first element equal to `element` and answers it; nullopt, and the list
// unchanged, when there is none.
template<class List, class T>
auto removeFirstEqual(List &list, const T &element) -> std::optional<typename List::value_type>
{
    const auto found = std::find(list.begin(), list.end(), element);
    if (found == list.end())
        return std::nullopt;
    std::optional<typename List::value_type> removed(std::move(*found));
    list.erase(found);
    return removed;
}

// The set's elements, in the set's own iteration order.
template<std::ranges::input_range Set>
auto arrayFromSet(const Set &set) -> std::vector<std::ranges::range_value_t<Set>>
{
    return std::vector<std::ranges::range_value_t<Set>>(std::ranges::begin(set),
                                                        std::ranges::end(set));
}

// The first element of arrayFromSet, or nullopt for an empty set.
template<std::ranges::input_range Set>
auto firstElementOfSet(const Set &set) -> std::optional<std::ranges::range_value_t<Set>>
{
    auto it = std::ranges::begin(set);
    if (it == std::ranges::end(set))
        return std::nullopt;
    return *it;
}

} // namespace tarnwick
