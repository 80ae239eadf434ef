// The excluded-packages screen's rows: one per display name, in the order the user reads them.
// Identifiers and names sit back to back in one buffer (a name that is its identifier held once),
// with a small record per row, so the loaded screen holds little more than their characters and
// shows a row without a lookup.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class PackageRows {
public:
    PackageRows() = default;
    // From the database's text: every installed package under its display name; of packages with
    // the same display name, the last in the database. Sorted ignoring case in the locale's
    // collation (null: the user's), names that collate as equal by their bytes.
    static PackageRows of(std::string_view text, const char* locale = nullptr);
    // The same from the database file, as of(readPackageDatabaseText(files)) gives them, holding
    // only a piece of the file at a time when it is UTF-8.
    static PackageRows ofDatabase(Files& files, const char* locale = nullptr);

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    std::string_view name(std::size_t row) const { return slice(m_rows[row].nameAt, m_rows[row].nameLength); }
    std::string_view identifier(std::size_t row) const { return slice(m_rows[row].identifierAt, m_rows[row].identifierLength); }

private:
    struct Row {
        std::size_t nameAt;
        std::size_t identifierAt;
        uint32_t nameLength;
        uint32_t identifierLength;
    };
    class Gathering;

    std::string_view slice(std::size_t at, uint32_t length) const { return std::string_view(m_text).substr(at, length); }

    std::string m_text;
    std::vector<Row> m_rows;
};

} // namespace tw
