// XML property lists, read with expat and written directly: both take time in proportion to the
// document, where the general property-list library grows with the square of a dictionary's size
// (a settings file of 100,000 exclusions took over a second each way).
#pragma once

#include "platform/plist_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The value of a plain XML property list. nullopt for anything this reader does not take as
// certain (not XML, an entity declaration, an unknown element, a number or date it cannot read
// exactly): the caller then leaves the document to the general library, which decides.
std::optional<PlistValue> readXmlPropertyList(std::string_view xml);

// The document for a value, in the layout the general library writes. Null values are left out of
// their container; a null root gives the empty text.
std::string writeXmlPropertyList(const PlistValue& value);
std::string writeXmlPropertyList(const PlistValue::Dict& dict);

} // namespace tw
