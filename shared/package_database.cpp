#include "shared/package_database.h"

#include "shared/byte_scan.h"
#include "shared/names.h"
#include "shared/text_decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tw {

namespace {

// A remainder shorter than this, in UTF-16 code units, is not parsed.
constexpr std::size_t kShortestParsedRemainder = 11;
static_assert(std::string_view(names::kInstalledMarker).size() >= kShortestParsedRemainder);

// A marker is found from two adjacent bytes of it (its anchor) so that one scan finds line ends
// and markers together. Anchors that are rare in status files keep the scan fast.
struct Marker {
    std::string_view text;
    BytePair anchor;
    std::size_t anchorOffset = 0;

    explicit Marker(std::string_view markerText, std::string_view anchorText = {})
        : text(markerText)
    {
        if (text.empty() || text.find('\n') != std::string_view::npos) {
            anchor = BytePair { '\n', '\0' }; // never within a line: never found
            return;
        }
        if (auto at = text.find(anchorText); !anchorText.empty() && at != std::string_view::npos)
            anchorOffset = at;
        anchor.first = text[anchorOffset];
        anchor.second = anchorOffset + 1 < text.size() ? text[anchorOffset + 1] : '\0';
    }
};

enum LineKind : unsigned { IdentifierLine = 1, SecondLine = 2, InstalledLine = 4 };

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
        const std::array<BytePair, 3> anchors { m_markers[0].anchor, m_markers[1].anchor, m_markers[2].anchor };
        const bool reachedEnd = forEachLineEndOrPair(m_text.data(), m_text.size(), anchors, [this](std::size_t at) {
            if (m_text[at] == '\n')
                lineEnd(at);
            else
                anchor(at);
            return !m_stopped;
        });
        if (!reachedEnd)
            return m_text.size();
        if (!m_final)
            return m_recordStart;
        // No blank line follows the rest: it is the last record.
        classifyLine(m_text.size());
        finishRecord();
        return m_text.size();
    }

private:
    // Starts a record at the given offset; false when the remainder is too short to parse.
    bool startRecord(std::size_t at)
    {
        m_recordStart = m_lineStart = at;
        m_onFirstLine = true;
        m_lineKinds = 0;
        m_identifierLine = m_secondLine = {};
        m_installed = false;
        // Within a piece the remainder's length is not known yet. Going on cannot visit a record
        // that a short remainder would have held: a visited record holds the installed marker,
        // longer than the shortest parsed remainder.
        m_stopped = m_final && !hasUTF16LengthAtLeast(m_text.substr(at), kShortestParsedRemainder);
        return !m_stopped;
    }

    void anchor(std::size_t at)
    {
        for (unsigned kind = 0; kind < 3; ++kind) {
            const Marker& marker = m_markers[kind];
            if (m_text[at] != marker.anchor.first || at - m_lineStart < marker.anchorOffset)
                continue;
            const std::size_t start = at - marker.anchorOffset;
            if (m_text.size() - start < marker.text.size())
                continue;
            if (!std::memcmp(m_text.data() + start, marker.text.data(), marker.text.size()))
                m_lineKinds |= 1u << kind;
        }
    }

    void lineEnd(std::size_t at)
    {
        if (at == m_lineStart) {
            // An empty line: after a newline of this record it closes the record (the newline
            // pair); as the record's first line it is simply empty.
            if (at > m_recordStart) {
                finishRecord();
                startRecord(at + 1);
                return;
            }
            m_onFirstLine = false;
            m_lineStart = at + 1;
            return;
        }
        if (m_onFirstLine) {
            m_onFirstLine = false;
            // The record is cut at the first newline when that newline is the second character
            // of the remainder; the one character holds no marker.
            if (at - m_lineStart <= 3 && utf16Length(m_text.substr(m_lineStart, at - m_lineStart)) == 1) {
                startRecord(at + 1);
                return;
            }
        }
        classifyLine(at);
        m_lineStart = at + 1;
    }

    void classifyLine(std::size_t end)
    {
        const std::string_view line = m_text.substr(m_lineStart, end - m_lineStart);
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
    bool m_onFirstLine = true;
    bool m_stopped = false;
    unsigned m_lineKinds = 0;
    std::string_view m_identifierLine;
    std::string_view m_secondLine;
    bool m_installed = false;
};

