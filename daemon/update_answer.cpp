// The service's answer: record the times, tell the user, re-arm the schedule.
#include "daemon/auto_updater.h"

#include "daemon/answer_reader.h"
#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/time_stamp.h"

namespace tw {

namespace {
constexpr std::int32_t kMinimumIntervalSeconds = 3600;
}

void autoUpdater::uploadFinished(const PlistValue::Dict& answer)
{
    m_updateCount = updateCountOf(answer);
    if (m_updateInterval < kMinimumIntervalSeconds)
        m_updateInterval = kMinimumIntervalSeconds;

    Clock& clock = *m_platform.clock;
    const bool enabled = m_enabled;
    const double interval = m_updateInterval;
    // Both times in one write.
    settings::update(*m_platform.files, names::kSettingsPath, [&clock, enabled, interval](settings::Dict& dict) {
        dict[names::kLastUpdate] = formatTimeStamp(clock.now());
        if (enabled)
            dict[names::kNextUpdate] = formatTimeStamp(clock.now() + interval);
        else
            dict.erase(names::kNextUpdate);
    }, settings::WhenMissing::Skip);

    // The check is over once its answer is read: a manual check that starts while the notification
    // is still being handed over is a check of its own.
    const bool manual = m_mRefresh != 0;
    m_mRefresh = 0;
    // Whether to re-arm is decided when re-arming: the hand-over of the notification can take up
    // to kSchedulerWaitSeconds, and a "Disable" in that time must leave no schedule behind.
    std::weak_ptr<bool> alive = m_alive;
    auto rearmIfEnabled = [this, alive] {
        if (alive.lock() && m_enabled)
            startUpdateTimer();
    };
    if (m_updateCount >= 1)
        showNotification(rearmIfEnabled);
    else if (m_updateCount == 0) {
        rearmIfEnabled();
        if (manual && m_notify0Updates)
            showNoUpdates();
    }
}

} // namespace tw
