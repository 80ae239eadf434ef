// The daemon's one write path to the settings file: a queue of changes, written when the loop is
// idle (a burst of commands costs one write), never waiting for the writers' lock longer than
// settings::kLoopLockWaitSeconds at a time, and never creating the file.
#include "daemon/auto_updater.h"

#include "shared/names.h"

namespace tw {

std::unique_ptr<settings::ChangeQueue> autoUpdater::makeSettingsQueue(Platform& platform)
{
    if (!platform.files)
        return nullptr;
    settings::ChangeQueue::Rules rules;
    rules.whenMissing = settings::WhenMissing::Skip;
    rules.lockWaitSeconds = settings::kLoopLockWaitSeconds;
    rules.retrySeconds = kSettingsRetrySeconds;
    return std::make_unique<settings::ChangeQueue>(*platform.files, names::kSettingsPath, rules, platform.runLoop, platform.clock);
}

void autoUpdater::writeSettings(SettingsChanges changes)
{
    queueSettings(std::move(changes));
    if (m_settings)
        m_settings->writeWhenIdle();
}

void autoUpdater::queueSettings(SettingsChanges changes)
{
    if (!m_settings)
        return;
    m_settings->add([changes = std::move(changes)](settings::Dict& dict) {
        for (const auto& [key, value] : changes) {
            if (value)
                dict.insert_or_assign(key, *value);
            else
                dict.erase(key);
        }
    });
}

std::optional<PlistValue::Dict> autoUpdater::settingsAsQueued() const
{
    return m_settings ? m_settings->projected() : std::nullopt;
}

} // namespace tw
