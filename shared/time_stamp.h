// Time stamps on the reference-date scale: seconds since 1 January 2001 00:00:00 UTC.
#pragma once

#include <string>

namespace tw {

inline constexpr double kReferenceDateUnixTime = 978307200.0;

// "%.0f" of the seconds: whole seconds, no decimal point.
std::string formatTimeStamp(double secondsSinceReference);

} // namespace tw
