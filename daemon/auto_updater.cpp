#include "daemon/auto_updater.h"

#include "shared/names.h"
#include "shared/system_version.h"

namespace tw {

autoUpdater::autoUpdater(Platform& platform)
    : m_platform(platform)
    , m_alive(std::make_shared<bool>(true))
{
}

autoUpdater::~autoUpdater()
{
    m_alive.reset();
    if (m_platform.distributedCenter)
        m_platform.distributedCenter->removeObserver(this);
    invalidateUpdateTimer();
    if (m_retryTimer)
        m_retryTimer->invalidate();
}

void autoUpdater::keepApplicationRunning(Timer&) { }

void autoUpdater::subscribe(const char* name, void (autoUpdater::*handler)())
{
    if (!m_platform.distributedCenter)
        return;
    m_platform.distributedCenter->addObserver(this, name, names::kCommandObject,
        [this, handler](const DistributedNotification&) { (this->*handler)(); });
}

// The companion's commands stay subscribed across "Enable" and "Disable": nothing else would
// subscribe them again.
void autoUpdater::subscribeCompanionCommands()
{
    if (!m_platform.distributedCenter)
        return;
    m_platform.distributedCenter->addObserver(this, names::kCheckDND, names::kCommandObject,
        [this](const DistributedNotification& notification) { checkDND(notification); });
    const std::string version = m_platform.device ? m_platform.device->systemVersion() : std::string();
    if (!versionIsBelow(version, "8.0"))
        subscribe(names::kRespring, &autoUpdater::updateCydiaPList);
}

void autoUpdater::postToLoop(void (autoUpdater::*operation)())
{
    std::weak_ptr<bool> alive = m_alive;
    m_platform.runLoop->post([this, alive, operation] {
        if (alive.lock())
            (this->*operation)();
    });
}

void autoUpdater::invalidateUpdateTimer()
{
    if (m_updateTimer)
        m_updateTimer->invalidate();
    m_updateTimer.reset();
}

} // namespace tw