// Keeps the last entry of each identifier, in the order of those entries.
void keepLastOfEachIdentifier(std::vector<InstalledPackage>& packages)
{
    if (packages.size() < 2)
        return;
    // Open addressing over indices: no allocation per entry.
    std::size_t capacity = 4;
    while (capacity < 2 * packages.size())
        capacity *= 2;
    constexpr std::size_t kEmpty = SIZE_MAX;
    std::vector<std::size_t> slots(capacity, kEmpty);
    std::vector<bool> superseded(packages.size(), false);
    const std::hash<std::string_view> hash;
    for (std::size_t index = 0; index < packages.size(); ++index) {
        const std::string_view identifier = packages[index].identifier;
        for (std::size_t slot = hash(identifier) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
            if (slots[slot] == kEmpty) {
                slots[slot] = index;
                break;
            }
            if (packages[slots[slot]].identifier == identifier) {
                superseded[slots[slot]] = true;
                slots[slot] = index;
                break;
            }
        }
    }
    std::size_t kept = 0;
    for (std::size_t index = 0; index < packages.size(); ++index) {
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

std::string lineValue(std::string_view line)
{
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos)
        return {};
    const std::string_view words = line.substr(firstSpace + 1);
    std::string value;
    value.reserve(words.size());
    for (std::size_t at = 0; at < words.size();) {
        const auto space = words.find(' ', at);
        value.append(words.substr(at, space - at));
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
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
        std::string identifier = lineValue(record.identifierLine);
        // Exclusion is by presence of the key, whatever its value.
        if (m_settings && m_settings->count(identifier))
            return;
        // Growing eightfold touches far less memory on the way than doubling, and capacity not
        // yet used is never touched, so it takes no resident memory; past a million entries
        // doubling keeps the reservation modest.
        if (m_packages.size() == m_packages.capacity()) {
            const std::size_t capacity = m_packages.capacity();
            m_packages.reserve(capacity < 64 ? 64 : capacity < (1u << 20) ? capacity * 8 : capacity * 2);
        }
        m_packages.push_back(InstalledPackage { std::move(identifier), lineValue(record.secondLine) });
    }

    std::vector<InstalledPackage> finish()
    {
        keepLastOfEachIdentifier(m_packages);
        return std::move(m_packages);
    }

private:
    const PlistValue::Dict* m_settings;
    std::vector<InstalledPackage> m_packages;
};

// The inventory of the database file read in pieces; nullopt when the file is not UTF-8 (or
// cannot be read to its end), which the caller then reads whole and decodes.
std::optional<std::vector<InstalledPackage>> inventoryOfUTF8File(Files& files, const PlistValue::Dict* settings)
{
    InventoryBuilder builder(settings);
    const std::function<void(const InstalledRecordLines&)> add = [&](const InstalledRecordLines& record) { builder.add(record); };
    auto reading = files.openRegular(names::kPackageDatabasePath, kMaxPackageDatabaseBytes);
    if (!reading)
        return builder.finish();
    std::string buffer(kPackageDatabasePieceBytes, '\0');
    std::size_t filled = 0;
    for (;;) {
        // A record that fills the buffer doubles it: a record is scanned again only as often as
        // the buffer doubles, and the buffer stays under twice the record and within the cap.
        if (filled == buffer.size()) {
            if (buffer.size() > kMaxPackageDatabaseBytes)
                return std::nullopt;
            buffer.resize(std::min(2 * buffer.size(), kMaxPackageDatabaseBytes + 1));
        }
        bool final = false;
        while (!final && filled < buffer.size()) {
            const auto got = reading->read(buffer.data() + filled, buffer.size() - filled);
            if (!got)
                return std::nullopt;
            final = *got == 0;
            filled += *got;
        }
        const std::string_view piece(buffer.data(), filled);
        const std::size_t cut = RecordCutter(piece, names::kVersionMarker, add, final).run();
        // A record starts after a line end, so the cut never splits a character.
        if (!isValidUTF8(piece.substr(0, final ? filled : cut)))
            return std::nullopt;
        if (final)
            return builder.finish();
        std::memmove(buffer.data(), buffer.data() + cut, filled - cut);
        filled -= cut;
    }
}

} // namespace

std::vector<InstalledPackage> installedPackageInventory(std::string_view text, const PlistValue::Dict* settings)
{
    InventoryBuilder builder(settings);
    forEachInstalledRecord(text, names::kVersionMarker, [&](const InstalledRecordLines& record) { builder.add(record); });
    return builder.finish();
}

std::vector<InstalledPackage> readInstalledPackageInventory(Files& files, const PlistValue::Dict* settings)
{
    if (auto packages = inventoryOfUTF8File(files, settings))
        return std::move(*packages);
    return installedPackageInventory(readPackageDatabaseText(files), settings);
}

} // namespace tw
