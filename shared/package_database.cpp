#include "shared/package_database.h"

#include "shared/byte_scan.h"
#include "shared/large_pages.h"
#include "shared/names.h"
#include "shared/text_decoding.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace tw {

namespace {

// A remainder shorter than this, in UTF-16 code units, is not parsed.
constexpr std::size_t kShortestParsedRemainder = 11;
static_assert(std::string_view(names::kInstalledMarker).size() >= kShortestParsedRemainder);

// A marker is found from two adjacent bytes of it (its anchor) so that one scan finds blank lines
// and markers together. Anchors that are rare in status files keep the scan fast.
struct Marker {
    std::string_view text;
    BytePair anchor { '\n', '\n' };
    std::size_t anchorOffset = 0;
    bool findable = false;

    explicit Marker(std::string_view markerText, std::string_view anchorText = {})
        : text(markerText)
        , findable(!markerText.empty() && markerText.find('\n') == std::string_view::npos)
    {
        // A marker that cannot lie within a line is never found; its anchor repeats the blank line's.
        if (!findable)
            return;
        if (auto at = text.find(anchorText); !anchorText.empty() && at != std::string_view::npos)
            anchorOffset = at;
        anchor.first = text[anchorOffset];
        anchor.second = anchorOffset + 1 < text.size() ? text[anchorOffset + 1] : '\0';
    }
};

enum LineKind : unsigned { IdentifierLine = 1, SecondLine = 2, InstalledLine = 4 };

// Only blank lines and markers are looked at: a line is found around the marker in it, so the
// many lines without one cost no more than the scan over their bytes.
class RecordCutter {
public:
    // A text that is not final is a piece of a longer one: its records are cut up to the last
    // one that may go on past the piece, and run() tells where that one starts.
    RecordCutter(std::string_view text, std::string_view secondMarker,
        const std::function<void(const InstalledRecordLines&)>& visit, bool final = true)
        : m_text(text)
        // "Pa", "Ve" and "Na" start few words of a status file; "ok" is rarer than "in".
        , m_markers { Marker(names::kPackageMarker), Marker(secondMarker), Marker(names::kInstalledMarker, "ok") }
        , m_visit(visit)
        , m_final(final)
    {
    }

    // The offset of the first byte not yet cut into records: the text's size once it is final.
    std::size_t run()
    {
        if (!startRecord(0))
            return m_text.size();
        const std::array<BytePair, 4> anchors { BytePair { '\n', '\n' }, m_markers[0].anchor, m_markers[1].anchor, m_markers[2].anchor };
        const bool reachedEnd = forEachPair(m_text.data(), m_text.size(), anchors, [this](std::size_t at) {
            // Hits within a first line that started the record again are behind it.
            if (at < m_recordStart)
                return true;
            if (m_text[at] != '\n')
                marker(at);
            else if (at + 1 < m_text.size() && m_text[at + 1] == '\n')
                endRecord(at + 1);
            return !m_stopped;
        });
        if (!reachedEnd)
            return m_text.size();
        if (!m_final)
            return m_recordStart;
        // No blank line follows the rest: it is the last record.
        classifyLine();
        finishRecord();
        return m_text.size();
    }

private:
    // Starts a record at the given offset; false when the remainder is too short to parse.
    bool startRecord(std::size_t at)
    {
        for (;;) {
            m_recordStart = at;
            m_lineKinds = 0;
            m_identifierLine = m_secondLine = {};
            m_installed = false;
            // Within a piece the remainder's length is not known yet. Going on cannot visit a
            // record that a short remainder would have held: a visited record holds the installed
            // marker, longer than the shortest parsed remainder.
            m_stopped = m_final && !hasUTF16LengthAtLeast(m_text.substr(at), kShortestParsedRemainder);
            if (m_stopped)
                return false;
            // A first line of one character is cut off: the record starts again after it.
            const std::size_t end = m_text.find('\n', at);
            if (end == std::string_view::npos || end == at || end - at > 3 || utf16Length(m_text.substr(at, end - at)) != 1)
                return true;
            at = end + 1;
        }
    }

