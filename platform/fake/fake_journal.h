// A journal that keeps every entry for tests to read.
#pragma once

#include "platform/journal.h"

#include <optional>
#include <string_view>

namespace tw {

class FakeJournal : public Journal {
public:
    void write(JournalEntry entry) override { entries.push_back(std::move(entry)); }

    // The value of a field of an entry, nullopt where the entry has none.
    static std::optional<std::string> field(const JournalEntry& entry, std::string_view name)
    {
        for (const auto& [key, value] : entry.fields) {
            if (key == name)
                return value;
        }
        return std::nullopt;
    }

    std::vector<JournalEntry> entries;
};

} // namespace tw
