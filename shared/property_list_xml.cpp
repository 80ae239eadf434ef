/*
 * Reads XML property lists into PlistValue through expat's callbacks, and writes values back as
 * indented text. XmlReader keeps one Frame per open element. start checks that an element may
 * appear where it is and pushes a frame. text collects character data into leaf frames. end pops
 * the frame, turns a leaf's text into a value with integerOf, realOf, dateOf or dataOf, and
 * delivers it to the parent frame. Any mismatch calls fail, which stops expat and makes read
 * return nullopt. Writing recurses through appendValue and appendDict, one tab per level, and
 * skips null members.
 */
#include "shared/property_list_xml.h"

#include "shared/time_stamp.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

namespace tw {

namespace {

// ---- reading ------------------------------------------------------------------------------------

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Strips XML white space from both ends; numbers, dates and the empty content of true and false
// are read through it, while string and key text keep theirs.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isXmlSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool allDigits(std::string_view text)
{
    // False on empty text, so "", "-" and "+5" never reach from_chars as integers.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The general library keeps 64 unsigned bits: a number past the signed range reads back negative.
std::optional<std::int64_t> integerOf(std::string_view text)
{
    text = trimmed(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::uint64_t magnitude = 0;
    // allDigits has already refused any sign, so the magnitude is read unsigned here and the sign
    // is applied separately below.
    if (!allDigits(text) || std::from_chars(text.data(), text.data() + text.size(), magnitude).ptr != text.data() + text.size())
        return std::nullopt;
    if (!negative)
        return static_cast<std::int64_t>(magnitude);
    if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
        return std::nullopt;
    // Negation is done in unsigned arithmetic, so "-9223372036854775808" (magnitude max + 1)
    // becomes the most negative value without signed overflow.
    return static_cast<std::int64_t>(0 - magnitude);
}

std::optional<double> realOf(std::string_view text)
{
    text = trimmed(text);
    if (text == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "+infinity" || text == "infinity")
        return std::numeric_limits<double>::infinity();
    if (text == "-infinity")
        return -std::numeric_limits<double>::infinity();
    // Digits only, in the C form whatever the locale: no hexadecimal, no words.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos || text.front() == '+')
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value out of range such as "1e999" sets the error, and trailing characters such as "1.5.2"
    // leave end short: both are refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "2001-01-01T00:00:00Z", within the 32-bit seconds the general library keeps.
std::optional<double> dateOf(std::string_view text)
{
    text = trimmed(text);
    // The fixed positions demand exactly the 20-character form, with no fractional seconds and no
    // zone other than Z.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto field = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        const std::string_view digits = text.substr(at, length);
        int value = 0;
        if (!allDigits(digits))
            return std::nullopt;
        // allDigits has passed and there are at most four digits, so the conversion cannot fail or
        // overflow an int.
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value;
    };
    auto year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23
        || *minute > 59 || *second > 59)
        return std::nullopt;
    // timegm normalizes out-of-range fields, so a day that does not exist in its month moves into
    // the next month: "2023-02-30" becomes March 2, tm_mday no longer equals 30, and the date is
    // refused below.
    std::tm utc {};
    utc.tm_year = *year - 1900;
    utc.tm_mon = *month - 1;
    utc.tm_mday = *day;
    utc.tm_hour = *hour;
    utc.tm_min = *minute;
    utc.tm_sec = *second;
    const double seconds = static_cast<double>(timegm(&utc)) - kReferenceDateUnixTime;
    if (utc.tm_mday != *day || seconds < std::numeric_limits<std::int32_t>::min() || seconds > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return seconds;
}

// The standard alphabet only; '-' and '_' give -1 and so refuse the document.
int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Every four digits give three bytes, white space is skipped, and a digit after any '=' is
// refused. The leftover digits give the tail: two digits (12 bits) give one byte, bits >> 4; three
// digits (18 bits) give two bytes, bits >> 10 and bits >> 2, each cut to 8 bits by the char cast.
// Unpadded input is also accepted.
std::optional<std::string> dataOf(std::string_view text)
{
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (isXmlSpace(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int digit = base64Digit(c);
        if (digit < 0 || padding)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        if (++count == 4) {
            bytes += static_cast<char>(bits >> 16);
            bytes += static_cast<char>(bits >> 8);
            bytes += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    // One leftover digit holds only 6 bits, not a whole byte. Padding must complete the last
    // group: "TWE=" gives 3 + 1 = 4 and passes, while "TWE==" or a lone "==" is refused.
    if (count == 1 || padding > 2 || (padding && count + padding != 4))
        return std::nullopt;
    if (count >= 2)
        bytes += static_cast<char>(bits >> (count == 2 ? 4 : 10));
    if (count == 3)
        bytes += static_cast<char>(bits >> 2);
    return bytes;
}

// Single use: m_result and m_failed are never reset, so each call of readXmlPropertyList builds a
// new reader.
class XmlReader {
public:
    std::optional<PlistValue> read(std::string_view xml)
    {
        // XML_Parse takes the length as an int, so a larger buffer could not be passed whole.
        if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return std::nullopt;
        // UTF-8 whatever the document declares: a document in another encoding is left to the
        // general library, which reads the bytes as they are.
        std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
        if (!parser)
            return std::nullopt;
        // Kept so that fail, called from inside the callbacks, can stop this parser.
        m_parser = parser.get();
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, onStart, onEnd);
        XML_SetCharacterDataHandler(m_parser, onText);
        // Property lists declare no entities: a document that does is not one of ours.
        XML_SetEntityDeclHandler(m_parser, onEntityDeclaration);
        // External parameter entities are never loaded, including the DTD named by a DOCTYPE line
        // such as the one the writer emits.
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
        // The whole document is parsed in one final call. m_result is checked as well because a
        // well-formed document whose root plist never closed with a value leaves it empty.
        if (XML_Parse(m_parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK || m_failed || !m_result)
            return std::nullopt;
        return std::move(m_result);
    }

private:
    enum class Kind { Plist, Dict, Array, Leaf };
    // One open element. Only the fields of its kind are used: leaf and text for Leaf, dict and key
    // for Dict, array for Array, value for Plist.
    struct Frame {
        Kind kind;
        std::string leaf; // the element's name, for a leaf
        std::string text;
        PlistValue::Dict dict;
        PlistValue::Array array;
        // A key read but still waiting for its value; its presence decides whether the next child
        // must be a key or a value.
        std::optional<std::string> key;
        std::optional<PlistValue> value; // the plist element's one value
    };

    // A stop that cannot be resumed makes XML_Parse return an error, and m_failed lets end ignore
    // any handler calls that expat still makes afterwards.
    void fail()
    {
        m_failed = true;
        XML_StopParser(m_parser, XML_FALSE);
    }

    void start(std::string_view name)
    {
        if (m_stack.empty()) {
            // Only one plist root is taken; anything else at the top fails.
            if (name != "plist" || m_result)
                return fail();
            m_stack.push_back({ Kind::Plist, {}, {}, {}, {}, {}, {} });
            return;
        }
        const Frame& parent = m_stack.back();
        const bool isKey = name == "key";
        // A leaf has no children. Inside a dict, keys and values must alternate, so
        // <key>a</key><key>b</key> fails at the second key. A key outside a dict fails, and plist
        // takes one value. The size test lets at most 257 elements be open at once, bounding
        // m_stack.
        if (parent.kind == Kind::Leaf || (parent.kind == Kind::Dict && isKey == parent.key.has_value())
            || (parent.kind != Kind::Dict && isKey) || (parent.kind == Kind::Plist && parent.value) || m_stack.size() > 256)
            return fail();
        if (name == "dict")
            m_stack.push_back({ Kind::Dict, {}, {}, {}, {}, {}, {} });
        else if (name == "array")
            m_stack.push_back({ Kind::Array, {}, {}, {}, {}, {}, {} });
        else if (isKey || name == "string" || name == "integer" || name == "real" || name == "date" || name == "data"
            || name == "true" || name == "false")
            m_stack.push_back({ Kind::Leaf, std::string(name), {}, {}, {}, {}, {} });
        else
            fail();
    }

    // string keeps its text exactly, white space included; true and false must be empty apart from
    // white space. An element name with no case here gives nullopt, and end turns that into a
    // failure.
    std::optional<PlistValue> leafValue(const Frame& frame)
    {
        const std::string& name = frame.leaf;
        if (name == "string")
            return PlistValue(frame.text);
        if (name == "integer") {
            if (auto value = integerOf(frame.text))
                return PlistValue(*value);
        } else if (name == "real") {
            if (auto value = realOf(frame.text))
                return PlistValue(*value);
        } else if (name == "true" || name == "false") {
            if (trimmed(frame.text).empty())
                return PlistValue(name == "true");
        } else if (name == "date") {
            if (auto value = dateOf(frame.text))
                return PlistValue(PlistValue::Date { *value });
        } else if (name == "data") {
            if (auto value = dataOf(frame.text))
                return PlistValue(PlistValue::Data { std::move(*value) });
        }
        return std::nullopt;
    }

    void deliver(PlistValue value)
    {
        Frame& parent = m_stack.back();
        switch (parent.kind) {
        case Kind::Dict: {
            // Written in order, so each key goes at the end; a repeated key takes the later value.
            auto& dict = parent.dict;
            // When the new key sorts after every present key, as in files this writer produced,
            // the hinted insert at the end is constant time. Otherwise insert_or_assign searches
            // the map.
            if (dict.empty() || dict.rbegin()->first < *parent.key)
                dict.emplace_hint(dict.end(), std::move(*parent.key), std::move(value));
            else
                dict.insert_or_assign(std::move(*parent.key), std::move(value));
            // Clearing the key makes start expect a key again for the next child.
            parent.key.reset();
            break;
        }
        case Kind::Array:
            parent.array.push_back(std::move(value));
            break;
        case Kind::Plist:
            parent.value = std::move(value);
            break;
        case Kind::Leaf:
            // start refuses children under a leaf, so a leaf is never a parent here.
            fail();
            break;
        }
    }

    void end()
    {
        if (m_failed || m_stack.empty())
            return fail();
        // The frame is moved out before the pop so its contents outlive the stack slot.
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        switch (frame.kind) {
        case Kind::Plist:
            // An empty <plist/> holds no value and is refused.
            if (!frame.value)
                return fail();
            m_result = std::move(frame.value);
            return;
        case Kind::Dict:
            if (frame.key)
                return fail(); // a key without its value
            return deliver(PlistValue(std::move(frame.dict)));
        case Kind::Array:
            return deliver(PlistValue(std::move(frame.array)));
        case Kind::Leaf:
            if (frame.leaf == "key") {
                // start allows key only inside a dict, so the frame beneath is the dict that waits
                // for this key; its text is kept untrimmed.
                m_stack.back().key = std::move(frame.text);
                return;
            }
            if (auto value = leafValue(frame))
                return deliver(std::move(*value));
            return fail();
        }
    }

    void text(std::string_view text)
    {
        if (m_stack.empty())
            return;
        Frame& top = m_stack.back();
        // expat may split one run of character data over several callbacks, so a leaf appends; a
        // container frame accepts only white space between its children.
        if (top.kind == Kind::Leaf)
            top.text.append(text);
        else if (!trimmed(text).empty())
            fail();
    }

    static void onStart(void* self, const XML_Char* name, const XML_Char**) { static_cast<XmlReader*>(self)->start(name); }
    static void onEnd(void* self, const XML_Char*) { static_cast<XmlReader*>(self)->end(); }
    static void onText(void* self, const XML_Char* text, int length)
    {
        static_cast<XmlReader*>(self)->text(std::string_view(text, static_cast<std::size_t>(length)));
    }
    // Any entity declaration stops parsing, so no document expands entities that it defines
    // itself.
    static void onEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
        const XML_Char*, const XML_Char*)
    {
        static_cast<XmlReader*>(self)->fail();
    }

    XML_Parser m_parser = nullptr;
    std::vector<Frame> m_stack;
    std::optional<PlistValue> m_result;
    bool m_failed = false;
};

// ---- writing ------------------------------------------------------------------------------------

constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                     "<plist version=\"1.0\">\n";
// Each base64 line holds 68 digits and is preceded by the element's indent.
constexpr std::size_t kDataLineLength = 68;

// Text ends at a zero character, as it always has in these files. A carriage return is written as
// a reference, so that reading does not turn it into a line feed.
void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        // Everything from the first zero character on is dropped: "ab\0cd" is written as "ab".
        case '\0':
            return;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

void appendReal(std::string& out, double value)
{
    // These are the exact words realOf accepts, so non-finite values read back.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+infinity" : "-infinity";
        return;
    }
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value); // the shortest that reads back exactly
    out.append(text, error == std::errc() ? end : text);
}

void appendDate(std::string& out, double secondsSinceReference)
{
    // Whole seconds within the 32-bit range the files have always kept.
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    // NaN is written as offset 0. Other values are clamped to the 32-bit range and then truncated
    // toward zero, so 1.9 gives 1 and -1.9 gives -1.
    const double seconds = std::isnan(secondsSinceReference) ? 0 : std::trunc(std::clamp(secondsSinceReference, kMin, kMax));
    const std::time_t when = static_cast<std::time_t>(seconds + kReferenceDateUnixTime);
    std::tm utc {};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    out += text;
}

// Each group of three bytes gives four digits; a final group of n bytes gives n + 1 digits and 3 -
// n '='. One byte 0x4D gives bits 0x4D0000, digits 19 and 16, and so "TQ==". Empty data writes
// only a line break and the indent.
void appendData(std::string& out, std::string_view bytes, const std::string& indent)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 3; ++i)
            bits = (bits << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i)
            encoded += i <= n ? kDigits[(bits >> (18 - 6 * i)) & 63] : '=';
    }
    out += "\n";
    for (std::size_t at = 0; at < encoded.size(); at += kDataLineLength)
        out.append(indent).append(encoded, at, kDataLineLength).append("\n");
    out += indent;
}

void appendDict(std::string& out, const PlistValue::Dict& dict, int depth);

void appendValue(std::string& out, const PlistValue& value, int depth)
{
    // The accessors return null for any other kind, so a null value matches no branch and writes
    // nothing; that is how null array items are skipped.
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    if (const bool* b = value.boolean()) {
        out.append(indent).append(*b ? "<true/>\n" : "<false/>\n");
    } else if (const std::int64_t* i = value.integer()) {
        char text[32];
        auto end = std::to_chars(text, text + sizeof text, *i).ptr;
        out.append(indent).append("<integer>").append(text, end).append("</integer>\n");
    } else if (const double* r = value.real()) {
        out.append(indent).append("<real>");
        appendReal(out, *r);
        out.append("</real>\n");
    } else if (const std::string* s = value.string()) {
        out.append(indent).append("<string>");
        appendEscaped(out, *s);
        out.append("</string>\n");
    } else if (const PlistValue::Date* d = value.date()) {
        out.append(indent).append("<date>");
        appendDate(out, d->secondsSinceReference);
        out.append("</date>\n");
    } else if (const PlistValue::Data* d = value.data()) {
        out.append(indent).append("<data>");
        appendData(out, d->bytes, indent);
        out.append("</data>\n");
    } else if (const PlistValue::Array* a = value.array()) {
        // An array with no items, or with only null items, is written self-closed, since none of
        // its items would produce output.
        const bool empty = std::all_of(a->begin(), a->end(), [](const PlistValue& item) { return item.isNull(); });
        if (empty) {
            out.append(indent).append("<array/>\n");
            return;
        }
        out.append(indent).append("<array>\n");
        for (const PlistValue& item : *a)
            appendValue(out, item, depth + 1);
        out.append(indent).append("</array>\n");
    } else if (const PlistValue::Dict* d = value.dict()) {
        appendDict(out, *d, depth);
    }
}

void appendDict(std::string& out, const PlistValue::Dict& dict, int depth)
{
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    // Members with null values are dropped with their keys, so a dict of nothing but nulls is
    // written self-closed.
    const bool empty = std::all_of(dict.begin(), dict.end(), [](const auto& member) { return member.second.isNull(); });
    if (empty) {
        out.append(indent).append("<dict/>\n");
        return;
    }
    out.append(indent).append("<dict>\n");
    // The map yields its keys in ascending order, which is the order that lets deliver take its
    // hinted insert when the file is read back.
    for (const auto& [key, item] : dict) {
        if (item.isNull())
            continue;
        // Keys sit one tab deeper than the dict tags, and their values sit at the same depth as
        // the keys.
        out.append(indent).append("\t<key>");
        appendEscaped(out, key);
        out.append("</key>\n");
        appendValue(out, item, depth + 1);
    }
    out.append(indent).append("</dict>\n");
}

} // namespace

std::optional<PlistValue> readXmlPropertyList(std::string_view xml)
{
    return XmlReader().read(xml);
}

std::string writeXmlPropertyList(const PlistValue& value)
{
    // A null root gives no document at all, not even the header.
    if (value.isNull())
        return {};
    std::string out(kHeader);
    appendValue(out, value, 0);
    out += "</plist>\n";
    return out;
}

std::string writeXmlPropertyList(const PlistValue::Dict& dict)
{
    // A dict root is always written, as <dict/> when it is empty or holds only nulls.
    std::string out(kHeader);
    appendDict(out, dict, 0);
    out += "</plist>\n";
    return out;
}

} // namespace tw
