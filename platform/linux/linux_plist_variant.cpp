/*
 * Converts property-list values to and from D-Bus message contents through sd-bus. Writing runs
 * appendUserInfo → appendDict → appendVariant, which call each other once per nesting level and
 * open and close containers in matching pairs. A failure returns false partway through, with
 * containers still open. Reading runs readUserInfo → readDictEntries → readValue, which dispatches
 * on the peeked type to readArray or readInteger and recurses through variants and arrays. Each
 * reader reports through `kept` whether it produced a value, so a type with no matching kind is
 * skipped instead of failing the read.
 */
#include "platform/linux/linux_plist_variant.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <systemd/sd-bus.h>
#include <type_traits>

namespace tw {

namespace {

// D-Bus allows 32 nested arrays and 64 containers in all; a{sv} in a{sv} costs three per level.
constexpr int kMaxDepth = 20;

// Applied to dictionary keys as well as string values; an empty text passes.
bool isSendableText(const std::string& text)
{
    // sd-bus checks UTF-8 itself; a zero byte would silently cut the text short.
    return text.find('\0') == std::string::npos;
}

// Declared ahead because appendDict and appendVariant call each other.
bool appendVariant(sd_bus_message* m, const PlistValue& value, int depth);

// Each dictionary level adds two to depth, once here for its values and once in appendVariant, and
// any value above 20 fails. The top dictionary's values sit at 1, the second level's at 3, and the
// tenth level's at 19, so that is the deepest level that can hold a value.
bool appendDict(sd_bus_message* m, const PlistValue::Dict& dict, int depth)
{
    // Depth is checked before anything is opened, so an over-deep dictionary fails without
    // writing.
    if (depth > kMaxDepth || sd_bus_message_open_container(m, 'a', "{sv}") < 0)
        return false;
    for (const auto& [key, value] : dict) {
        // A null member is dropped together with its key, so the key never appears in the message.
        if (value.isNull())
            continue;
        // Each member becomes one dict entry: the text key, then the value wrapped in its own
        // variant.
        if (!isSendableText(key) || sd_bus_message_open_container(m, 'e', "sv") < 0
            || sd_bus_message_append_basic(m, 's', key.c_str()) < 0 || !appendVariant(m, value, depth + 1)
            || sd_bus_message_close_container(m) < 0)
            return false;
    }
    return sd_bus_message_close_container(m) >= 0;
}

bool appendVariant(sd_bus_message* m, const PlistValue& value, int depth)
{
    if (depth > kMaxDepth)
        return false;
    // sd-bus takes a D-Bus boolean as an int in the varargs, so the bool is widened.
    if (const bool* b = value.boolean())
        return sd_bus_message_append(m, "v", "b", static_cast<int>(*b)) >= 0;
    // The cast keeps the vararg at 64 bits to match "x".
    if (const std::int64_t* i = value.integer())
        return sd_bus_message_append(m, "v", "x", static_cast<int64_t>(*i)) >= 0;
    if (const double* d = value.real())
        return sd_bus_message_append(m, "v", "d", *d) >= 0;
    // A date is sent as a plain double, so readValue brings it back as a real, not as a date.
    if (const auto* date = value.date())
        return sd_bus_message_append(m, "v", "d", date->secondsSinceReference) >= 0;
    if (const std::string* s = value.string())
        return isSendableText(*s) && sd_bus_message_append(m, "v", "s", s->c_str()) >= 0;
    // The bytes go by pointer and size, so zero bytes are kept, unlike in text.
    if (const auto* data = value.data()) {
        return sd_bus_message_open_container(m, 'v', "ay") >= 0
            && sd_bus_message_append_array(m, 'y', data->bytes.data(), data->bytes.size()) >= 0
            && sd_bus_message_close_container(m) >= 0;
    }
    if (const auto* array = value.array()) {
        // An array needs two containers: the outer variant "av", then the array of variants,
        // closed in reverse order below.
        if (sd_bus_message_open_container(m, 'v', "av") < 0 || sd_bus_message_open_container(m, 'a', "v") < 0)
            return false;
        for (const auto& element : *array) {
            // Null elements are dropped, so [1, null, 2] is sent as two variants.
            if (!element.isNull() && !appendVariant(m, element, depth + 1))
                return false;
        }
        return sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0;
    }
    if (const auto* dict = value.dict()) {
        // A nested dictionary is wrapped in a variant "a{sv}"; depth grows here and again inside
        // appendDict.
        return sd_bus_message_open_container(m, 'v', "a{sv}") >= 0 && appendDict(m, *dict, depth + 1)
            && sd_bus_message_close_container(m) >= 0;
    }
    return false; // null is left out by the callers
}

// Reads the complete value at the position. Returns < 0 on a broken message; sets `kept` when
// the value has a property-list kind.
int readValue(sd_bus_message* m, PlistValue& out, bool& kept);

// The array of dictionary entries at the position; entrySignature is "{sv}", "{ss}", "{oi}"...
// with a text key.
int readDictEntries(sd_bus_message* m, const std::string& entrySignature, PlistValue::Dict& dict)
{
    // Strips the braces: "{sv}" gives "sv". Its first character is the key's own D-Bus type.
    const std::string entryContents = entrySignature.substr(1, entrySignature.size() - 2);
    int r = sd_bus_message_enter_container(m, 'a', entrySignature.c_str());
    if (r < 0)
        return r;
    // Entering returns 0 at the end of the array, so the loop stops there or on an error, which is
    // checked after the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', entryContents.c_str())) > 0) {
        const char* key = nullptr;
        // 's', 'o' and 'g' keys all read as a char pointer.
        if ((r = sd_bus_message_read_basic(m, entryContents[0], &key)) < 0)
            return r;
        PlistValue value;
        bool kept = false;
        if ((r = readValue(m, value, kept)) < 0)
            return r;
        // Values with no kind are dropped. A repeated key overwrites, so its last entry wins.
        if (kept)
            dict[key] = std::move(value);
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// Byte arrays become data, dictionary-entry arrays become dictionaries, and any other array
// becomes a list read element by element.
int readArray(sd_bus_message* m, const char* elementSignature, PlistValue& out, bool& kept)
{
    if (std::strcmp(elementSignature, "y") == 0) {
        const void* bytes = nullptr;
        size_t size = 0;
        int r = sd_bus_message_read_array(m, 'y', &bytes, &size);
        if (r < 0)
            return r;
        // The length is passed explicitly, so zero bytes inside the data are kept.
        out = PlistValue::Data { std::string(static_cast<const char*>(bytes), size) };
        kept = true;
        return 0;
    }
    // If the key is not text, the whole array is skipped and `kept` stays false, so the caller
    // drops it.
    if (elementSignature[0] == '{') {
        // Only text keys make a dictionary.
        if (elementSignature[1] != 's' && elementSignature[1] != 'o' && elementSignature[1] != 'g')
            return sd_bus_message_skip(m, nullptr);
        PlistValue::Dict dict;
        int r = readDictEntries(m, elementSignature, dict);
        if (r < 0)
            return r;
        out = std::move(dict);
        kept = true;
        return 0;
    }
    int r = sd_bus_message_enter_container(m, 'a', elementSignature);
    if (r < 0)
        return r;
    PlistValue::Array array;
    // sd_bus_message_at_end with 0 tests only the current container. It returns 0 while elements
    // remain and a positive value at the end.
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        PlistValue element;
        bool elementKept = false;
        if ((r = readValue(m, element, elementKept)) < 0)
            return r;
        // Elements with no kind are left out, so the list can be shorter than the D-Bus array.
        if (elementKept)
            array.push_back(std::move(element));
    }
    if (r < 0)
        return r;
    // An empty array still counts as kept.
    out = std::move(array);
    kept = true;
    return sd_bus_message_exit_container(m);
}

// Reads one integer of the given D-Bus type into T, then stores it as a 64-bit integer.
template<typename T>
int readInteger(sd_bus_message* m, char type, PlistValue& out, bool& kept)
{
    T value {};
    int r = sd_bus_message_read_basic(m, type, &value);
    if (r < 0)
        return r;
    // Only uint64 can exceed int64. For example, 9223372036854775808 becomes a real, while
    // 9223372036854775807 stays an integer.
    if constexpr (std::is_same_v<T, uint64_t>) {
        if (value > static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<double>(value);
            kept = true;
            return 0;
        }
    }
    out = static_cast<std::int64_t>(value);
    kept = true;
    return 0;
}

int readValue(sd_bus_message* m, PlistValue& out, bool& kept)
{
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    // A peek result of 0 means the container ended where a value was expected, which is reported
    // as a broken message.
    if (r <= 0)
        return r < 0 ? r : -EBADMSG;
    switch (type) {
    case 'v': {
        // For a variant, contents is the inner signature. Reading recursively after entering
        // unwraps variants nested in variants.
        std::string inner(contents);
        if ((r = sd_bus_message_enter_container(m, 'v', inner.c_str())) < 0)
            return r;
        if ((r = readValue(m, out, kept)) < 0)
            return r;
        return sd_bus_message_exit_container(m);
    }
    case 'a': {
        // For an array, contents is the element signature, such as "y", "{sv}" or "v".
        std::string element(contents);
        return readArray(m, element.c_str(), out, kept);
    }
    case 'b': {
        // sd-bus stores a D-Bus boolean into an int.
        int b = 0;
        if ((r = sd_bus_message_read_basic(m, 'b', &b)) < 0)
            return r;
        out = b != 0;
        kept = true;
        return 0;
    }
    case 'y':
        return readInteger<uint8_t>(m, type, out, kept);
    case 'n':
        return readInteger<int16_t>(m, type, out, kept);
    case 'q':
        return readInteger<uint16_t>(m, type, out, kept);
    case 'i':
        return readInteger<int32_t>(m, type, out, kept);
    case 'u':
        return readInteger<uint32_t>(m, type, out, kept);
    case 'x':
        return readInteger<int64_t>(m, type, out, kept);
    case 't':
        return readInteger<uint64_t>(m, type, out, kept);
    case 'd': {
        double d = 0;
        if ((r = sd_bus_message_read_basic(m, 'd', &d)) < 0)
            return r;
        out = d;
        kept = true;
        return 0;
    }
    case 's':
    case 'o':
    case 'g': {
        const char* s = nullptr;
        if ((r = sd_bus_message_read_basic(m, type, &s)) < 0)
            return r;
        out = std::string(s);
        kept = true;
        return 0;
    }
    // Types such as structures and file descriptors are skipped whole; `kept` stays false.
    default:
        return sd_bus_message_skip(m, nullptr);
    }
}

} // namespace

bool appendUserInfo(sd_bus_message* message, const PlistValue& userInfo)
{
    // Kept static so the reference passed on stays valid; any non-dictionary is sent as an empty
    // a{sv}.
    static const PlistValue::Dict empty;
    const PlistValue::Dict* dict = userInfo.dict();
    return appendDict(message, dict ? *dict : empty, 0);
}

std::optional<PlistValue::Dict> readUserInfo(sd_bus_message* message)
{
    PlistValue::Dict dict;
    // Any negative result discards what was read so far, so a partly read message gives nullopt.
    if (readDictEntries(message, "{sv}", dict) < 0)
        return std::nullopt;
    return dict;
}

} // namespace tw
