// A property-list value: the vocabulary type of settings files, Info.plist files and userInfo
// dictionaries. Plain data; reading and writing files lives in shared/property_list.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw {

class PlistValue {
public:
    using Array = std::vector<PlistValue>;
    using Dict = std::map<std::string, PlistValue>;
    struct Date {
        double secondsSinceReference = 0; // seconds since 1 January 2001 00:00:00 UTC
        bool operator==(const Date&) const = default;
    };
    struct Data {
        std::string bytes;
        bool operator==(const Data&) const = default;
    };

    PlistValue() = default;
    PlistValue(bool v) : m_storage(v) { }
    PlistValue(int v) : m_storage(static_cast<std::int64_t>(v)) { }
    PlistValue(std::int64_t v) : m_storage(v) { }
    PlistValue(double v) : m_storage(v) { }
    PlistValue(const char* v) : m_storage(std::string(v)) { }
    PlistValue(std::string v) : m_storage(std::move(v)) { }
    PlistValue(Date v) : m_storage(v) { }
    PlistValue(Data v) : m_storage(std::move(v)) { }
    PlistValue(Array v) : m_storage(std::move(v)) { }
    PlistValue(Dict v) : m_storage(std::move(v)) { }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_storage); }
    bool isBool() const { return std::holds_alternative<bool>(m_storage); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(m_storage); }
    bool isReal() const { return std::holds_alternative<double>(m_storage); }
    bool isString() const { return std::holds_alternative<std::string>(m_storage); }
    bool isDate() const { return std::holds_alternative<Date>(m_storage); }
    bool isData() const { return std::holds_alternative<Data>(m_storage); }
    bool isArray() const { return std::holds_alternative<Array>(m_storage); }
    bool isDict() const { return std::holds_alternative<Dict>(m_storage); }

    // Accessors return null when the value is of another kind.
    const bool* boolean() const { return std::get_if<bool>(&m_storage); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&m_storage); }
    const double* real() const { return std::get_if<double>(&m_storage); }
    const std::string* string() const { return std::get_if<std::string>(&m_storage); }
    const Date* date() const { return std::get_if<Date>(&m_storage); }
    const Data* data() const { return std::get_if<Data>(&m_storage); }
    const Array* array() const { return std::get_if<Array>(&m_storage); }
    const Dict* dict() const { return std::get_if<Dict>(&m_storage); }
    Array* array() { return std::get_if<Array>(&m_storage); }
    Dict* dict() { return std::get_if<Dict>(&m_storage); }

    // The member of a dictionary value, or null when absent or when this is no dictionary.
    const PlistValue* find(std::string_view key) const;

    bool operator==(const PlistValue&) const = default;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, Data, Array, Dict> m_storage;
};

// The value stored under the key, or null: the one look-up of every dictionary of the system.
inline const PlistValue* valueFor(const PlistValue::Dict& dict, std::string_view key)
{
    auto it = dict.find(std::string(key));
    return it == dict.end() ? nullptr : &it->second;
}

inline const PlistValue* PlistValue::find(std::string_view key) const
{
    const Dict* d = dict();
    return d ? valueFor(*d, key) : nullptr;
}

} // namespace tw
