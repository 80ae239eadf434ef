#include "shared/package_rows.h"

#include "shared/localized_sort.h"
#include "shared/names.h"
#include "shared/package_database.h"

namespace tw {

namespace {
constexpr std::size_t kBytesPerNameByte = 8;
}

// Identifiers and names of installed records gathered into one scratch buffer in database order;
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

    // The identifier, then the name unless the identifier is the name: then both are the same bytes.
    void add(const InstalledRecordLines& record)
    {
        const std::size_t identifierAt = m_scratch.size();
        appendLineValue(record.identifierLine, m_scratch);
        const std::size_t nameAt = m_scratch.size();
        const auto identifierLength = static_cast<uint32_t>(nameAt - identifierAt);
        if (appendDisplayName(record.secondLine, m_scratch))
            m_found.push_back({ nameAt, identifierAt, static_cast<uint32_t>(m_scratch.size() - nameAt), identifierLength });
        else
            m_found.push_back({ identifierAt, identifierAt, identifierLength, identifierLength });
    }

    PackageRows finish(const char* locale) const
    {
        const std::string_view all(m_scratch);
        std::vector<std::string_view> names;
        names.reserve(m_found.size());
        for (const Row& row : m_found)
            names.push_back(all.substr(row.nameAt, row.nameLength));
        // Of packages with the same name, the last in the database.
        const std::vector<std::size_t> kept = localizedCaseInsensitiveOrder(names, CollationTies::ByBytesLastOfEqual, locale);
        std::size_t bytes = 0;
        for (std::size_t index : kept)
            bytes += bytesOf(m_found[index]);
        PackageRows rows;
        rows.m_text.reserve(bytes);
        rows.m_rows.reserve(kept.size());
        for (std::size_t index : kept) {
            const Row& from = m_found[index];
            const std::size_t at = rows.m_text.size();
            rows.m_text.append(all.substr(from.identifierAt, bytesOf(from)));
            rows.m_rows.push_back({ at + (from.nameAt - from.identifierAt), at, from.nameLength, from.identifierLength });
        }
        return rows;
    }

private:
    // An empty identifier and the name after it start at the same place too.
    static bool nameIsIdentifier(const Row& row) { return row.nameAt == row.identifierAt && row.nameLength == row.identifierLength; }

    static std::size_t bytesOf(const Row& row)
    {
        return nameIsIdentifier(row) ? row.identifierLength : std::size_t { row.identifierLength } + row.nameLength;
    }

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
