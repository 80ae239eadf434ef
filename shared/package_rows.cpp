#include "shared/package_rows.h"

#include "shared/localized_sort.h"
#include "shared/names.h"
#include "shared/package_database.h"

namespace tw {

namespace {
constexpr std::size_t kBytesPerNameByte = 8;
}

// Names and identifiers of installed records gathered into one scratch buffer in database order;
// then sorted by collation keys made once per name and copied in screen order into a buffer of
// exactly the kept rows' size.
class PackageRows::Gathering {
public:
    // Room for names and identifiers of a database of short records, reserved rather than grown:
    // growing would copy what was gathered again and again. Pages never written cost nothing.
    void expect(std::size_t databaseBytes)
    {
        if (databaseBytes / kBytesPerNameByte > m_scratch.capacity())
            m_scratch.reserve(databaseBytes / kBytesPerNameByte);
    }

    void add(const InstalledRecordLines& record)
    {
        const std::string identifier = lineValue(record.identifierLine);
        const std::string name = displayName(record.secondLine, identifier);
        const Row row { m_scratch.size(), m_scratch.size() + name.size(), static_cast<uint32_t>(name.size()),
            static_cast<uint32_t>(identifier.size()) };
        m_scratch.append(name).append(identifier);
        m_found.push_back(row);
    }

    PackageRows finish(const char* locale) const
    {
        const std::string_view all(m_scratch);
        std::vector<std::string_view> names;
        names.reserve(m_found.size());
        for (const Row& row : m_found)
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
            bytes += m_found[order[i]].nameLength + m_found[order[i]].identifierLength;
        }
        PackageRows rows;
        rows.m_text.reserve(bytes);
        rows.m_rows.reserve(kept.size());
        for (std::size_t index : kept) {
            const Row& from = m_found[index];
            const std::size_t at = rows.m_text.size();
            rows.m_text.append(all.substr(from.nameAt, std::size_t { from.nameLength } + from.identifierLength));
            rows.m_rows.push_back({ at, at + from.nameLength, from.nameLength, from.identifierLength });
        }
        return rows;
    }

private:
    std::string m_scratch;
    std::vector<Row> m_found;
};

PackageRows PackageRows::of(std::string_view text, const char* locale)
{
    Gathering gathering;
    gathering.expect(text.size());
    forEachInstalledRecord(text, names::kNameMarker, [&](const InstalledRecordLines& record) { gathering.add(record); });
    return gathering.finish(locale);
}

PackageRows PackageRows::ofDatabase(Files& files, const char* locale)
{
    Gathering gathering;
    const bool read = forEachInstalledRecordOfDatabase(
        files, names::kNameMarker, [&](const InstalledRecordLines& record) { gathering.add(record); },
        [&](std::size_t, std::size_t fileBytes) { gathering.expect(fileBytes); });
    return read ? gathering.finish(locale) : of(readPackageDatabaseText(files), locale);
}

} // namespace tw
