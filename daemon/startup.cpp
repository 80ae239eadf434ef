// Start-up: the order of the first steps matters to the pane and the companion, which may post
// commands as soon as the daemon runs.
#include "daemon/auto_updater.h"

#include "shared/names.h"

namespace tw {

namespace {
constexpr double kSpringBoardPollSeconds = 1;
constexpr double kSpringBoardSettleSeconds = 30;
constexpr double kSpringBoardMaxWaitSeconds = 600;
constexpr double kPowerStateWindowSeconds = 30;
}

bool autoUpdater::init()
{
    if (!m_platform.clock || !m_platform.runLoop || !m_platform.files)
        return false;
    // Writers that died leave temporaries; the first manual check after a start is always accepted.
    // Both happen in the first write, under the lock.
    m_settings->removeStaleTemporaries();
    writeSettings({ { names::kLastManualRefresh, std::nullopt } });

    loadSettings();
    // A held notice's end moves with the local clock.
    m_platform.clock->setTimeZoneObserver([this] { armQuietHoursEnd(); });
    checkInternet();
    m_log.started(m_enabled, m_updateInterval);
    subscribeCompanionCommands();
    subscribe({ names::kLoadSettings, &autoUpdater::loadSettings });
    subscribe({ names::kSetWiFi, &autoUpdater::setWiFi });

    if (m_enabled) {
        subscribe({ names::kOpenCydia, &autoUpdater::openCydia });
        subscribe({ names::kSetInterval, &autoUpdater::setInterval });
        waitForSpringBoard();
        const double now = m_platform.clock->now();
        if (now > m_lastStartTime + m_updateInterval) {
            m_log.nextCheckBy(CheckTrigger::Start);
            postToLoop(&autoUpdater::retrieveUpdates);
        } else
            postToLoop(&autoUpdater::startUpdateTimer);
    }

    subscribe({ names::kEnable, &autoUpdater::enable });
    subscribe({ names::kDisable, &autoUpdater::disable });
    subscribe({ names::kManualRefresh, &autoUpdater::manualRefresh });

    if (m_platform.notifications) {
        std::weak_ptr<bool> alive = m_alive;
        m_platform.notifications->setActionHandler([this, alive](std::uint64_t tag, const std::string& action) {
            if (alive.lock())
                noticeAction(tag, action);
        });
    }
    if (m_platform.darwinNotify) {
        std::weak_ptr<bool> alive = m_alive;
        m_platform.darwinNotify->observe(names::kPowerStateNotification, [this, alive] {
            if (alive.lock())
                powerStateChanged();
        });
    }
    return true;
}

// Blocks start-up until SpringBoard answers, then lets it settle. Gives up polling after ten
// minutes so that a SpringBoard that never answers cannot keep checks off for good.
void autoUpdater::waitForSpringBoard()
{
    SpringBoard* springBoard = m_platform.springBoard;
    if (!springBoard || springBoard->serverPortUp())
        return;
    Clock& clock = *m_platform.clock;
    for (double waited = 0; waited < kSpringBoardMaxWaitSeconds; waited += kSpringBoardPollSeconds) {
        clock.sleepFor(kSpringBoardPollSeconds);
        if (springBoard->serverPortUp()) {
            clock.sleepFor(kSpringBoardSettleSeconds);
            return;
        }
    }
}

// After a wake, fires the periodic check that is due (or nearly due) at once.
void autoUpdater::powerStateChanged()
{
    if (!m_enabled || !m_updateTimer)
        return;
    if (m_updateTimer->fireDate() < m_platform.clock->now() + kPowerStateWindowSeconds) {
        m_log.nextCheckBy(CheckTrigger::CatchUp);
        m_updateTimer->fire();
    }
}

} // namespace tw
