#include "daemon/auto_updater.h"

#include "shared/names.h"
#include "shared/settings_file.h"

#include <algorithm>
#include <limits>

namespace tw {

namespace {
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int32_t kDefaultIntervalSeconds = 12 * 3600;
constexpr std::int32_t kMinimumIntervalSeconds = 3600;

std::int32_t clampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
}
}

void autoUpdater::loadSettings()
{
    const auto dict = settings::read(*m_platform.files, names::kSettingsPath);
    auto value = [&dict](const char* key) -> const PlistValue* {
        if (!dict)
            return nullptr;
        auto it = dict->find(key);
        return it == dict->end() ? nullptr : &it->second;
    };

    m_enabled = settings::boolValue(value(names::kEnabled)).value_or(false);
    m_notify0Updates = settings::boolValue(value(names::kNotify0Updates)).value_or(true);
    if (auto hours = settings::integerValue(value(names::kUpdateInterval))) {
        // Whole hours, clamped so that the seconds fit the 32-bit field.
        const std::int64_t maxHours = std::numeric_limits<std::int32_t>::max() / kSecondsPerHour;
        const std::int64_t minHours = std::numeric_limits<std::int32_t>::min() / kSecondsPerHour;
        m_updateInterval = clampToInt32(std::clamp(*hours, minHours, maxHours) * kSecondsPerHour);
    } else
        m_updateInterval = kDefaultIntervalSeconds;
    if (m_updateInterval < kMinimumIntervalSeconds)
        m_updateInterval = kMinimumIntervalSeconds;
    m_showBadge = settings::boolValue(value(names::kShowBadge)).value_or(true);
    m_helpImprove = settings::boolValue(value(names::kHelpImprove)).value_or(false);
    m_onlyWIFI = settings::boolValue(value(names::kOnlyWIFI)).value_or(false);
    m_notificationSound = clampToInt32(settings::integerValue(value(names::kNotificationSound)).value_or(1));
    m_remindSameUpdates = settings::boolValue(value(names::kRemindSameUpdates)).value_or(true);
    if (auto start = settings::realValue(value(names::kLastStartTime)))
        m_lastStartTime = *start;
    else
        m_lastStartTime = m_platform.clock->now() - m_updateInterval - 1.0;
}

} // namespace tw
