// Time stamps on the reference-date scale: seconds since 1 January 2001 00:00:00 UTC. How they are
// written, read back and compared with the clock, for every reader and writer of the settings file.
#pragma once

#include "platform/plist_value.h"

#include <optional>
#include <string>

namespace tw {

inline constexpr double kReferenceDateUnixTime = 978307200.0;

// "%.0f" of the seconds: whole seconds, no decimal point.
std::string formatTimeStamp(double secondsSinceReference);

// A stored time: a number, or a text of digits (and a point) as formatTimeStamp writes it, from
// 2001 to about 2128. Anything else (a word, a date object, a Boolean, NaN) is no time.
std::optional<double> storedTime(const PlistValue* value);

// Stamps are rounded to whole seconds, so one can lie up to this much ahead of the clock that wrote it.
inline constexpr double kStampRoundingSeconds = 1;
// A stored stamp further ahead of now than its rounding: the clock went back since it was written.
inline bool clockWentBackSince(double storedStamp, double now)
{
    return storedStamp > now + kStampRoundingSeconds;
}

// "20260101T120000Z": the UTC moment in the compact form of file names.
std::string compactUtcStamp(double secondsSinceReference);

} // namespace tw
