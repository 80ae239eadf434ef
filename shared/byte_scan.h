// One pass over a buffer that reports, in order, every position holding a line end or one of a
// few two-byte anchors. The package database reader finds its line ends and its markers with it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>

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
    const __m128i newline = _mm_set1_epi8('\n');
    __m128i firsts[3], seconds[3], anySecond[3];
    for (std::size_t k = 0; k < 3; ++k) {
        firsts[k] = _mm_set1_epi8(pairs[k].first);
        seconds[k] = _mm_set1_epi8(pairs[k].second);
        anySecond[k] = pairs[k].second ? _mm_setzero_si128() : _mm_set1_epi8(-1);
    }
    auto hits = [&](std::size_t at) -> unsigned {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        __m128i any = _mm_cmpeq_epi8(here, newline);
        for (std::size_t k = 0; k < 3; ++k) {
            const __m128i secondMatches = _mm_or_si128(_mm_cmpeq_epi8(next, seconds[k]), anySecond[k]);
            any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(here, firsts[k]), secondMatches));
        }
        return static_cast<unsigned>(_mm_movemask_epi8(any));
    };
    // 32 bytes per step (reading one byte beyond them for the pairs): hits are sparse, so one
    // combined mask usually says "nothing here".
    for (; i + 33 <= size; i += 32) {
        unsigned mask = hits(i) | (hits(i + 16) << 16);
        while (mask) {
            if (!onHit(i + static_cast<std::size_t>(std::countr_zero(mask))))
                return false;
            mask &= mask - 1;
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
