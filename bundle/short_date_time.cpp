#include "bundle/short_date_time.h"

#include "shared/short_date.h"

#include <cmath>
#include <string_view>

namespace tw {

namespace {

// About 285,000 years either way: ICU's calendars are defined well beyond, and every such moment
// converts to milliseconds exactly.
constexpr double kLatestShownSeconds = 9e12;

} // namespace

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
