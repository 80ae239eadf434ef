#include "bundle/short_date_time.h"

#include "shared/settings_file.h"
#include "shared/short_date.h"

#include <cmath>
#include <string_view>

namespace tw {

namespace {

// About 285,000 years either way: ICU's calendars are defined well beyond, and every such moment
// converts to milliseconds exactly.
constexpr double kLatestShownSeconds = 9e12;

bool startsWithDecimalNumber(std::string_view text)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos)
        return false;
    if (text[at] == '+' || text[at] == '-')
        ++at;
    if (at < text.size() && text[at] == '.')
        ++at;
    return at < text.size() && isDigit(text[at]);
}

} // namespace

std::optional<double> storedMoment(const PlistValue& value)
{
    // Booleans are no moments, though they read as numbers elsewhere.
    if (!(value.isInteger() || value.isReal() || value.isString()))
        return std::nullopt;
    if (const std::string* text = value.string(); text && !startsWithDecimalNumber(*text))
        return std::nullopt;
    std::optional<double> seconds = settings::realValue(&value);
    if (!seconds || !(std::fabs(*seconds) <= kLatestShownSeconds))
        return std::nullopt;
    return seconds;
}

std::optional<std::string> shortDateTimeText(double secondsSinceReference)
{
    if (!(std::fabs(secondsSinceReference) <= kLatestShownSeconds))
        return std::nullopt;
    std::string text = formatShortDateTime(secondsSinceReference);
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace tw
