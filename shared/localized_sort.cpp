#include "shared/localized_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

namespace tw {

namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

Collator openCaseInsensitiveCollator(const char* locale)
{
    if (!locale) {
        locale = uloc_getDefault();
        // The C and POSIX locales map to en_US_POSIX, whose collation orders by code point with
        // case as a primary difference; the root collation keeps the sort case-insensitive.
        if (!std::strcmp(locale, "en_US_POSIX"))
            locale = "";
    }
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(ucol_open(locale, &status));
    if (U_FAILURE(status))
        return nullptr;
    // Secondary strength: letters and accents count, case does not.
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    return collator;
}

std::u16string toUTF16(std::string_view utf8)
{
    std::u16string text(utf8.size(), u'\0'); // UTF-16 never needs more units than UTF-8 has bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Ill-formed bytes become U+FFFD rather than failing the sort.
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()), &length, utf8.data(),
        static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    text.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return text;
}

std::string sortKey(const UCollator* collator, std::string_view utf8)
{
    const std::u16string text = toUTF16(utf8);
    const auto* chars = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string key(64, '\0');
    int32_t needed = ucol_getSortKey(collator, chars, length, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (needed > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(needed));
        needed = ucol_getSortKey(collator, chars, length, reinterpret_cast<uint8_t*>(key.data()), needed);
    }
    key.resize(needed > 0 ? static_cast<std::size_t>(needed) : 0);
    return key;
}

bool lessIgnoringASCIICase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto fold = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
        return fold(x) < fold(y);
    });
}

} // namespace

void sortLocalizedCaseInsensitive(std::vector<std::string>& texts, const char* locale)
{
    const Collator collator = openCaseInsensitiveCollator(locale);
    if (!collator) {
        std::stable_sort(texts.begin(), texts.end(), lessIgnoringASCIICase);
        return;
    }
    // One sort key per text, then byte comparisons: far cheaper than collating every pair.
    std::vector<std::string> keys;
    keys.reserve(texts.size());
    for (const auto& text : texts)
        keys.push_back(sortKey(collator.get(), text));
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> sorted;
    sorted.reserve(texts.size());
    for (std::size_t index : order)
        sorted.push_back(std::move(texts[index]));
    texts = std::move(sorted);
}

} // namespace tw
