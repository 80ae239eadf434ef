// One "Name: value" line of a Debian control stanza (Packages and Release files).
#pragma once

#include <optional>
#include <string_view>

namespace tw::service {

struct StanzaField {
    std::string_view name;
    std::string_view value; // without the blanks around it

    // Field names compare without regard to case.
    bool isNamed(std::string_view other) const;
};

// The field that a line starts; nullopt for continuation lines (leading blank), comments and lines
// without a colon.
std::optional<StanzaField> parseStanzaField(std::string_view line);

// The text without blanks (spaces, tabs, carriage returns) at either end.
std::string_view trimBlanks(std::string_view text);

} // namespace tw::service