    void marker(std::size_t at)
    {
        unsigned kinds = 0;
        for (unsigned kind = 0; kind < 3; ++kind) {
            const Marker& marker = m_markers[kind];
            if (!marker.findable || m_text[at] != marker.anchor.first || at - m_recordStart < marker.anchorOffset)
                continue;
            const std::size_t start = at - marker.anchorOffset;
            if (m_text.size() - start < marker.text.size())
                continue;
            if (!std::memcmp(m_text.data() + start, marker.text.data(), marker.text.size()))
                kinds |= 1u << kind;
        }
        if (!kinds)
            return;
        // A marker holds no line end, so its line is the anchor's.
        if (m_lineKinds && at < m_lineEnd) {
            m_lineKinds |= kinds;
            return;
        }
        classifyLine();
        // The byte before a record's start is a line end, so the line never starts before it.
        const std::size_t before = m_text.rfind('\n', at);
        m_lineStart = before == std::string_view::npos ? 0 : before + 1;
        m_lineEnd = std::min(m_text.find('\n', at), m_text.size());
        m_lineKinds = kinds;
    }

    // The line end at the given offset follows another line end of this record: a blank line.
    void endRecord(std::size_t at)
    {
        classifyLine();
        finishRecord();
        startRecord(at + 1);
    }

    // Files the line whose markers were found last by the first of its kinds.
    void classifyLine()
    {
        if (!m_lineKinds)
            return;
        const std::string_view line = m_text.substr(m_lineStart, m_lineEnd - m_lineStart);
        if (m_lineKinds & IdentifierLine)
            m_identifierLine = line;
        else if (m_lineKinds & SecondLine)
            m_secondLine = line;
        else if (m_lineKinds & InstalledLine)
            m_installed = true;
        m_lineKinds = 0;
    }

    void finishRecord()
    {
        if (m_installed)
            m_visit(InstalledRecordLines { m_identifierLine, m_secondLine });
    }

    const std::string_view m_text;
    const Marker m_markers[3];
    const std::function<void(const InstalledRecordLines&)>& m_visit;
    const bool m_final;
    std::size_t m_recordStart = 0;
    std::size_t m_lineStart = 0;
    std::size_t m_lineEnd = 0;
    bool m_stopped = false;
    unsigned m_lineKinds = 0;
    std::string_view m_identifierLine;
    std::string_view m_secondLine;
    bool m_installed = false;
};

// Keeps the last entry of each identifier, in the order of those entries.
void keepLastOfEachIdentifier(std::vector<InstalledPackage>& packages)
{
    const std::size_t count = packages.size();
    if (count < 2)
        return;
    // Open addressing without an allocation per entry. A slot holds an entry's index + 1 (0:
    // empty) in its low bits and the top bits of the identifier's hash in the others, so that a
    // probe reads an entry only when those match. An entry takes some bytes of the database (at
    // most twice its capped size once decoded), so 32 bits hold an index and some hash.
    static_assert(2 * std::uint64_t { kMaxPackageDatabaseBytes } < (std::uint64_t { 1 } << 31));
    const unsigned indexBits = static_cast<unsigned>(std::bit_width(count));
    const std::uint32_t indexMask = (std::uint32_t { 1 } << indexBits) - 1;
    std::size_t capacity = 4;
    while (capacity < 2 * count)
        capacity *= 2;
    // A table as large as its large pages: the table is touched all over at once.
    capacity = LargePageAllocator<std::uint32_t>::rounded(capacity);
    std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> slots(capacity, 0);
    std::vector<bool> superseded(count, false);
    const std::hash<std::string_view> hash;
    // The slots are visited at random, so each is asked for some entries ahead: the waits for
    // memory overlap.
    constexpr std::size_t kAhead = 8;
    std::size_t hashes[kAhead];
    auto lookAhead = [&](std::size_t index) {
        hashes[index % kAhead] = hash(packages[index].identifier);
        __builtin_prefetch(&slots[hashes[index % kAhead] & (capacity - 1)], 1);
    };
    for (std::size_t index = 0; index < std::min(count, kAhead); ++index)
        lookAhead(index);
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t hashed = hashes[index % kAhead];
        if (index + kAhead < count)
            lookAhead(index + kAhead);
        const std::uint32_t entry = static_cast<std::uint32_t>(index + 1)
            | static_cast<std::uint32_t>(hashed >> (32 + indexBits) << indexBits);
        const std::string_view identifier = packages[index].identifier;
        for (std::size_t slot = hashed & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
            const std::uint32_t held = slots[slot];
            if (!held) {
                slots[slot] = entry;
                break;
            }
            const std::size_t heldIndex = (held & indexMask) - 1;
            if ((held & ~indexMask) == (entry & ~indexMask) && packages[heldIndex].identifier == identifier) {
                superseded[heldIndex] = true;
                slots[slot] = entry;
                break;
            }
        }
    }
    std::size_t kept = 0;
    for (std::size_t index = 0; index < count; ++index) {
        if (superseded[index])
            continue;
        if (kept != index)
            packages[kept] = std::move(packages[index]);
        ++kept;
    }
    packages.resize(kept);
}

} // namespace

