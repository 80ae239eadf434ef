// One pass over a buffer that reports, in order, every position holding a line end or one of a
// few two-byte anchors. The package database reader finds its line ends and its markers with it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

// Two adjacent bytes; a null second byte matches anything (the end of the buffer included).
struct BytePair {
    char first = '\n';
    char second = '\0';
};

// Calls onHit(position) for each position of data[0, size) that holds '\n' or the first byte of
// one of the pairs. onHit returns false to stop; the result tells whether the scan reached the end.
template <typename OnHit>
bool forEachLineEndOrPair(const char* data, std::size_t size, const std::array<BytePair, 3>& pairs, OnHit&& onHit)
{
    auto pairAt = [&](std::size_t at, const BytePair& pair) {
        return data[at] == pair.first && (!pair.second || (at + 1 < size && data[at + 1] == pair.second));
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Pairs that accept any second byte take the plain loop below; none of the readers has one.
    if (pairs[0].second && pairs[1].second && pairs[2].second) {
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i first0 = _mm_set1_epi8(pairs[0].first), second0 = _mm_set1_epi8(pairs[0].second);
        const __m128i first1 = _mm_set1_epi8(pairs[1].first), second1 = _mm_set1_epi8(pairs[1].second);
        const __m128i first2 = _mm_set1_epi8(pairs[2].first), second2 = _mm_set1_epi8(pairs[2].second);
        auto hits = [&](std::size_t at) -> std::uint64_t {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
            const __m128i pair0 = _mm_and_si128(_mm_cmpeq_epi8(here, first0), _mm_cmpeq_epi8(next, second0));
            const __m128i pair1 = _mm_and_si128(_mm_cmpeq_epi8(here, first1), _mm_cmpeq_epi8(next, second1));
            const __m128i pair2 = _mm_and_si128(_mm_cmpeq_epi8(here, first2), _mm_cmpeq_epi8(next, second2));
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, newline), pair0), _mm_or_si128(pair1, pair2));
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(any)));
        };
        // 64 bytes per step (reading one byte beyond them for the pairs): hits are sparse, so
        // few steps hold more than a line end or two.
        for (; i + 65 <= size; i += 64) {
            std::uint64_t mask = hits(i) | hits(i + 16) << 16 | hits(i + 32) << 32 | hits(i + 48) << 48;
            while (mask) {
                if (!onHit(i + static_cast<std::size_t>(std::countr_zero(mask))))
                    return false;
                mask &= mask - 1;
            }
        }
    }
#endif
    for (; i < size; ++i) {
        if ((data[i] == '\n' || pairAt(i, pairs[0]) || pairAt(i, pairs[1]) || pairAt(i, pairs[2])) && !onHit(i))
            return false;
    }
    return true;
}

} // namespace tw
