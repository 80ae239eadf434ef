// The bundle's default localization table: an XML property list of text to translated text.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"

#include <string>

namespace tw {

class LocalizationTable {
public:
    // The table of the bundle at bundlePath; an empty table when it is missing or unreadable.
    static LocalizationTable bundleWithPath(Files* files, const std::string& bundlePath);

    // localizedStringForKey:value:table: with the default table: the translation of the key, or
    // value when the table has none (or holds something that is not text).
    std::string localizedStringForKey(const std::string& key, const std::string& value) const;

private:
    PlistValue::Dict m_strings;
};

} // namespace tw
