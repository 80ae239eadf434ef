// Property-list files: read any format (XML or binary), write XML.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Nested deeper than this, a document counts as unparsable.
inline constexpr int kMaxPlistDepth = 64;

std::optional<PlistValue> parsePropertyList(std::string_view bytes);
std::string serializePropertyListXml(const PlistValue& value);

// Reads the file by the rules of Files::readRegular; nullopt when unreadable or not a dictionary.
std::optional<PlistValue::Dict> readDictionaryFile(Files& files, const std::string& path, std::size_t maxBytes);
bool writeDictionaryFile(Files& files, const std::string& path, const PlistValue::Dict& dict);

} // namespace tw
