/*
 * Matches one route pattern against a request path, reading the decimal number its "{id}" stands
 * for.
 */
#include "settings-host/route_table.h"

#include <charconv>

namespace tw::host {

bool matchPattern(std::string_view pattern, std::string_view path, std::uint64_t& id)
{
    const std::size_t hole = pattern.find("{id}");
    if (hole == std::string_view::npos)
        return pattern == path;
    const std::string_view before = pattern.substr(0, hole);
    const std::string_view after = pattern.substr(hole + 4);
    // The length check keeps prefix and suffix from overlapping: "/a{id}a" against "/a" passes
    // both end tests, but 2 < 3.
    if (!path.starts_with(before) || !path.ends_with(after) || path.size() < before.size() + after.size())
        return false;
    const std::string_view digits = path.substr(before.size(), path.size() - before.size() - after.size());
    // Digits only, so signs and spaces are refused; from_chars still fails on a number past 64
    // bits.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return error == std::errc() && end == digits.data() + digits.size();
}

} // namespace tw::host
