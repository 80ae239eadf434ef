// What the user answered to earlier notices, as the settings file keeps it: the skipped versions
// and the set of updates held until tomorrow. The daemon writes and obeys them; the pane shows and
// undoes them.
#pragma once

#include "platform/plist_value.h"

#include <map>
#include <optional>
#include <string>

namespace tw {

// How long "Remind Me Tomorrow" holds the periodic notices of the same updates.
inline constexpr double kRemindLaterSeconds = 24 * 3600;

// Identifier to version, as the skipped and the held updates are kept in the settings file: a value
// that is not a dictionary counts as empty, and so does an entry whose version is not text.
using VersionTable = std::map<std::string, std::string>;
VersionTable versionTableOf(const PlistValue* value);
PlistValue versionTableValue(const VersionTable& table);

// When the hold on the same updates ends, while one is in force at now: a non-empty held set and an
// end still ahead, no further off than one hold (a later end is the clock gone back, or no time the
// daemon wrote). Nullopt otherwise.
std::optional<double> reminderEnd(const PlistValue::Dict& settings, double now);

} // namespace tw
