/*
 * Compares two version texts left to right: paired runs of digits compare as whole numbers, every
 * other pair of characters by byte value, and when one text runs out first the longer one orders
 * after.
 */
#include "shared/system_version.h"

namespace tw {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}

int compareVersionsNumerically(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare digit runs as numbers of any length: skip leading zeros, then length, then digits.
            std::size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0')
                ++si;
            while (sj < b.size() && b[sj] == '0')
                ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Once leading zeros are skipped, more digits means a larger number: "10" orders after
            // "9", while "007" and "7" both leave one digit and compare equal.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            if (int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj)); c != 0)
                return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // A text that is a prefix of the other orders first: "8.0" before "8.0.1".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace tw
