#include "shared/localized_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>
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

// Keys of ASCII texts made without the collator where that gives its very bytes. The root
// collation joins no ASCII characters (a tailoring may, as Czech does "ch"). Without tailoring, and
// with numbers, case and variable characters collated as usual, an ASCII character whose key is
// one primary weight and the common secondary weight adds the same bytes to a text's primary level
// wherever it stands (they are written again after themselves, so its lead byte is not
// compressed), and the secondary level is a run of common weights that depends on the text's
// length alone. Both are taken from the collator's own keys once; any other character, and a
// collation where this does not hold, goes to the collator.
class AsciiKeys {
public:
    explicit AsciiKeys(UCollator* collator)
    {
        if (!collator || !untailored(collator))
            return;
        m_collator = collator;
        const std::string* reference = secondaryOf(1);
        if (!reference) {
            m_collator = nullptr;
            return;
        }
        const std::string one = *reference;
        for (unsigned c = 1; c < m_primaries.size(); ++c) {
            const char character = static_cast<char>(c);
            const std::string once = keyOf(std::string_view(&character, 1));
            if (once.size() < 3 + one.size() || once.size() > 2 + one.size() + kLongestPrimary || once.back() != '\0')
                continue;
            const std::string_view primary = std::string_view(once).substr(0, once.size() - 2 - one.size());
            if (once[primary.size()] != kLevelSeparator || once.compare(primary.size() + 1, one.size(), one) != 0
                || std::any_of(primary.begin(), primary.end(), [](char byte) { return static_cast<unsigned char>(byte) <= kLevelSeparator; }))
                continue;
            const std::string twice = keyOf(std::string(2, character));
            const std::string* two = secondaryOf(2);
            if (!two || twice != std::string(primary) + std::string(primary) + kLevelSeparator + *two + '\0')
                continue;
            Primary& weight = m_primaries[c];
            std::copy(primary.begin(), primary.end(), weight.bytes.begin());
            weight.length = static_cast<uint8_t>(primary.size());
        }
    }

    // Appends the text's key when it can be made here; false (and nothing appended) otherwise.
    bool append(std::string_view text, std::string& keys)
    {
        if (!m_collator || text.empty() || text.size() > kLongestText)
            return false;
        std::size_t primaryBytes = 0;
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= m_primaries.size() || !m_primaries[byte].length)
                return false;
            primaryBytes += m_primaries[byte].length;
        }
        const std::string* secondary = secondaryOf(text.size());
        if (!secondary)
            return false;
        const std::size_t at = keys.size();
        const std::size_t length = primaryBytes + 1 + secondary->size() + 1;
        // Room for writing every weight whole; bytes past a weight's length are overwritten next.
        keys.resize(at + length + kLongestPrimary);
        char* out = keys.data() + at;
        for (char c : text) {
            const Primary& weight = m_primaries[static_cast<unsigned char>(c)];
            std::memcpy(out, weight.bytes.data(), kLongestPrimary);
            out += weight.length;
        }
        *out++ = kLevelSeparator;
        std::memcpy(out, secondary->data(), secondary->size());
        out[secondary->size()] = '\0';
        keys.resize(at + length);
        return true;
    }

private:
    static constexpr char kLevelSeparator = 1;
    static constexpr std::size_t kLongestText = 256;
    static constexpr std::size_t kLongestPrimary = 4;
    static constexpr char kReference = 'a';

    static bool untailored(UCollator* collator)
    {
        int32_t rules = 0;
        ucol_getRules(collator, &rules);
        UErrorCode status = U_ZERO_ERROR;
        const bool usual = ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) == UCOL_OFF
            && ucol_getAttribute(collator, UCOL_CASE_LEVEL, &status) == UCOL_OFF
            && ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &status) == UCOL_NON_IGNORABLE
            && ucol_getStrength(collator) == UCOL_SECONDARY;
        if (rules != 0 || !usual || U_FAILURE(status))
            return false;
        // Collation data may be built without its rules' text: what is tailored tells for sure
        // (and is found at once when nothing is).
        USet* tailored = ucol_getTailoredSet(collator, &status);
        const bool none = U_SUCCESS(status) && uset_isEmpty(tailored);
        uset_close(tailored);
        return none;
    }

    std::string keyOf(std::string_view ascii) const
    {
        std::vector<UChar> units(ascii.begin(), ascii.end());
        uint8_t key[2 * kLongestText + 64];
        const int32_t length = ucol_getSortKey(m_collator, units.data(), static_cast<int32_t>(units.size()), key, sizeof key);
        if (length <= 0 || static_cast<std::size_t>(length) > sizeof key)
            return {};
        return std::string(reinterpret_cast<const char*>(key), static_cast<std::size_t>(length));
    }

    // The secondary level of an ASCII text of the given length (the bytes between the level
    // separator and the key's end), from the collator's key of the reference letter repeated;
    // null when that key is not one primary byte per letter.
    const std::string* secondaryOf(std::size_t length)
    {
        if (m_secondaries.size() <= length)
            m_secondaries.resize(length + 1);
        SecondaryLevel& level = m_secondaries[length];
        if (!level.known) {
            const std::string key = keyOf(std::string(length, kReference));
            level.known = true;
            level.valid = key.size() > length + 1 && static_cast<unsigned char>(key[0]) > kLevelSeparator
                && key.compare(0, length, std::string(length, key[0])) == 0 && key[length] == kLevelSeparator && key.back() == '\0';
            if (level.valid)
                level.bytes = key.substr(length + 1, key.size() - length - 2);
        }
        return level.valid ? &level.bytes : nullptr;
    }

    struct SecondaryLevel {
        bool known = false;
        bool valid = false;
        std::string bytes;
    };

    // A character's primary weight as its key writes it; none: the key is the collator's to make.
    struct Primary {
        std::array<char, kLongestPrimary> bytes {};
        uint8_t length = 0;
    };

    UCollator* m_collator = nullptr;
    std::array<Primary, 128> m_primaries {};
    std::vector<SecondaryLevel> m_secondaries; // by text length
};

