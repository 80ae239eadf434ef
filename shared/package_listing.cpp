// The exclusion screen's listing of installed packages: display names for the rows.
#include "shared/package_database.h"

#include "shared/localized_sort.h"
#include "shared/names.h"
#include "shared/text_decoding.h"

#include <algorithm>

namespace tw {

namespace {
constexpr std::size_t kShortestDisplayName = 2;
}

std::string displayName(std::string_view nameLine, std::string_view identifier)
{
    const std::string_view marker = names::kNameMarker;
    std::string name;
    name.reserve(nameLine.size());
    for (std::size_t at = 0; at < nameLine.size();) {
        const auto found = nameLine.find(marker, at);
        name.append(nameLine.substr(at, found - at));
        if (found == std::string_view::npos)
            break;
        at = found + marker.size();
    }
    if (!hasUTF16LengthAtLeast(name, kShortestDisplayName))
        return std::string(identifier);
    return name;
}

std::map<std::string, std::string> displayNamesOf(std::string_view text, const std::set<std::string>& identifiers)
{
    std::map<std::string, std::string> named;
    if (identifiers.empty())
        return named;
    forEachInstalledRecord(text, names::kNameMarker, [&](const InstalledRecordLines& record) {
        std::string identifier = lineValue(record.identifierLine);
        if (identifiers.count(identifier))
            named.insert_or_assign(identifier, displayName(record.secondLine, identifier));
    });
    return named;
}

// The pairs are gathered and sorted once, then the map is filled in order with an end hint: the
// names share long prefixes, so inserting one by one would compare them again and again.
PackageListing packageListing(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> named; // display name, identifier
    forEachInstalledRecord(text, names::kNameMarker, [&](const InstalledRecordLines& record) {
        std::string identifier = lineValue(record.identifierLine);
        std::string name = displayName(record.secondLine, identifier);
        named.emplace_back(std::move(name), std::move(identifier));
    });
    // Of packages with the same display name, the last in the database is the one listed.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    PackageListing listing;
    listing.packagesArray.reserve(named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i + 1 < named.size() && named[i + 1].first == named[i].first)
            continue;
        listing.packagesArray.push_back(named[i].first);
        listing.packagesAndVersionsDict.emplace_hint(listing.packagesAndVersionsDict.end(), std::move(named[i].first), std::move(named[i].second));
    }
    sortLocalizedCaseInsensitive(listing.packagesArray);
    return listing;
}

} // namespace tw