std::string decodePackageDatabaseBuffer(std::string bytes)
{
    return decodeFirstOf(std::move(bytes), kTextFallbackEncodings).value_or(std::string());
}

std::string decodePackageDatabase(std::string_view bytes)
{
    return decodePackageDatabaseBuffer(std::string(bytes));
}

std::string readPackageDatabaseText(Files& files)
{
    auto bytes = files.readRegular(names::kPackageDatabasePath, kMaxPackageDatabaseBytes);
    return bytes ? decodePackageDatabaseBuffer(std::move(*bytes)) : std::string();
}

void forEachInstalledRecord(std::string_view text, std::string_view secondMarker,
    const std::function<void(const InstalledRecordLines&)>& visit)
{
    RecordCutter(text, secondMarker, visit).run();
}

void appendLineValue(std::string_view line, std::string& value)
{
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos)
        return;
    const std::string_view words = line.substr(firstSpace + 1);
    value.reserve(value.size() + words.size());
    for (std::size_t at = 0; at < words.size();) {
        const auto space = words.find(' ', at);
        value.append(words.substr(at, space - at));
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
}

std::string lineValue(std::string_view line)
{
    std::string value;
    appendLineValue(line, value);
    return value;
}

namespace {

// Gathers the inventory from installed records: exclusions left out, the last entry of an
// identifier kept.
class InventoryBuilder {
public:
    explicit InventoryBuilder(const PlistValue::Dict* settings)
        : m_settings(settings)
    {
    }

    void add(const InstalledRecordLines& record)
    {
        // Growing eightfold touches far less memory on the way than doubling, and capacity not
        // yet used is never touched, so it takes no resident memory; past a million entries
        // doubling keeps the reservation modest.
        if (m_packages.size() == m_packages.capacity()) {
            const std::size_t capacity = m_packages.capacity();
            m_packages.reserve(capacity < 64 ? 64 : capacity < (1u << 20) ? capacity * 8 : capacity * 2);
        }
        // Made in place: the entry's memory is written once.
        InstalledPackage& package = m_packages.emplace_back();
        appendLineValue(record.identifierLine, package.identifier);
        // Exclusion is by presence of the key, whatever its value.
        if (m_settings && m_settings->count(package.identifier)) {
            m_packages.pop_back();
            return;
        }
        appendLineValue(record.secondLine, package.version);
    }

    std::size_t size() const { return m_packages.size(); }
    // Room for the entries expected, made at once: growing would copy those gathered so far into
    // fresh memory, and the pages of both cost more than the copy.
    void expect(std::size_t entries)
    {
        if (entries <= m_packages.capacity())
            return;
        const std::size_t bytes = entries * sizeof(InstalledPackage);
        const std::size_t rounded = largePageRounded(bytes, kAllocatorBytes);
        m_packages.reserve(rounded / sizeof(InstalledPackage));
        if (rounded == bytes) {
            // Too small for large pages: its small pages are made at once.
            populatePages(m_packages.data(), bytes);
            return;
        }
        m_largePages = { m_packages.data(), m_packages.capacity() * sizeof(InstalledPackage) };
        preferLargePages(m_largePages.first, m_largePages.second);
    }

