// The system's own keys of the settings file: the default of each setting, where the pane writes
// them, and the rule that keeps them apart from exclusions, which share the same dictionary.
#pragma once

#include "platform/plist_value.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tw::settings {

// What a setting means while its key is absent. The pane's specifier plist shows the same values
// as its rows' defaults (a test ties them together).
namespace defaults {
inline constexpr bool kEnabled = false;
inline constexpr std::int64_t kUpdateIntervalHours = 12;
inline constexpr bool kShowBadge = true;
inline constexpr bool kHelpImprove = false;
inline constexpr bool kNotify0Updates = true;
inline constexpr bool kOnlyWIFI = false;
inline constexpr std::int64_t kNotificationSound = 1;
inline constexpr bool kRemindSameUpdates = true;
// Absent means off; only a person debugging sets it, so the pane has no row for it.
inline constexpr bool kJournalDetail = false;
inline constexpr bool kQuietHours = false;
inline constexpr std::int64_t kQuietHoursStart = 22 * 60; // minutes after local midnight
inline constexpr std::int64_t kQuietHoursEnd = 7 * 60;
} // namespace defaults

struct SettingDefault {
    const char* key;
    PlistValue value;
    bool filledIn; // written by the pane's default filling when absent
    bool reset;    // written by the pane's reset (which removes every other key)
};
// Every setting with a default, in the order the reset writes them.
std::span<const SettingDefault> settingDefaults();

// The defaults the pane's filling adds where the key is absent; keys present stay as they are.
void addAbsentDefaults(PlistValue::Dict& dict);
// Exactly what the reset leaves in the file.
PlistValue::Dict resetDictionary();

// One of the system's own keys (settings, times, outcomes, endpoints): never an exclusion, though
// a package identifier or a repository address may spell the same.
bool isSystemKey(std::string_view key);
// The dictionary's exclusions: the same, less every system key.
void removeSystemKeys(PlistValue::Dict& dict);

} // namespace tw::settings
