// Times as a person reads them: the short date (and short time) styles of the current locale and
// time zone, as ICU gives them.
#pragma once

#include <string>

namespace tw {

// locale and timeZone null: the process's defaults (LANG/LC_ALL, TZ). Empty on failure.
std::string formatShortDate(double secondsSinceReference, const char* locale = nullptr, const char* timeZone = nullptr);
std::string formatShortDateTime(double secondsSinceReference, const char* locale = nullptr, const char* timeZone = nullptr);

} // namespace tw
