#pragma once

#include <QStringView>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Searches over bodies of megabytes. Qt's search for a needle of several characters rolls a
// hash over every character, and looking for a needle's first character with the vectorised
// one-character search pays a call for every place it occurs, which a common first character
// (a space, the '<' of every "<br />") makes as slow. These test eight characters at a time and
// look closer only where a block holds a candidate.

namespace tarnwick::platform {

// A line feed, vertical tab, form feed, carriage return, next line (U+0085), line separator or
// paragraph separator.
inline bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Where the short `needle` next occurs in `text` from `from` on, -1 when nowhere. A candidate
// must show the needle's first and last characters before the rest is compared, so the work
// stays linear in the text for any needle of a few characters.
inline qsizetype indexOfShortNeedle(QStringView text, QStringView needle, qsizetype from = 0)
{
    const qsizetype size = text.size();
    const qsizetype length = needle.size();
    from = std::max<qsizetype>(from, 0);
    if (length == 0)
        return from <= size ? from : -1;
    if (from > size - length)
        return -1;
    const char16_t *chars = text.utf16();
    const char16_t *wanted = needle.utf16();
    const qsizetype lastStart = size - length;
    const auto matchesAt = [&](qsizetype at) {
        return std::equal(wanted, wanted + length, chars + at);
    };
    qsizetype at = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi16(short(wanted[0]));
    const __m128i last = _mm_set1_epi16(short(wanted[length - 1]));
    // Eight starts at a time: the block's first characters and the characters that would end
    // a needle starting at each of them.
    for (; at + 7 <= lastStart; at += 8) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + at));
        const __m128i ends =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + at + length - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi16(starts, first), _mm_cmpeq_epi16(ends, last))));
        while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            if (matchesAt(at + bit / 2))
                return at + bit / 2;
            // Each character sets two bits of the mask.
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; at <= lastStart; ++at) {
        if (chars[at] == wanted[0] && matchesAt(at))
            return at;
    }
    return -1;
}

// The first line break (isLineBreak) in `text` from `from` on, -1 when none.
inline qsizetype indexOfLineBreak(QStringView text, qsizetype from = 0)
{
    const qsizetype size = text.size();
    const char16_t *chars = text.utf16();
    qsizetype at = std::max<qsizetype>(from, 0);
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi16(0x0A);
    const __m128i three = _mm_set1_epi16(3);
    const __m128i zero = _mm_setzero_si128();
    const __m128i nextLine = _mm_set1_epi16(0x85);
    const __m128i lineSeparator = _mm_set1_epi16(0x2028);
    const __m128i paragraphSeparator = _mm_set1_epi16(0x2029);
    for (; at + 8 <= size; at += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + at));
        // 0x0A to 0x0D: the distance from a line feed, taken as unsigned, is at most three.
        const __m128i control =
            _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(block, lineFeed), three), zero);
        const __m128i other =
            _mm_or_si128(_mm_cmpeq_epi16(block, nextLine),
                         _mm_or_si128(_mm_cmpeq_epi16(block, lineSeparator),
                                      _mm_cmpeq_epi16(block, paragraphSeparator)));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(control, other)));
        if (mask != 0)
            return at + __builtin_ctz(mask) / 2;
    }
#endif
    for (; at < size; ++at) {
        if (isLineBreak(chars[at]))
            return at;
    }
    return -1;
}

} // namespace tarnwick::platform
