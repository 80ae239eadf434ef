// Sorting texts for the screens as the user reads them: ascending, ignoring case, in the
// collation order of the user's locale.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// How texts that collate as equal (they differ in case only, say) are ordered among themselves.
enum class CollationTies {
    KeepOrder,          // as given
    ByBytes,            // by their bytes; equal texts as given
    ByBytesLastOfEqual, // by their bytes; of equal texts only the last given is placed
};

// The positions of the UTF-8 texts in ascending order, ignoring case (accents still count), in the
// collation of the locale (an ICU locale name; null for the user's default locale). Ties as asked,
// so the order is deterministic (and lacks the positions of equal texts left out). Each text's
// collation key is made once.
std::vector<std::size_t> localizedCaseInsensitiveOrder(std::span<const std::string_view> texts, CollationTies ties,
    const char* locale = nullptr);

// Sorts the texts in that order; texts that compare equal keep their order.
void sortLocalizedCaseInsensitive(std::vector<std::string>& texts, const char* locale = nullptr);

} // namespace tw
