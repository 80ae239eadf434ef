/*
 * Holds the table of setting defaults and the sorted list of keys that the system itself uses. The
 * table feeds both filling in absent values and building the dictionary a reset writes, each step
 * choosing entries by its own flag. The key list answers whether a key is the system's and strips
 * those keys from a dictionary.
 */
#include "shared/settings_keys.h"

#include "shared/names.h"

#include <algorithm>
#include <array>
#include <string>

namespace tw::settings {

namespace {

using namespace names;

const std::array<SettingDefault, 11> kSettingDefaults { {
    { kEnabled, defaults::kEnabled, true, true },
    { kUpdateInterval, defaults::kUpdateIntervalHours, true, true },
    { kNotificationSound, defaults::kNotificationSound, false, true },
    { kShowBadge, defaults::kShowBadge, true, true },
    { kHelpImprove, defaults::kHelpImprove, true, true },
    { kNotify0Updates, defaults::kNotify0Updates, true, true },
    { kOnlyWIFI, defaults::kOnlyWIFI, true, true },
    // Absent means on to the daemon; the pane neither fills it in nor resets it.
    { kRemindSameUpdates, defaults::kRemindSameUpdates, false, false },
    // Absent means the defaults; the reset removes them like every key it does not write.
    { kQuietHours, defaults::kQuietHours, false, false },
    { kQuietHoursStart, defaults::kQuietHoursStart, false, false },
    { kQuietHoursEnd, defaults::kQuietHoursEnd, false, false },
} };

// Every key the system itself reads or writes, sorted for the look-up.
constexpr std::array kSystemKeys = std::to_array<std::string_view>({
    kCreditsPage, kDonationPageDollar, kDonationPageEuro, kEnabled, kFailingSince, kHash, kHelpImprove,
    kJournalDetail, kLastAttempt, kLastManualRefresh, kLastNotifiedCount, kLastResult, kLastStartTime, kLastUpdate, kMakerSite,
    kNextUpdate, kNotificationSound, kNotify0Updates, kOnlyWIFI, kQuietHours, kQuietHoursEnd, kQuietHoursStart,
    kReachabilityHost, kRemindLaterUntil, kRemindLaterUpdates,
    kRemindSameUpdates, kReminderInterval, kRequestedRepositoryCount, kServiceKeySalt1, kServiceKeySalt2, kServiceURL, kShowBadge,
    kSkippedUpdates, kStaleNoticeSince, kSupportAddress, kUnreadableRepositories, kUnreadableRepositoryCount, kUpdateInterval,
});
// binary_search in isSystemKey needs the order, so a key added out of place stops the build
// instead of being silently missed.
static_assert(std::is_sorted(kSystemKeys.begin(), kSystemKeys.end()));

} // namespace

std::span<const SettingDefault> settingDefaults()
{
    return kSettingDefaults;
}

void addAbsentDefaults(PlistValue::Dict& dict)
{
    for (const SettingDefault& setting : kSettingDefaults) {
        // try_emplace leaves any value already present untouched; only absent keys receive a
        // default.
        if (setting.filledIn)
            dict.try_emplace(setting.key, setting.value);
    }
}

PlistValue::Dict resetDictionary()
{
    PlistValue::Dict dict;
    for (const SettingDefault& setting : kSettingDefaults) {
        // The reset starts from an empty dictionary, so any key not flagged for reset is absent
        // afterwards.
        if (setting.reset)
            dict.emplace(setting.key, setting.value);
    }
    return dict;
}

bool isSystemKey(std::string_view key)
{
    return std::binary_search(kSystemKeys.begin(), kSystemKeys.end(), key);
}

void removeSystemKeys(PlistValue::Dict& dict)
{
    // Each key is converted to std::string for the lookup, and erasing a key that is not there
    // does nothing.
    for (std::string_view key : kSystemKeys)
        dict.erase(std::string(key));
}

} // namespace tw::settings
