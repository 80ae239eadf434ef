// What became of each exchange: the retry back-off, the outcome in the settings file, and the one
// notice when checks have been failing for long.
#include "daemon/auto_updater.h"

#include "shared/check_status.h"
#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/time_stamp.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {
constexpr int kMaxDoublings = 30;

// A start of failures later than now means the clock went back: it starts again now rather than
// hold the notice back until the clock catches up.
std::optional<double> usableSince(std::optional<double> since, double now)
{
    return since && !clockWentBackSince(*since, now) ? since : std::nullopt;
}

bool sameStamp(std::optional<double> stored, double time)
{
    return stored && formatTimeStamp(*stored) == formatTimeStamp(time);
}
} // namespace

double autoUpdater::retryWait(int consecutiveFailures)
{
    if (consecutiveFailures <= 1)
        return kRetrySeconds;
    const double interval = flooredInterval();
    const double doubled = kRetrySeconds * std::ldexp(1.0, std::min(consecutiveFailures - 1, kMaxDoublings));
    const double capped = std::min(doubled, interval);
    const double unit = m_platform.random ? std::clamp(m_platform.random->unitInterval(), 0.0, 1.0) : 0.5;
    const double wait = capped * (1 + kRetrySpread * (2 * unit - 1));
    // Beyond the interval the spread is mirrored below it, so devices at the cap still spread out.
    return wait > interval ? 2 * interval - wait : wait;
}

void autoUpdater::armRetry(double wait)
{
    if (m_retryTimer)
        m_retryTimer->invalidate();
    std::weak_ptr<bool> alive = m_alive;
    m_retryTimer = m_platform.runLoop->scheduleTimer(m_platform.clock->now() + wait, 0, [this, alive] {
        if (!alive.lock())
            return;
        m_retryTimer.reset();
        m_log.nextCheckBy(CheckTrigger::Retry);
        retrieveUpdates();
    });
}

void autoUpdater::startBackOffOver()
{
    m_consecutiveFailures = 0;
    // A retry already waiting longer comes sooner.
    if (m_retryTimer && m_retryTimer->isValid() && m_retryTimer->fireDate() > m_platform.clock->now() + kRetrySeconds)
        armRetry(kRetrySeconds);
}

void autoUpdater::exchangeFailed(const std::string& resultCode, const SettingsChanges& alsoRecord)
{
    // Past the cap the count no longer changes the wait; it must not grow without bound.
    m_consecutiveFailures = std::min(m_consecutiveFailures + 1, kMaxDoublings + 1);
    const double wait = retryWait(m_consecutiveFailures);
    armRetry(wait);
    m_log.checkFailed(resultCode, wait, m_consecutiveFailures);

    const double now = m_platform.clock->now();
    const double staleAfter = std::max(kStaleSeconds, kStaleIntervals * static_cast<double>(flooredInterval()));
    const bool enabled = m_enabled;

    // The file's record wins (it outlives the process), as it will be once the changes queued
    // before this one have landed; memory stands in where there is no file.
    double since = usableSince(m_failingSince, now).value_or(now);
    std::optional<double> noticed;
    if (const auto queued = settingsAsQueued()) {
        since = usableSince(storedTime(valueFor(*queued, names::kFailingSince)), now).value_or(since);
        noticed = storedTime(valueFor(*queued, names::kStaleNoticeSince));
    }
    const bool due = enabled && now - since >= staleAfter && !sameStamp(noticed, since) && !sameStamp(m_staleNoticeSince, since);
    // The notice given in this stretch is recorded, also when a reset removed its record meanwhile.
    const bool recordNotice = due || (sameStamp(m_staleNoticeSince, since) && !sameStamp(noticed, since));
    SettingsChanges record = alsoRecord;
    record.insert_or_assign(names::kLastAttempt, PlistValue(formatTimeStamp(now)));
    record.insert_or_assign(names::kLastResult, PlistValue(resultCode));
    record.insert_or_assign(names::kFailingSince, PlistValue(formatTimeStamp(since)));
    if (recordNotice)
        record.emplace(names::kStaleNoticeSince, PlistValue(formatTimeStamp(since)));
    writeSettings(std::move(record));

    m_failingSince = since;
    if (due) {
        m_staleNoticeSince = since;
        // Not an answer to the user's own check: inside quiet hours it waits like a periodic one.
        if (insideQuietHours()) {
            m_heldStaleSince = since;
            armQuietHoursEnd();
        } else {
            showStaleNotice(since);
        }
    }
}

} // namespace tw
