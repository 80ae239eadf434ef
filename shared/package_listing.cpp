// The exclusion screen's listing of installed packages: display names for the rows.
#include "shared/package_database.h"

#include "shared/localized_sort.h"
#include "shared/names.h"
#include "shared/text_decoding.h"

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

PackageListing packageListing(std::string_view text)
{
    PackageListing listing;
    forEachInstalledRecord(text, names::kNameMarker, [&](const InstalledRecordLines& record) {
        std::string identifier = lineValue(record.identifierLine);
        std::string name = displayName(record.secondLine, identifier);
        listing.packagesAndVersionsDict.insert_or_assign(std::move(name), std::move(identifier));
    });
    listing.packagesArray.reserve(listing.packagesAndVersionsDict.size());
    for (const auto& entry : listing.packagesAndVersionsDict)
        listing.packagesArray.push_back(entry.first);
    sortLocalizedCaseInsensitive(listing.packagesArray);
    return listing;
}

} // namespace tw
