// Numeric comparison of dotted version texts ("10.3" orders after "8.0").
#pragma once

#include <string_view>

namespace tw {

// Negative, zero or positive as a orders before, the same as, or after b; runs of digits compare
// as numbers, other characters one by one.
int compareVersionsNumerically(std::string_view a, std::string_view b);
inline bool versionIsBelow(std::string_view version, std::string_view than)
{
    return compareVersionsNumerically(version, than) < 0;
}

} // namespace tw