    std::vector<InstalledPackage> finish()
    {
        keepLastOfEachIdentifier(m_packages);
        preferLargePages(m_largePages.first, m_largePages.second, false);
        return std::move(m_packages);
    }

private:
    // The allocator's own bytes around a block it maps by itself.
    static constexpr std::size_t kAllocatorBytes = 32;

    const PlistValue::Dict* m_settings;
    std::vector<InstalledPackage> m_packages;
    // The entries' block while it is filled, where large pages were asked for.
    std::pair<void*, std::size_t> m_largePages { nullptr, 0 };
};

// The entries of a file of the given size, from those in its first bytes with an eighth more for
// files whose start is not like the rest; never more than its smallest records could hold.
std::size_t expectedEntries(std::size_t entries, std::size_t bytes, std::size_t fileBytes)
{
    constexpr std::size_t kSmallestInstalledRecord = std::string_view(names::kInstalledMarker).size() + 2;
    if (fileBytes <= bytes)
        return entries;
    const double estimate = static_cast<double>(entries) * static_cast<double>(fileBytes) / static_cast<double>(bytes) * 1.125;
    return static_cast<std::size_t>(std::min(estimate, static_cast<double>(fileBytes / kSmallestInstalledRecord)));
}

} // namespace

std::vector<InstalledPackage> installedPackageInventory(std::string_view text, const PlistValue::Dict* settings)
{
    InventoryBuilder builder(settings);
    forEachInstalledRecord(text, names::kVersionMarker, [&](const InstalledRecordLines& record) { builder.add(record); });
    return builder.finish();
}

bool forEachInstalledRecordOfDatabase(Files& files, std::string_view secondMarker,
    const std::function<void(const InstalledRecordLines&)>& visit,
    const std::function<void(std::size_t pieceBytes, std::size_t fileBytes)>& afterFirstPiece)
{
    auto reading = files.openRegular(names::kPackageDatabasePath, kMaxPackageDatabaseBytes);
    if (!reading)
        return true;
    // Never zeroed: its pages are made at once and first written by the read.
    std::size_t capacity = kPackageDatabasePieceBytes;
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    populatePages(buffer.get(), capacity);
    std::size_t filled = 0;
    bool firstPiece = true;
    for (;;) {
        // A record that fills the buffer doubles it: a record is scanned again only as often as
        // the buffer doubles, and the buffer stays under twice the record and within the cap.
        if (filled == capacity) {
            if (capacity > kMaxPackageDatabaseBytes)
                return false;
            capacity = std::min(2 * capacity, kMaxPackageDatabaseBytes + 1);
            auto larger = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(larger.get(), buffer.get(), filled);
            buffer = std::move(larger);
        }
        bool final = false;
        while (!final && filled < capacity) {
            const auto got = reading->read(buffer.get() + filled, capacity - filled);
            if (!got)
                return false;
            final = *got == 0;
            filled += *got;
        }
        const std::string_view piece(buffer.get(), filled);
        const std::size_t cut = RecordCutter(piece, secondMarker, visit, final).run();
        if (firstPiece && !final && cut && afterFirstPiece)
            afterFirstPiece(cut, reading->sizeWhenOpened());
        firstPiece = false;
        // A record starts after a line end, so the cut never splits a character.
        if (!isValidUTF8(piece.substr(0, final ? filled : cut)))
            return false;
        if (final)
            return true;
        std::memmove(buffer.get(), buffer.get() + cut, filled - cut);
        filled -= cut;
    }
}

std::vector<InstalledPackage> readInstalledPackageInventory(Files& files, const PlistValue::Dict* settings)
{
    InventoryBuilder builder(settings);
    const bool read = forEachInstalledRecordOfDatabase(
        files, names::kVersionMarker, [&](const InstalledRecordLines& record) { builder.add(record); },
        [&](std::size_t pieceBytes, std::size_t fileBytes) { builder.expect(expectedEntries(builder.size(), pieceBytes, fileBytes)); });
    if (read)
        return builder.finish();
    return installedPackageInventory(readPackageDatabaseText(files), settings);
}

} // namespace tw
