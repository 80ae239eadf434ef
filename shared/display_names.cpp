// Packages' display names as the database gives them. Apart from the screen's sorted listing, so
// that the daemon, which names a notice's updates, does not pull in the collation the listing needs.
#include "shared/package_database.h"

#include "shared/names.h"
#include "shared/text_decoding.h"

namespace tw {

namespace {
constexpr std::size_t kShortestDisplayName = 2;
}

bool appendDisplayName(std::string_view nameLine, std::string& name)
{
    const std::string_view marker = names::kNameMarker;
    const std::size_t start = name.size();
    for (std::size_t at = 0; at < nameLine.size();) {
        const auto found = nameLine.find(marker, at);
        name.append(nameLine.substr(at, found - at));
        if (found == std::string_view::npos)
            break;
        at = found + marker.size();
    }
    if (hasUTF16LengthAtLeast(std::string_view(name).substr(start), kShortestDisplayName))
        return true;
    name.resize(start);
    return false;
}

std::string displayName(std::string_view nameLine, std::string_view identifier)
{
    std::string name;
    name.reserve(nameLine.size());
    return appendDisplayName(nameLine, name) ? name : std::string(identifier);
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

} // namespace tw
