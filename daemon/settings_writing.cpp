// The daemon's writes of its own keys to the settings file. The writers' lock is waited for no
// longer than kSettingsLockWaitSeconds, so no other process can stall the loop for longer; a
// write that did not get the lock is kept, merged with later ones, and retried until it lands.
#include "daemon/auto_updater.h"

#include "shared/names.h"
#include "shared/settings_file.h"

namespace tw {

void autoUpdater::writeSettings(SettingsChanges changes)
{
    // A later value of a key replaces a pending one, so the file ends as if every write had landed.
    for (auto& [key, value] : changes)
        m_pendingSettings.insert_or_assign(key, std::move(value));
    // A retry is due: it takes these along, and the loop does not wait for the lock twice.
    if (m_settingsRetryTimer)
        return;
    flushSettings(kSettingsLockWaitSeconds);
}

void autoUpdater::flushSettings(double maxLockWaitSeconds)
{
    if (m_pendingSettings.empty() || !m_platform.files)
        return;
    const auto result = settings::tryUpdate(*m_platform.files, names::kSettingsPath, [this](settings::Dict& dict) {
        for (const auto& [key, value] : m_pendingSettings) {
            if (value)
                dict.insert_or_assign(key, *value);
            else
                dict.erase(key);
        }
    }, settings::WhenMissing::Skip, maxLockWaitSeconds);
    if (result != settings::UpdateResult::LockBusy) {
        // Written; or no file, which the daemon never creates; or a failed write, which left the
        // file as it was.
        m_pendingSettings.clear();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_settingsRetryTimer = m_platform.runLoop->scheduleTimer(m_platform.clock->now() + kSettingsRetrySeconds, 0, [this, alive] {
        if (!alive.lock())
            return;
        m_settingsRetryTimer.reset();
        // The holder kept the lock through one full wait already: retries only try.
        flushSettings(0);
    });
}

} // namespace tw
