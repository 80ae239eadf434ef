// What the user can answer to a notice that names updates: remind me tomorrow, skip these versions.
#pragma once

#include "daemon/answer_reader.h"
#include "platform/plist_value.h"
#include "shared/notice_answers.h"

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
// The updates as identifier to the version available.
VersionTable availableVersions(const std::vector<NamedUpdate>& updates);

// Of the updates, the identifiers of those whose available version is the one skipped.
std::set<std::string> skippedAmong(const std::vector<NamedUpdate>& updates, const VersionTable& skipped);

} // namespace tw
