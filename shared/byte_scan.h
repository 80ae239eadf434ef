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
// Where the compiler can build code for a wider unit than the target's baseline, the scan uses
// it when the processor has it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__AVX2__)
#define TW_BYTE_SCAN_AVX2 1
#include <immintrin.h>
#endif

namespace tw {

// Two adjacent bytes; a null second byte matches anything (the end of the buffer included).
struct BytePair {
    char first = '\n';
    char second = '\0';
};

namespace byte_scan_detail {

// Hits are sparse, so most steps of 64 bytes hold none; a step reads one byte beyond its own for
// the second bytes.
constexpr std::size_t kStep = 64;

// Reports the hits of a 64-byte step in order; false when onHit stopped.
template <typename OnHit>
bool reportHits(std::size_t at, std::uint64_t mask, OnHit& onHit)
{
    for (; mask; mask &= mask - 1) {
        if (!onHit(at + static_cast<std::size_t>(std::countr_zero(mask))))
            return false;
    }
    return true;
}

#if defined(TW_BYTE_SCAN_AVX2)
inline bool hasAVX2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The steps of the scan that fit before the end, 32 bytes per compare; `i` ends at the first
// byte not scanned.
template <std::size_t N, typename OnHit>
__attribute__((target("avx2"))) bool scanSteps32(const char* data, std::size_t size, const std::array<BytePair, N>& pairs,
    std::size_t& i, OnHit& onHit)
{
    __m256i firsts[N], seconds[N];
    for (std::size_t k = 0; k < N; ++k) {
        firsts[k] = _mm256_set1_epi8(pairs[k].first);
        seconds[k] = _mm256_set1_epi8(pairs[k].second);
    }
    for (; i + kStep + 1 <= size; i += kStep) {
        std::uint64_t mask = 0;
        for (std::size_t half = 0; half < 2; ++half) {
            const char* at = data + i + 32 * half;
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
            __m256i any = _mm256_setzero_si256();
            for (std::size_t k = 0; k < N; ++k)
                any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(here, firsts[k]), _mm256_cmpeq_epi8(next, seconds[k])));
            mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(any))) << (32 * half);
        }
        if (mask && !reportHits(i, mask, onHit))
            return false;
    }
    return true;
}
#endif

#if defined(__SSE2__)
// The same, 16 bytes per compare.
template <std::size_t N, typename OnHit>
bool scanSteps16(const char* data, std::size_t size, const std::array<BytePair, N>& pairs, std::size_t& i, OnHit& onHit)
{
    __m128i firsts[N], seconds[N];
    for (std::size_t k = 0; k < N; ++k) {
        firsts[k] = _mm_set1_epi8(pairs[k].first);
        seconds[k] = _mm_set1_epi8(pairs[k].second);
    }
    for (; i + kStep + 1 <= size; i += kStep) {
        std::uint64_t mask = 0;
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            const char* at = data + i + 16 * quarter;
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
            __m128i any = _mm_setzero_si128();
            for (std::size_t k = 0; k < N; ++k)
                any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(here, firsts[k]), _mm_cmpeq_epi8(next, seconds[k])));
            mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(any))) << (16 * quarter);
        }
        if (mask && !reportHits(i, mask, onHit))
            return false;
    }
    return true;
}
#endif

} // namespace byte_scan_detail

// Calls onHit(position) for each position of data[0, size) that holds the first byte of one of
// the pairs. onHit returns false to stop; the result tells whether the scan reached the end.
template <std::size_t N, typename OnHit>
bool forEachPair(const char* data, std::size_t size, const std::array<BytePair, N>& pairs, OnHit&& onHit)
{
    auto pairAt = [&](std::size_t at, const BytePair& pair) {
        return data[at] == pair.first && (!pair.second || (at + 1 < size && data[at + 1] == pair.second));
    };
    std::size_t i = 0;
    bool allPaired = true;
    for (const BytePair& pair : pairs)
        allPaired = allPaired && pair.second;
    // Pairs that accept any second byte take the plain loop below; none of the readers has one.
#if defined(TW_BYTE_SCAN_AVX2)
    if (allPaired && byte_scan_detail::hasAVX2()) {
        if (!byte_scan_detail::scanSteps32(data, size, pairs, i, onHit))
            return false;
    }
#endif
#if defined(__SSE2__)
    if (allPaired && !byte_scan_detail::scanSteps16(data, size, pairs, i, onHit))
        return false;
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
