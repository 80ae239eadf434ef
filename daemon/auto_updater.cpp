#include "daemon/auto_updater.h"

#include "shared/names.h"
#include "shared/system_version.h"

#include <algorithm>

namespace tw {

autoUpdater::autoUpdater(Platform& platform)
    : m_platform(platform)
    , m_alive(std::make_shared<bool>(true))
    , m_settings(makeSettingsQueue(platform))
    , m_log(platform.journal, platform.clock)
{
}

autoUpdater::~autoUpdater()
{
    m_alive.reset();
    m_log.stopped();
    if (m_platform.distributedCenter)
        m_platform.distributedCenter->removeObserver(this);
    invalidateUpdateTimer();
    if (m_retryTimer)
        m_retryTimer->invalidate();
    if (m_quietEndTimer)
        m_quietEndTimer->invalidate();
    if (m_platform.clock)
        m_platform.clock->setTimeZoneObserver({});
    // One last try for writes still queued (the process is ending).
    if (m_settings)
        m_settings->writeBeforeExit();
}

void autoUpdater::keepApplicationRunning(Timer&) { }

void autoUpdater::observe(const char* name, void (autoUpdater::*handler)())
{
    if (!m_platform.distributedCenter)
        return;
    m_platform.distributedCenter->addObserver(this, name, names::kCommandObject,
        [this, name, handler](const DistributedNotification&) {
            m_log.commandReceived(name);
            (this->*handler)();
        });
}

void autoUpdater::subscribe(const Command& command)
{
    observe(command.name, command.handler);
    m_subscribedCommands.emplace_back(command.name);
}

// Only the difference changes. On the bus a post is routed by the subscriptions it holds at that
// moment: removing a command and subscribing it again would lose every post routed in between.
void autoUpdater::setSubscribedCommands(std::initializer_list<Command> commands)
{
    auto subscribed = [this](std::string_view name) {
        return std::find(m_subscribedCommands.begin(), m_subscribedCommands.end(), name) != m_subscribedCommands.end();
    };
    for (const Command& command : commands) {
        if (!subscribed(command.name))
            subscribe(command);
    }
    std::erase_if(m_subscribedCommands, [&](const std::string& name) {
        const bool wanted = std::any_of(commands.begin(), commands.end(), [&](const Command& c) { return name == c.name; });
        if (!wanted && m_platform.distributedCenter)
            m_platform.distributedCenter->removeObserver(this, name, names::kCommandObject);
        return !wanted;
    });
}

// The companion's commands stay subscribed across "Enable" and "Disable", which change only the
// pane's: nothing else would subscribe them again.
void autoUpdater::subscribeCompanionCommands()
{
    if (!m_platform.distributedCenter)
        return;
    m_platform.distributedCenter->addObserver(this, names::kCheckDND, names::kCommandObject,
        [this](const DistributedNotification& notification) {
            m_log.commandReceived(names::kCheckDND);
            checkDND(notification);
        });
    const std::string version = m_platform.device ? m_platform.device->systemVersion() : std::string();
    if (!versionIsBelow(version, "8.0"))
        observe(names::kRespring, &autoUpdater::updateCydiaPList);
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
