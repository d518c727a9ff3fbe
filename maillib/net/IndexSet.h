#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tarnwick::maillib {

// A set of message UIDs or sequence numbers as sorted, disjoint, non-adjacent ranges.
// A range may run "to the end" of the folder (IMAP's N:*), whatever the highest index is.
class IndexSet {
public:
    // The last index of a range that runs to the end of the folder.
    static constexpr std::uint64_t kEnd = UINT64_MAX;

    struct Range {
        std::uint64_t first = 0;
        std::uint64_t last = 0; // inclusive; kEnd for N:*
        bool operator==(const Range &) const = default;
    };

    IndexSet() = default;
    IndexSet(std::initializer_list<std::uint32_t> indexes);

    static IndexSet fromRange(std::uint32_t first, std::uint32_t last);
    static IndexSet fromRangeToEnd(std::uint32_t first);

    void add(std::uint32_t index);
    // Index 0 is not a message; ranges that start there begin at 1.
    void addRange(std::uint64_t first, std::uint64_t last);
    void addRangeToEnd(std::uint32_t first);
    void add(const IndexSet &other);
    void remove(std::uint32_t index);

    bool isEmpty() const { return m_ranges.empty(); }
    bool contains(std::uint32_t index) const;
    bool runsToEnd() const { return !m_ranges.empty() && m_ranges.back().last == kEnd; }
    // The number of indexes; a range to the end counts as one.
    std::uint64_t count() const;
    const std::vector<Range> &ranges() const { return m_ranges; }
    // Every index in order; a range to the end contributes its first index only.
    std::vector<std::uint32_t> toVector() const;
    // IMAP sequence-set syntax, as in "1:3,7,501:*".
    QString toString() const;

    bool operator==(const IndexSet &) const = default;

private:
    std::vector<Range> m_ranges;
};

} // namespace tarnwick::maillib