// Every text's key, back to back in one buffer: comparing keys byte by byte orders the texts. The
// buffers for one text are kept between texts, so making a key allocates nothing in the common case.
class KeyMaker {
public:
    explicit KeyMaker(const char* locale)
        : m_collator(openCaseInsensitiveCollator(locale))
        , m_ascii(m_collator.get())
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
        if (m_ascii.append(utf8, keys))
            return;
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
    AsciiKeys m_ascii;
    std::vector<UChar> m_units;
    std::vector<uint8_t> m_key = std::vector<uint8_t>(256);
};

// A text's place in the sort: its key's first 16 bytes, big-endian, so that most comparisons and
// the radix passes need not reach into the key buffer.
struct Keyed {
    uint64_t head[2];
    uint32_t position;
};

constexpr unsigned kHeadBytes = 16;

void fillHead(std::string_view key, Keyed& keyed)
{
    std::array<char, kHeadBytes> bytes {};
    std::memcpy(bytes.data(), key.data(), std::min<std::size_t>(key.size(), bytes.size()));
    for (unsigned word = 0; word < 2; ++word) {
        uint64_t value;
        std::memcpy(&value, bytes.data() + 8 * word, sizeof value);
        if constexpr (std::endian::native == std::endian::little)
            value = __builtin_bswap64(value);
        keyed.head[word] = value;
    }
}

unsigned headByte(const Keyed& keyed, unsigned depth)
{
    return static_cast<unsigned>(keyed.head[depth / 8] >> (56 - 8 * (depth % 8))) & 0xFF;
}

// Below this many texts a comparison sort beats another radix pass.
constexpr std::size_t kComparisonSortBelow = 48;

// Most significant byte first over the heads; each part alike in its first depth bytes. Parts
// that are small, or alike in the whole head, are sorted by the full comparison.
template <typename Less>
void radixSort(Keyed* first, Keyed* scratch, std::size_t count, unsigned depth, const Less& less)
{
    while (depth < kHeadBytes && count >= kComparisonSortBelow) {
        std::array<std::size_t, 256> counts {};
        for (std::size_t i = 0; i < count; ++i)
            ++counts[headByte(first[i], depth)];
        if (counts[headByte(first[0], depth)] == count) {
            ++depth;
            continue;
        }
        std::array<std::size_t, 256> starts;
        std::size_t start = 0;
        for (unsigned byte = 0; byte < 256; ++byte) {
            starts[byte] = start;
            start += counts[byte];
        }
        for (std::size_t i = 0; i < count; ++i)
            scratch[starts[headByte(first[i], depth)]++] = first[i];
        std::copy(scratch, scratch + count, first);
        start = 0;
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (counts[byte] > 1)
                radixSort(first + start, scratch + start, counts[byte], depth + 1, less);
            start += counts[byte];
        }
        return;
    }
    std::sort(first, first + count, less);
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
    // Text i's key runs from starts[i] to starts[i + 1].
    std::vector<std::size_t> starts;
    starts.reserve(texts.size() + 1);
    std::vector<Keyed> keyed(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        starts.push_back(keys.size());
        maker.append(texts[i], keys);
        fillHead(std::string_view(keys).substr(starts.back()), keyed[i]);
        keyed[i].position = static_cast<uint32_t>(i);
    }
    starts.push_back(keys.size());
    const std::string_view all(keys);
    const auto keyOf = [&](uint32_t position) { return all.substr(starts[position], starts[position + 1] - starts[position]); };
    const auto less = [&](const Keyed& a, const Keyed& b) {
        if (a.head[0] != b.head[0])
            return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1])
            return a.head[1] < b.head[1];
        if (const int order = keyOf(a.position).compare(keyOf(b.position)))
            return order < 0;
        if (ties != CollationTies::KeepOrder) {
            if (const int order = texts[a.position].compare(texts[b.position]))
                return order < 0;
        }
        return a.position < b.position;
    };
    std::vector<Keyed> scratch(keyed.size());
    radixSort(keyed.data(), scratch.data(), keyed.size(), 0, less);
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // Equal texts are neighbours, the last given last; most neighbours differ in their heads.
        if (ties == CollationTies::ByBytesLastOfEqual && i + 1 < keyed.size() && keyed[i].head[0] == keyed[i + 1].head[0]
            && keyed[i].head[1] == keyed[i + 1].head[1] && texts[keyed[i].position] == texts[keyed[i + 1].position])
            continue;
        order.push_back(keyed[i].position);
    }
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
