// The exclusion screen's listing of installed packages, sorted as the screen shows them.
#include "shared/package_database.h"

#include "shared/package_rows.h"

namespace tw {

// The screen's rows as a map and a list.
PackageListing packageListing(std::string_view text)
{
    const PackageRows rows = PackageRows::of(text);
    PackageListing listing;
    listing.packagesArray.reserve(rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        listing.packagesArray.emplace_back(rows.name(row));
        listing.packagesAndVersionsDict.emplace(rows.name(row), rows.identifier(row));
    }
    return listing;
}

} // namespace tw
