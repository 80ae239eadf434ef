/*
 * Decides, before any parser runs, whether a property list's containers nest within a depth limit,
 * choosing the check by the binary magic. XML is scanned as text, counting opening and closing
 * array and dict tags. A binary document is walked as an object graph from the trailer's top
 * object. Each object's height is remembered, an object reached again while still being walked
 * counts as a cycle and fails, and dictionary keys must be text without zero characters. Every
 * offset and count is bounded before use, so reads stay inside the buffer.
 */
#include "shared/property_list_precheck.h"

#include <cstdint>
#include <algorithm>
#include <vector>

namespace tw {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";

// Callers pass at no greater than text.size(), so the subtraction does not wrap.
bool startsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// A name counts only when followed by '>', '/' or whitespace, so "<dictionary>" or "<arrays>" is
// not counted; the end of the text does not end a name.
bool endsTagName(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return false;
    char c = text[at];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Counts <array> and <dict> elements textually. Text content cannot hold a raw '<', so only
// comments and CDATA could inflate the count, which errs on the side of refusing.
bool xmlNestingWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        bool closing = at + 1 < text.size() && text[at + 1] == '/';
        std::size_t name = at + (closing ? 2 : 1);
        std::size_t nameLength = 0;
        if (startsWith(text, name, "array"))
            nameLength = 5;
        else if (startsWith(text, name, "dict"))
            nameLength = 4;
        if (!nameLength || !endsTagName(text, name + nameLength))
            continue;
        if (closing) {
            // A stray closing tag stops at zero, so unmatched closes cannot lower the count below
            // the real nesting.
            depth = depth > 0 ? depth - 1 : 0;
            continue;
        }
        std::size_t end = text.find('>', name + nameLength);
        if (end == std::string_view::npos)
            return true; // an unterminated tag: the parser refuses it
        // end lies past the tag name, so end - 1 is within the text; a self-closing container adds
        // no depth.
        if (text[end - 1] == '/')
            continue; // <array/>
        // With maxDepth 64, the 65th open container still unclosed returns false.
        if (++depth > maxDepth)
            return false;
    }
    return true;
}

// The object graph of a binary property list, read only as far as containers and references go.
class BinaryGraph {
public:
    explicit BinaryGraph(std::string_view bytes)
        : m_bytes(bytes)
    {
    }

    bool safeToParse(int maxDepth)
    {
        constexpr std::size_t kTrailer = 32;
        if (m_bytes.size() < kBinaryMagic.size() + kTrailer)
            return false;
        // The last 32 bytes are the trailer: the offset size at byte 6, the reference size at byte
        // 7, then three 8-byte big-endian numbers (object count, top object, offset-table start).
        std::size_t trailer = m_bytes.size() - kTrailer;
        m_offsetSize = byteAt(trailer + 6);
        m_refSize = byteAt(trailer + 7);
        std::uint64_t objectCount = bigEndian(trailer + 8, 8);
        std::uint64_t top = bigEndian(trailer + 16, 8);
        m_tableStart = bigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return false;
        if (objectCount == 0 || top >= objectCount || m_tableStart < kBinaryMagic.size() || m_tableStart > trailer)
            return false;
        // Division keeps the product from overflowing; passing guarantees every offset-table entry
        // read later lies between the table start and the trailer.
        if (objectCount > (trailer - m_tableStart) / m_offsetSize)
            return false;
        m_objectCount = objectCount;
        m_state.assign(objectCount, Unvisited);
        m_keyState.assign(objectCount, Unvisited);
        m_height.assign(objectCount, 0);
        m_maxDepth = maxDepth;
        return visit(top, 0);
    }

private:
    enum State : std::uint8_t { Unvisited, Visiting, Done };

    unsigned byteAt(std::uint64_t at) const { return static_cast<unsigned char>(m_bytes[at]); }

