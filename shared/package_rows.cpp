#include "shared/package_rows.h"

#include "shared/localized_sort.h"
#include "shared/names.h"
#include "shared/package_database.h"

namespace tw {

namespace {
constexpr std::size_t kBytesPerNameByte = 8;
}

// Gathered into one scratch buffer in database order, sorted by collation keys made once per name,
// then copied in screen order into a buffer of exactly the kept rows' size.
PackageRows PackageRows::of(std::string_view text, const char* locale)
{
    // Room for names and identifiers of a database of short records, reserved rather than grown:
    // growing would copy what was gathered again and again. Pages never written cost nothing.
    std::string scratch;
    scratch.reserve(text.size() / kBytesPerNameByte);
    std::vector<Row> found;
    forEachInstalledRecord(text, names::kNameMarker, [&](const InstalledRecordLines& record) {
        const std::string identifier = lineValue(record.identifierLine);
        const std::string name = displayName(record.secondLine, identifier);
        const Row row { scratch.size(), scratch.size() + name.size(), static_cast<uint32_t>(name.size()),
            static_cast<uint32_t>(identifier.size()) };
        scratch.append(name).append(identifier);
        found.push_back(row);
    });
    const std::string_view all(scratch);
    std::vector<std::string_view> names;
    names.reserve(found.size());
    for (const Row& row : found)
        names.push_back(all.substr(row.nameAt, row.nameLength));
    // Equal names are neighbours in this order, the last in the database last among them.
    const std::vector<std::size_t> order = localizedCaseInsensitiveOrder(names, CollationTies::ByBytes, locale);

    std::vector<std::size_t> kept;
    kept.reserve(order.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && names[order[i + 1]] == names[order[i]])
            continue;
        kept.push_back(order[i]);
        bytes += found[order[i]].nameLength + found[order[i]].identifierLength;
    }
    PackageRows rows;
    rows.m_text.reserve(bytes);
    rows.m_rows.reserve(kept.size());
    for (std::size_t index : kept) {
        const Row& from = found[index];
        const std::size_t at = rows.m_text.size();
        rows.m_text.append(all.substr(from.nameAt, std::size_t { from.nameLength } + from.identifierLength));
        rows.m_rows.push_back({ at, at + from.nameLength, from.nameLength, from.identifierLength });
    }
    return rows;
}

} // namespace tw
