/*
 * Turns property-list bytes into PlistValue trees and writes values and dictionaries back as XML.
 * parsePropertyList first bounds the size and runs the nesting precheck, so no deeply nested
 * document reaches a recursive parser. Text not starting with "bplist" goes to the XML reader, and
 * anything that reader refuses goes to the general library. toValue then converts the library's
 * node tree recursively, with the same depth limit. Writing measures nesting with nestingWithin
 * before any XML is produced, using the same limit the reader enforces.
 */
#include "shared/property_list.h"

#include "shared/property_list_precheck.h"
#include "shared/property_list_xml.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace tw {

namespace {

// Frees the library's whole node tree when the owning Node leaves scope, including on every early
// nullopt return.
struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// The dictionary iterator and the keys the library returns are released with std::free through
// this deleter.
struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Declared ahead because arrays and dictionaries recurse back into it.
std::optional<PlistValue> toValue(plist_t node, int depth);

// depth is the array's own; each item is converted at depth + 1, and one failing item fails the
// whole array.
std::optional<PlistValue> arrayToValue(plist_t node, int depth)
{
    PlistValue::Array array;
    uint32_t size = plist_array_get_size(node);
    array.reserve(size);
    for (uint32_t i = 0; i < size; ++i) {
        auto item = toValue(plist_array_get_item(node, i), depth + 1);
        if (!item)
            return std::nullopt;
        array.push_back(std::move(*item));
    }
    return PlistValue(std::move(array));
}

// The loop ends when the library returns no item; a null key or an unconvertible value fails the
// whole dictionary, and a repeated key keeps its last value through insert_or_assign.
std::optional<PlistValue> dictToValue(plist_t node, int depth)
{
    PlistValue::Dict dict;
    plist_dict_iter rawIter = nullptr;
    plist_dict_new_iter(node, &rawIter);
    std::unique_ptr<void, MallocDeleter> iter(rawIter);
    while (true) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, rawIter, &rawKey, &item);
        // The key is owned before the break test, so a key handed back with the final call is
        // freed too.
        std::unique_ptr<char, MallocDeleter> key(rawKey);
        if (!item)
            break;
        auto value = toValue(item, depth + 1);
        if (!value || !key)
            return std::nullopt;
        dict.insert_or_assign(key.get(), std::move(*value));
    }
    return PlistValue(std::move(dict));
}

// The parser stores every integer as 64 unsigned bits; the two's complement reading gives back
// the negative numbers that were written.
std::int64_t toSigned(std::uint64_t bits)
{
    // For example, bits 0xFFFFFFFFFFFFFFFF read back as -1.
    return static_cast<std::int64_t>(bits);
}

// Seconds and microseconds become one double; for example, seconds -2 with microseconds 500000
// gives -2.5, the fraction moving away from zero on the seconds' side.
double dateSeconds(plist_t node)
{
    int32_t seconds = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    // The fraction comes back without its sign.
    double fraction = std::abs(static_cast<double>(microseconds)) / 1e6;
    return seconds < 0 ? seconds - fraction : seconds + fraction;
}

std::optional<PlistValue> toValue(plist_t node, int depth)
{
    // A null node, such as a missing array item, fails like a document nested too deep.
    if (!node || depth > kMaxPlistDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PlistValue(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return PlistValue(toSigned(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PlistValue(value);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PlistValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATE:
        return PlistValue(PlistValue::Date { dateSeconds(node) });
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return PlistValue(PlistValue::Data { bytes ? std::string(bytes, length) : std::string() });
    }
    case PLIST_ARRAY:
        // Checked before walking: the members of an array at depth d sit at d + 1, so an array at
        // depth 64 is refused. This matches nestingWithin and the precheck's count.
        return depth + 1 > kMaxPlistDepth ? std::nullopt : arrayToValue(node, depth);
    case PLIST_DICT:
        return depth + 1 > kMaxPlistDepth ? std::nullopt : dictToValue(node, depth);
    case PLIST_UID: // only keyed archives hold these; none of our files is one
    // These kinds produce nullopt, and that fails the whole document.
    case PLIST_KEY:
    case PLIST_NONE:
        break;
    }
    return std::nullopt;
}

// Containers counted from the root down, stopping once past the limit.
bool nestingWithin(const PlistValue& value, int depth)
{
    // The root is at depth 0, so a container reached at depth 64 fails; at most 64 levels of
    // containers pass.
    if (const PlistValue::Array* a = value.array())
        return depth < kMaxPlistDepth
            && std::all_of(a->begin(), a->end(), [&](const PlistValue& item) { return nestingWithin(item, depth + 1); });
    if (const PlistValue::Dict* d = value.dict())
        return depth < kMaxPlistDepth
            && std::all_of(d->begin(), d->end(), [&](const auto& member) { return nestingWithin(member.second, depth + 1); });
    return true;
}

} // namespace

std::optional<PlistValue> parsePropertyList(std::string_view bytes)
{
    // The library takes a 32-bit length, so anything larger cannot be handed to it.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    if (!propertyListSafeToParse(bytes, kMaxPlistDepth))
        return std::nullopt;
    // Plain XML, the form every writer of ours uses, takes the fast reader; binary documents, and
    // anything it is not sure of, the general library.
    if (!bytes.starts_with("bplist")) {
        if (auto value = readXmlPropertyList(bytes))
            return value;
    }
    plist_t raw = nullptr;
    // The call's status is not read; a null root stands for failure.
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    Node root(raw);
    if (!root)
        return std::nullopt;
    return toValue(root.get(), 0);
}

// What could not be read back (nested too deep, or no value at all) is not written: empty text.
std::string serializePropertyListXml(const PlistValue& value)
{
    // A root value counts from depth 0.
    if (!nestingWithin(value, 0))
        return std::string();
    return writeXmlPropertyList(value);
}

std::optional<PlistValue::Dict> readDictionaryFile(Files& files, const std::string& path, std::size_t maxBytes)
{
    auto bytes = files.readRegular(path, maxBytes);
    if (!bytes)
        return std::nullopt;
    auto value = parsePropertyList(*bytes);
    // A readable document whose root is not a dictionary is refused like an unreadable one.
    if (!value || !value->isDict())
        return std::nullopt;
    return std::move(*value->dict());
}

bool writeDictionaryFile(Files& files, const std::string& path, const PlistValue::Dict& dict)
{
    // Members start at depth 1 because the dictionary itself is the root container; empty XML
    // returns false before writeAtomic is called.
    bool within = std::all_of(dict.begin(), dict.end(), [](const auto& member) { return nestingWithin(member.second, 1); });
    std::string xml = within ? writeXmlPropertyList(dict) : std::string();
    return !xml.empty() && files.writeAtomic(path, xml);
}

} // namespace tw
