/*
 * Turns a repository index into a compact byte string and back. encodeIndex writes the magic, the
 * format version, a flags byte and the package count, then each package sorted by name, with the
 * name stored as the length it shares with the previous name plus the rest, followed by its
 * version. decodeIndex reads the same layout and rejects any input that breaks the bounds: wrong
 * magic or version, unknown flags, too many packages, names out of order, oversized fields or
 * trailing bytes. When given an allowance, it charges each entry to it before keeping the entry.
 */
#include "service/index_codec.h"

#include <algorithm>
#include <vector>

namespace tw::service {

namespace {

constexpr std::string_view kMagic = "TWIX";
constexpr std::uint8_t kAvailable = 1;
// As long as a Packages line may be: a longer name or version never came from a repository.
constexpr std::size_t kMaxFieldBytes = 64 * 1024;
// The smallest entry: shared length, suffix length, version length and one version byte.
constexpr std::size_t kMinEntryBytes = 4;

// Seven bits per byte, low bits first, with the high bit set while more bytes follow; for example,
// 300 is written as 0xAC then 0x02.
void putNumber(std::string& out, std::size_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

class Reader {
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }

    // A number of at most four bytes (below 2^28): every count and length here is far smaller.
    std::optional<std::size_t> number()
    {
        std::size_t value = 0;
        // At most four rounds; a fourth byte that still has its high bit set makes the number fail
        // rather than grow past 28 bits.
        for (int shift = 0; shift < 28; shift += 7) {
            if (m_at == m_bytes.size())
                return std::nullopt;
            const auto byte = static_cast<unsigned char>(m_bytes[m_at++]);
            value |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        return std::nullopt;
    }

    std::optional<std::string_view> bytes(std::size_t count)
    {
        // Compares count with what is left, so a huge count cannot overflow m_at + count.
        if (count > m_bytes.size() - m_at)
            return std::nullopt;
        const auto taken = m_bytes.substr(m_at, count);
        m_at += count;
        return taken;
    }

    std::size_t left() const { return m_bytes.size() - m_at; }

private:
    std::string_view m_bytes;
    std::size_t m_at { 0 };
};

} // namespace

std::string encodeIndex(const RepositoryIndex& index)
{
    std::vector<const PackageVersions::value_type*> entries;
    entries.reserve(index.versions.size());
    for (const auto& entry : index.versions)
        entries.push_back(&entry);
    // Sorting by name puts shared prefixes next to each other and gives the decoder its strictly
    // rising order to check.
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    std::string out(kMagic);
    out.push_back(static_cast<char>(kIndexFormatVersion));
    out.push_back(static_cast<char>(index.available ? kAvailable : 0));
    putNumber(out, entries.size());
    std::string_view previous;
    for (const auto* entry : entries) {
        const std::string& name = entry->first;
        // After "libc6", "libcap2" shares 4 bytes, so 4 and 3 are written, then "ap2".
        const auto differ = std::mismatch(previous.begin(), previous.end(), name.begin(), name.end());
        const auto shared = static_cast<std::size_t>(differ.first - previous.begin());
        putNumber(out, shared);
        putNumber(out, name.size() - shared);
        out.append(name, shared);
        putNumber(out, entry->second.size());
        out.append(entry->second);
        previous = name;
    }
    return out;
}

std::optional<RepositoryIndex> decodeIndex(std::string_view bytes, std::size_t maxPackages, MemoryAllowance* allowance)
{
    Reader reader(bytes);
    const auto magic = reader.bytes(kMagic.size());
    const auto header = reader.bytes(2);
    if (!magic || *magic != kMagic || !header || static_cast<std::uint8_t>((*header)[0]) != kIndexFormatVersion)
        return std::nullopt;
    const auto flags = static_cast<std::uint8_t>((*header)[1]);
    const auto count = reader.number();
    // Rejects unknown flag bits, a count above maxPackages, and an unavailable index that still
    // lists packages.
    if ((flags & ~kAvailable) != 0 || !count || *count > maxPackages || (!(flags & kAvailable) && *count != 0))
        return std::nullopt;

    RepositoryIndex index;
    index.available = flags & kAvailable;
    // Each entry takes at least four bytes, so a forged count cannot make the reservation exceed
    // what the remaining input could hold.
    index.versions.reserve(std::min(*count, reader.left() / kMinEntryBytes));
    std::string previous, name;
    for (std::size_t i = 0; i < *count; ++i) {
        const auto shared = reader.number();
        const auto rest = shared ? reader.number() : std::nullopt;
        // shared is checked against the previous name first, which keeps kMaxFieldBytes - shared
        // from wrapping; the name then stays within kMaxFieldBytes.
        if (!rest || *shared > previous.size() || *rest > kMaxFieldBytes - *shared)
            return std::nullopt;
        const auto suffix = reader.bytes(*rest);
        const auto versionLength = suffix ? reader.number() : std::nullopt;
        const auto version = versionLength && *versionLength <= kMaxFieldBytes ? reader.bytes(*versionLength) : std::nullopt;
        if (!version || version->empty())
            return std::nullopt;
        name.assign(previous, 0, *shared);
        name.append(*suffix);
        // In strictly rising order, so no name comes twice and none is empty.
        if (name.empty() || (i > 0 && !(previous < name)))
            return std::nullopt;
        // When the allowance refuses an entry, the whole decode fails and nothing is returned.
        if (allowance && !allowance->take(entryFootprint(name.size(), version->size())))
            return std::nullopt;
        index.versions.emplace(name, *version);
        // The swap keeps name's buffer to be reused by the next entry.
        previous.swap(name);
    }
    // Bytes left after the last entry make the whole input invalid.
    if (reader.left() != 0)
        return std::nullopt;
    return index;
}

} // namespace tw::service
