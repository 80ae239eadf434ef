// Large blocks of fresh memory that are filled once: each first touch of a page is a fault, and
// on a virtual machine a fault costs as much as copying many pages. Where the system backs
// anonymous memory with large pages on request, asking for them while such a block is filled
// makes its faults a few hundred times fewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tw {

// The size of a large page, 0 where the system has none to ask for.
inline constexpr std::size_t kLargePageBytes =
#if defined(__linux__) && defined(__x86_64__) && defined(MADV_HUGEPAGE)
    std::size_t { 2 } << 20;
#else
    0;
#endif

// A block of at least two large pages is worth rounding up to whole ones: at most half of it
// more memory, and no small pages at its ends. Smaller blocks keep their size. headerBytes are
// the allocator's own around a block that it maps by itself (glibc's malloc: under 32): with
// them the mapping is a whole number of large pages, which Linux places on a large page's
// boundary.
inline std::size_t largePageRounded(std::size_t bytes, std::size_t headerBytes = 0)
{
    if (!kLargePageBytes || bytes < 2 * kLargePageBytes)
        return bytes;
    return (bytes + headerBytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes - headerBytes;
}

// Asks for large pages over the large pages that lie wholly within the small pages of
// [data, data + bytes), or, with wanted = false, asks for them no longer there: memory that
// outlives the block (the allocator's heap) must not be made of large pages later, when small
// ones would do. Pages already made stay as they are. A hint only: nothing changes where the
// system ignores it.
inline void preferLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes, [[maybe_unused]] bool wanted = true)
{
#if defined(__linux__) && defined(__x86_64__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kSmallPageBytes = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(data) & ~(kSmallPageBytes - 1);
    const auto start = (first + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLargePageBytes - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, wanted ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
}

// Makes the small pages wholly within [data, data + bytes) present and writable at once, where
// the system can: one call instead of a fault on each page's first touch. For a block about to
// be filled; its pages take memory from now on.
inline void populatePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(__x86_64__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kSmallPageBytes = 4096;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kSmallPageBytes - 1) & ~(kSmallPageBytes - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kSmallPageBytes - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
}

// Gives blocks of half a large page or more as whole large pages on a large page's boundary,
// asked to be made of large pages, and smaller ones from std::allocator with their pages made
// present: for tables whose every page is touched at once.
template <typename T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (!large(count)) {
            T* data = std::allocator<T>().allocate(count);
            populatePages(data, count * sizeof(T));
            return data;
        }
        void* data = ::operator new(count * sizeof(T), std::align_val_t(kLargePageBytes));
        preferLargePages(data, count * sizeof(T));
        return static_cast<T*>(data);
    }

    void deallocate(T* data, std::size_t count) noexcept
    {
        if (!large(count))
            return std::allocator<T>().deallocate(data, count);
        preferLargePages(data, count * sizeof(T), false);
        ::operator delete(data, std::align_val_t(kLargePageBytes));
    }

    // The count of elements that fills the large pages a table of at least count takes.
    static std::size_t rounded(std::size_t count)
    {
        return large(count) ? largePageCount(count) : count;
    }

    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static bool large(std::size_t count) { return kLargePageBytes && count * sizeof(T) >= kLargePageBytes / 2; }
    static std::size_t largePageCount(std::size_t count)
    {
        return (count * sizeof(T) + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes / sizeof(T);
    }
};

} // namespace tw
