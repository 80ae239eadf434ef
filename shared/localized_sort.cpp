#include "shared/localized_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

namespace tw {

namespace {

constexpr std::size_t kKeyBytesPerByte = 3;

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

// Every text's key, back to back in one buffer: comparing keys byte by byte orders the texts. The
// buffers for one text are kept between texts, so making a key allocates nothing in the common case.
class KeyMaker {
public:
    explicit KeyMaker(const char* locale)
        : m_collator(openCaseInsensitiveCollator(locale))
    {
    }

    void append(std::string_view utf8, std::string& keys)
    {
        if (!m_collator) {
            // Without a collator: ASCII letters folded to lower case, the rest by bytes.
            for (char c : utf8)
                keys.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            return;
        }
        const auto units = toUTF16(utf8);
        int32_t needed = ucol_getSortKey(m_collator.get(), units.data(), units.size(), m_key.data(), static_cast<int32_t>(m_key.size()));
        if (needed > static_cast<int32_t>(m_key.size())) {
            m_key.resize(static_cast<std::size_t>(needed));
            needed = ucol_getSortKey(m_collator.get(), units.data(), units.size(), m_key.data(), needed);
        }
        if (needed > 0)
            keys.append(reinterpret_cast<const char*>(m_key.data()), static_cast<std::size_t>(needed));
    }

private:
    struct Units {
        const UChar* data() const { return chars; }
        int32_t size() const { return length; }
        const UChar* chars;
        int32_t length;
    };

    Units toUTF16(std::string_view utf8)
    {
        // UTF-16 never needs more units than UTF-8 has bytes.
        if (m_units.size() < utf8.size())
            m_units.resize(utf8.size());
        // Most names are ASCII, whose bytes are their code units.
        std::size_t ascii = 0;
        while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) {
            m_units[ascii] = static_cast<UChar>(utf8[ascii]);
            ++ascii;
        }
        if (ascii == utf8.size())
            return { m_units.data(), static_cast<int32_t>(ascii) };
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        // Ill-formed bytes become U+FFFD rather than failing the sort.
        u_strFromUTF8WithSub(m_units.data(), static_cast<int32_t>(m_units.size()), &length, utf8.data(),
            static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
        return { m_units.data(), U_SUCCESS(status) ? length : 0 };
    }

    Collator m_collator;
    std::vector<UChar> m_units;
    std::vector<uint8_t> m_key = std::vector<uint8_t>(256);
};

struct Keyed {
    uint64_t head;      // the key's first 8 bytes, big-endian: most comparisons end here
    std::size_t offset; // the whole key in the buffer
    uint32_t length;
    uint32_t position;
};

uint64_t headOf(std::string_view key)
{
    uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i)
        head = head << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return head;
}

} // namespace

std::vector<std::size_t> localizedCaseInsensitiveOrder(std::span<const std::string_view> texts, CollationTies ties, const char* locale)
{
    KeyMaker maker(locale);
    std::string keys;
    // A key takes a few bytes per character; reserving spares copying the keys made so far.
    std::size_t characters = 0;
    for (std::string_view text : texts)
        characters += text.size();
    keys.reserve(characters * kKeyBytesPerByte);
    std::vector<Keyed> keyed;
    keyed.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t offset = keys.size();
        maker.append(texts[i], keys);
        const auto length = static_cast<uint32_t>(keys.size() - offset);
        keyed.push_back({ headOf(std::string_view(keys).substr(offset, length)), offset, length, static_cast<uint32_t>(i) });
    }
    const std::string_view all(keys);
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (const int order = all.substr(a.offset, a.length).compare(all.substr(b.offset, b.length)))
            return order < 0;
        if (ties == CollationTies::ByBytes) {
            if (const int order = texts[a.position].compare(texts[b.position]))
                return order < 0;
        }
        return a.position < b.position;
    });
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (const Keyed& entry : keyed)
        order.push_back(entry.position);
    return order;
}

void sortLocalizedCaseInsensitive(std::vector<std::string>& texts, const char* locale)
{
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const std::vector<std::size_t> order = localizedCaseInsensitiveOrder(views, CollationTies::KeepOrder, locale);
    std::vector<std::string> sorted;
    sorted.reserve(texts.size());
    for (std::size_t index : order)
        sorted.push_back(std::move(texts[index]));
    texts = std::move(sorted);
}

} // namespace tw
