// The periodic schedule: one timer on the run loop, a wake event just before it, and the due time
// in the settings file for the pane.
#include "daemon/auto_updater.h"

#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/time_stamp.h"

#include <algorithm>

namespace tw {

namespace {
constexpr double kWakeLeadSeconds = 4;
constexpr double kEnableGapSeconds = 60;
constexpr double kManualGapSeconds = 60;
}

void autoUpdater::startUpdateTimer()
{
    invalidateUpdateTimer();
    raiseIntervalToMinimum();

    Clock& clock = *m_platform.clock;
    const double fireDate = clock.now() + m_updateInterval;
    std::weak_ptr<bool> alive = m_alive;
    m_updateTimer = m_platform.runLoop->scheduleTimer(fireDate, 0, [this, alive] {
        if (alive.lock())
            retrieveUpdates();
    });

    removePowerEvents();
    // The daemon runs unprivileged here: scheduling needs no change of user.
    if (m_platform.powerManagement)
        m_platform.powerManagement->schedulePowerEvent(fireDate - kWakeLeadSeconds, names::kDaemonIdentifier, names::kWakeEventType);

    writeSettings({ { names::kNextUpdate, PlistValue(formatTimeStamp(clock.now() + m_updateInterval)) } });
}

// Cancels every wake event of this daemon, of any type; other schedulers' events stay.
void autoUpdater::removePowerEvents()
{
    m_IOKitOpened = true;
    PowerManagement* power = m_platform.powerManagement;
    if (!power)
        return;
    const auto events = power->scheduledPowerEvents();
    if (!events)
        return;
    for (const auto& event : *events) {
        if (event.scheduledBy == names::kDaemonIdentifier && event.time)
            power->cancelPowerEvent(*event.time, names::kDaemonIdentifier, event.eventType);
    }
}

void autoUpdater::enable()
{
    invalidateUpdateTimer();
    setSubscribedCommands({
        { names::kLoadSettings, &autoUpdater::loadSettings },
        { names::kSetWiFi, &autoUpdater::setWiFi },
        { names::kEnable, &autoUpdater::enable },
        { names::kDisable, &autoUpdater::disable },
        { names::kSetInterval, &autoUpdater::setInterval },
        { names::kOpenCydia, &autoUpdater::openCydia },
        { names::kManualRefresh, &autoUpdater::manualRefresh },
    });
    loadSettings();
    startBackOffOver();

    // A burst of "Enable" commands starts one check; the others only arm the timer.
    const double now = m_platform.clock->now();
    if (now > m_lastEnabledTime.value_or(0) + kEnableGapSeconds) {
        m_log.nextCheckBy(CheckTrigger::Enable);
        postToLoop(&autoUpdater::retrieveUpdates);
    } else
        postToLoop(&autoUpdater::startUpdateTimer);
    m_lastEnabledTime = m_platform.clock->now();
}

// Leaves the wake event in place: it wakes the device once more and finds no timer.
void autoUpdater::disable()
{
    invalidateUpdateTimer();
    setSubscribedCommands({
        { names::kEnable, &autoUpdater::enable },
        { names::kDisable, &autoUpdater::disable },
        { names::kLoadSettings, &autoUpdater::loadSettings },
        { names::kSetWiFi, &autoUpdater::setWiFi },
        { names::kManualRefresh, &autoUpdater::manualRefresh },
    });
    writeSettings({ { names::kNextUpdate, std::nullopt } });
}

// The new interval counts from now; while a check runs, its answer re-arms with the new value.
// A burst of "Set Interval" re-arms once, when the loop has handled it: one wake event and one
// record of the next check, not one each.
void autoUpdater::setInterval()
{
    loadSettings();
    if (!m_enabled || !m_updateTimer || !m_updateTimer->isValid() || m_rearmPending)
        return;
    m_rearmPending = true;
    std::weak_ptr<bool> alive = m_alive;
    m_platform.runLoop->postWhenIdle([this, alive] {
        if (!alive.lock())
            return;
        m_rearmPending = false;
        // A check that started meanwhile re-arms when its answer comes.
        if (m_enabled && m_updateTimer && m_updateTimer->isValid())
            startUpdateTimer();
    });
}

void autoUpdater::manualRefresh()
{
    const double now = m_platform.clock->now();
    // The gap holds against the last accepted check in memory, so a burst of posts handled before
    // the file records the first one still starts one check, and against the file's record (as it
    // will be once the queued changes have landed: the start's removal of it included).
    std::optional<PlistValue::Dict> queued = settingsAsQueued();
    std::optional<double> stored;
    if (queued)
        stored = storedTime(valueFor(*queued, names::kLastManualRefresh));
    double threshold = kManualGapSeconds;
    for (const std::optional<double>& last : { m_lastManualRefresh, stored }) {
        // A stamp from a clock that has gone back since must not block manual checks.
        if (last && !clockWentBackSince(*last, now))
            threshold = std::max(threshold, *last + kManualGapSeconds);
    }
    if (!(now > threshold))
        return;
    m_lastManualRefresh = now;
    m_mRefresh = 1;
    startBackOffOver();
    m_log.nextCheckBy(CheckTrigger::Manual);
    // The record is queued at once, so the gate and every write see it, but its write (a flush to
    // disk) waits until the check's request is out: it lands with the exchange's outcome, in one
    // write with it. A check that sends nothing writes it when the loop is idle. Should the process
    // die with the request out, nothing is lost: every start removes the record anyway.
    queueSettings({ { names::kLastManualRefresh, PlistValue(formatTimeStamp(now)) } });
    // The check uses the settings as the gate has just read them: one read of the file per check.
    std::weak_ptr<bool> alive = m_alive;
    m_platform.runLoop->post([this, alive, settings = std::move(queued)] {
        if (!alive.lock())
            return;
        startCheck(&settings);
        if (!m_checkInFlight && m_settings)
            m_settings->writeWhenIdle();
    });
}

} // namespace tw
