// A moment as the status rows show it: the short date and short time styles of the user's current
// locale and time zone (ICU's defaults, which follow LANG/LC_ALL and TZ).
#pragma once

#include <optional>
#include <string>

namespace tw {

// "12/16/26, 9:24 PM" in en_US; nullopt when the formatter cannot be made or fails.
std::optional<std::string> shortDateTimeText(double secondsSinceReference);

} // namespace tw