    std::uint64_t bigEndian(std::uint64_t at, unsigned size) const
    {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i)
            value = value << 8 | byteAt(at + i);
        return value;
    }

    // The member count after a marker whose low nibble is 0xF, and where the members start.
    bool extendedCount(std::uint64_t at, std::uint64_t& count, std::uint64_t& start) const
    {
        // An extended count is an integer object: marker 0x1n followed by 2^n big-endian bytes, so
        // 0x11 means a two-byte count.
        if (at >= m_tableStart || byteAt(at) >> 4 != 0x1)
            return false;
        unsigned countSize = 1u << (byteAt(at) & 0xF);
        // The low nibble can be as large as 15; only sizes up to 8 bytes that end before the
        // offset table pass.
        if (countSize > 8 || at + 1 + countSize > m_tableStart)
            return false;
        count = bigEndian(at + 1, countSize);
        start = at + 1 + countSize;
        return true;
    }

    // An ASCII or UTF-16 text without a zero character. Remembered, since many dictionaries may
    // share one long key.
    bool isCleanKey(std::uint64_t object)
    {
        // A refused key stays Visiting, so later dictionaries sharing it get false without another
        // scan.
        if (m_keyState[object] == Unvisited) {
            m_keyState[object] = Visiting;
            if (scanKey(object))
                m_keyState[object] = Done;
        }
        return m_keyState[object] == Done;
    }

    bool scanKey(std::uint64_t object) const
    {
        std::uint64_t offset = bigEndian(m_tableStart + object * m_offsetSize, m_offsetSize);
        if (offset < kBinaryMagic.size() || offset >= m_tableStart)
            return false;
        unsigned marker = byteAt(offset);
        unsigned kind = marker >> 4;
        // Kind 0x5 is one byte per character and 0x6 two; an empty text passes.
        if (kind != 0x5 && kind != 0x6)
            return false;
        std::uint64_t count = marker & 0xF;
        std::uint64_t at = offset + 1;
        if (count == 0xF && !extendedCount(at, count, at))
            return false;
        unsigned unit = kind == 0x5 ? 1 : 2;
        // The division form avoids overflowing count * unit while keeping the characters before
        // the offset table.
        if (count > (m_tableStart - at) / unit)
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (bigEndian(at + i * unit, unit) == 0)
                return false;
        }
        return true;
    }

    // Depth counts the containers above this object; its own height is stored once known, so
    // shared objects are walked once and the whole check is linear in the document.
    bool visit(std::uint64_t object, int depth)
    {
        // A finished object can still fail from a deeper parent: height 3 reached at depth 62
        // gives 65, over a limit of 64.
        if (m_state[object] == Done)
            return depth + m_height[object] <= m_maxDepth;
        // Returning here leaves states as they are; any false ends the whole check.
        if (m_state[object] == Visiting)
            return false; // a cycle
        m_state[object] = Visiting;

        std::uint64_t offset = bigEndian(m_tableStart + object * m_offsetSize, m_offsetSize);
        if (offset < kBinaryMagic.size() || offset >= m_tableStart)
            return false;
        unsigned marker = byteAt(offset);
        unsigned kind = marker >> 4;
        int height = 0;
        if (kind == 0xA || kind == 0xC || kind == 0xD) { // array, set, dictionary
            if (depth + 1 > m_maxDepth)
                return false;
            std::uint64_t count = marker & 0xF;
            std::uint64_t at = offset + 1;
            if (count == 0xF && !extendedCount(at, count, at))
                return false;
            // A dictionary holds count key references followed by count value references.
            std::uint64_t refs = kind == 0xD ? count * 2 : count;
            // count is first capped by the table start, which is within the buffer, so doubling it
            // above cannot overflow.
            if (count > m_tableStart || refs > (m_tableStart - at) / m_refSize)
                return false;
            for (std::uint64_t i = 0; i < refs; ++i) {
                std::uint64_t child = bigEndian(at + i * m_refSize, m_refSize);
                if (child >= m_objectCount)
                    return false;
                // A dictionary's keys come first.
                if (kind == 0xD && i < count && !isCleanKey(child))
                    return false;
                // Keys are walked like values, so they take part in the cycle and depth checks
                // too.
                if (!visit(child, depth + 1))
                    return false;
                height = std::max(height, m_height[child]);
            }
            // A container's height is one more than its tallest member; an empty container has
            // height 1, and a non-container has 0.
            ++height;
        }
        m_height[object] = height;
        m_state[object] = Done;
        return true;
    }

    std::string_view m_bytes;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_tableStart = 0;
    int m_maxDepth = 0;
    std::vector<State> m_state;
    std::vector<State> m_keyState; // Visiting: checked and refused
    std::vector<int> m_height;
};

} // namespace

bool propertyListSafeToParse(std::string_view bytes, int maxDepth)
{
    // Only input beginning with the exact eight-byte magic is walked as binary; everything else is
    // scanned as XML text.
    if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic)
        return BinaryGraph(bytes).safeToParse(maxDepth);
    return xmlNestingWithin(bytes, maxDepth);
}

} // namespace tw
