/*
 * Writes the settings file's time stamps as whole seconds, reads them back only from numbers or
 * plain digit texts within a fixed range, and renders them as compact UTC text.
 */
#include "shared/time_stamp.h"

#include "shared/settings_file.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tw {

namespace {
constexpr double kLatestStoredTime = 4e9; // about the year 2128
}

std::string formatTimeStamp(double secondsSinceReference)
{
    // NaN and infinities are written as 0, so the text is always a plain number.
    if (!std::isfinite(secondsSinceReference))
        secondsSinceReference = 0;
    char text[512];
    std::snprintf(text, sizeof text, "%.0f", secondsSinceReference);
    return text;
}

std::optional<double> storedTime(const PlistValue* value)
{
    if (!value || !(value->isString() || value->isInteger() || value->isReal()))
        return std::nullopt;
    // A text must be a number and nothing else: "12 days" is not a time.
    if (const std::string* text = value->string()) {
        // A sign, an exponent or a space fails here before realValue is asked, so "-5" and "1e9"
        // are no time.
        if (text->empty() || text->find_first_not_of("0123456789.") != std::string::npos)
            return std::nullopt;
    }
    const auto seconds = settings::realValue(value);
    // The negated range test also rejects NaN, whose comparisons are all false.
    if (!seconds || !(*seconds >= 0 && *seconds <= kLatestStoredTime))
        return std::nullopt;
    return seconds;
}

std::string compactUtcStamp(double secondsSinceReference)
{
    const double unix = std::isfinite(secondsSinceReference) ? std::floor(secondsSinceReference + kReferenceDateUnixTime) : 0;
    // The lower clamp keeps times before the Unix epoch at the epoch itself.
    const std::time_t when = static_cast<std::time_t>(std::fmax(0, std::fmin(unix, 253402300799.0))); // up to the year 9999
    std::tm utc {};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

} // namespace tw
