// A moment as the status rows show it: the short date and short time styles of the user's current
// locale and time zone (ICU's defaults, which follow LANG/LC_ALL and TZ).
#pragma once

#include "platform/plist_value.h"

#include <optional>
#include <string>

namespace tw {

// The moment a stored time stamp names, in seconds since 1 January 2001 00:00:00 UTC: a number,
// or a text that starts with a decimal number (as the daemon writes it). nullopt for any other
// value, a text without a number, or a time too far from now to be shown.
std::optional<double> storedMoment(const PlistValue& value);

// "12/16/26, 9:24 PM" in en_US; nullopt when the formatter cannot be made or fails.
std::optional<std::string> shortDateTimeText(double secondsSinceReference);

} // namespace tw
