// One pass over a buffer that reports, in order, every position holding one of a few two-byte
// anchors. The package database reader finds its blank lines and its markers with it.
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

// Calls onHit(position) for each position of data[0, size) that holds the first byte of one of
// the pairs. onHit returns false to stop; the result tells whether the scan reached the end.
template <std::size_t N, typename OnHit>
bool forEachPair(const char* data, std::size_t size, const std::array<BytePair, N>& pairs, OnHit&& onHit)
{
    auto pairAt = [&](std::size_t at, const BytePair& pair) {
        return data[at] == pair.first && (!pair.second || (at + 1 < size && data[at + 1] == pair.second));
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    bool allPaired = true;
    for (const BytePair& pair : pairs)
        allPaired = allPaired && pair.second;
    // Pairs that accept any second byte take the plain loop below; none of the readers has one.
    if (allPaired) {
        __m128i firsts[N], seconds[N];
        for (std::size_t k = 0; k < N; ++k) {
            firsts[k] = _mm_set1_epi8(pairs[k].first);
            seconds[k] = _mm_set1_epi8(pairs[k].second);
        }
        auto hits = [&](std::size_t at) -> std::uint64_t {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
            __m128i any = _mm_setzero_si128();
            for (std::size_t k = 0; k < N; ++k)
                any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(here, firsts[k]), _mm_cmpeq_epi8(next, seconds[k])));
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(any)));
        };
        // 64 bytes per step (reading one byte beyond them for the second bytes): hits are sparse,
        // so most steps hold none.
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
        bool hit = false;
        for (const BytePair& pair : pairs)
            hit = hit || pairAt(i, pair);
        if (hit && !onHit(i))
            return false;
    }
    return true;
}

} // namespace tw
