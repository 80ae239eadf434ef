/*
 * Reads the settings file into the daemon's fields, with each absent or unreadable value taking
 * its default. It then rebuilds the quiet hours and re-arms their end, which can show held notices
 * at once.
 */
#include "daemon/auto_updater.h"

#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/settings_keys.h"
#include "shared/time_stamp.h"

#include <algorithm>
#include <limits>

namespace tw {

namespace {
constexpr std::int64_t kSecondsPerHour = 3600;

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647.
std::int32_t clampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
}
}

void autoUpdater::loadSettings()
{
    const auto dict = settings::read(*m_platform.files, names::kSettingsPath);
    // With no readable file every key reads as null, so each field falls back to its default.
    auto value = [&dict](const char* key) { return dict ? valueFor(*dict, key) : nullptr; };
    namespace defaults = settings::defaults;

    m_enabled = settings::boolValue(value(names::kEnabled)).value_or(defaults::kEnabled);
    m_notify0Updates = settings::boolValue(value(names::kNotify0Updates)).value_or(defaults::kNotify0Updates);
    // Whole hours, clamped so that the seconds fit the 32-bit field.
    const std::int64_t maxHours = std::numeric_limits<std::int32_t>::max() / kSecondsPerHour;
    // Clamping the hours first keeps the product small: 596,523 hours times 3600 is 2,147,482,800,
    // which fits in 32 bits. Negative hours down to -596,523 still pass this step.
    const std::int64_t minHours = std::numeric_limits<std::int32_t>::min() / kSecondsPerHour;
    const std::int64_t hours = settings::integerValue(value(names::kUpdateInterval)).value_or(defaults::kUpdateIntervalHours);
    m_updateInterval = clampToInt32(std::clamp(hours, minHours, maxHours) * kSecondsPerHour);
    raiseIntervalToMinimum();
    m_showBadge = settings::boolValue(value(names::kShowBadge)).value_or(defaults::kShowBadge);
    m_helpImprove = settings::boolValue(value(names::kHelpImprove)).value_or(defaults::kHelpImprove);
    m_onlyWIFI = settings::boolValue(value(names::kOnlyWIFI)).value_or(defaults::kOnlyWIFI);
    m_notificationSound = clampToInt32(settings::integerValue(value(names::kNotificationSound)).value_or(defaults::kNotificationSound));
    m_remindSameUpdates = settings::boolValue(value(names::kRemindSameUpdates)).value_or(defaults::kRemindSameUpdates);
    m_log.setDetailed(settings::boolValue(value(names::kJournalDetail)).value_or(defaults::kJournalDetail));
    // Without quiet hours, armQuietHoursEnd finds no quiet span and shows any held notice now.
    m_quietHours = dict ? quietHoursOf(*dict) : std::nullopt;
    armQuietHoursEnd();
    // With no stored stamp, it is set one second past a full interval back, so init's due test
    // passes and a check starts at once.
    if (auto start = storedTime(value(names::kLastStartTime)))
        m_lastStartTime = *start;
    else
        m_lastStartTime = m_platform.clock->now() - m_updateInterval - 1.0;
}

} // namespace tw
