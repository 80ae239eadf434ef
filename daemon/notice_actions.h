// What the user can answer to a notice that names updates: remind me tomorrow, skip these versions.
#pragma once

#include "daemon/answer_reader.h"
#include "platform/plist_value.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tw {

inline constexpr const char* kRemindTomorrowAction = "remind-tomorrow";
inline constexpr const char* kSkipVersionsAction = "skip-versions";
inline constexpr const char* kOpenCydiaTitle = "Open Cydia";
inline constexpr const char* kRemindTomorrowTitle = "Remind Me Tomorrow";
inline constexpr const char* kSkipVersionsTitle = "Skip These Versions";
// How long "Remind Me Tomorrow" holds the periodic notices of the same updates.
inline constexpr double kRemindLaterSeconds = 24 * 3600;

// Identifier to version, as the skipped and the held updates are kept in the settings file: a value
// that is not a dictionary counts as empty, and so does an entry whose version is not text.
using VersionTable = std::map<std::string, std::string>;
VersionTable versionTableOf(const PlistValue* value);
PlistValue versionTableValue(const VersionTable& table);

// The updates as identifier to the version available.
VersionTable availableVersions(const std::vector<NamedUpdate>& updates);

// Of the updates, the identifiers of those whose available version is the one skipped.
std::set<std::string> skippedAmong(const std::vector<NamedUpdate>& updates, const VersionTable& skipped);

} // namespace tw
