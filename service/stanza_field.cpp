/*
 * Text helpers for "Name: value" lines: ASCII case-insensitive name comparison, trimming of
 * spaces, tabs and carriage returns, and splitting a line at its first colon.
 */
#include "service/stanza_field.h"

#include <algorithm>

namespace tw::service {

namespace {
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}

bool StanzaField::isNamed(std::string_view other) const
{
    return name.size() == other.size()
        && std::equal(name.begin(), name.end(), other.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<StanzaField> parseStanzaField(std::string_view line)
{
    // A line starting with a blank or '#', or one with no name before ':', yields nothing;
    // "Package: foo " gives name "Package" and value "foo".
    if (line.empty() || isBlank(line.front()) || line.front() == '#')
        return std::nullopt;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    return StanzaField { line.substr(0, colon), trimBlanks(line.substr(colon + 1)) };
}

} // namespace tw::service
