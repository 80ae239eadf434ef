/*
 * Loads the bundle's translation table once and answers lookups from it, falling back to the
 * caller's text.
 */
#include "bundle/localization.h"

#include "bundle/bundle_names.h"
#include "shared/property_list.h"

namespace tw {

namespace {
// The read limit passed to the reader: 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kMaxLocalizationTableBytes = 1 << 20;
}

LocalizationTable LocalizationTable::bundleWithPath(Files* files, const std::string& bundlePath)
{
    LocalizationTable table;
    if (!files)
        return table;
    std::string path = bundlePath + "/" + bundle_names::kLocalizationTableFile;
    if (auto strings = readDictionaryFile(*files, path, kMaxLocalizationTableBytes))
        table.m_strings = std::move(*strings);
    return table;
}

std::string LocalizationTable::localizedStringForKey(const std::string& key, const std::string& value) const
{
    auto it = m_strings.find(key);
    // A missing key and a non-text entry both give back value.
    if (it == m_strings.end() || !it->second.string())
        return value;
    return *it->second.string();
}

} // namespace tw
