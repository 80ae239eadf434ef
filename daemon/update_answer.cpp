// The service's answer: record the times, tell the user, re-arm the schedule.
#include "daemon/auto_updater.h"

#include "daemon/answer_reader.h"
#include "daemon/notice_actions.h"
#include "shared/check_status.h"
#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/time_stamp.h"

namespace tw {

namespace {

// The answer's word on the repositories, as the settings file keeps it; an answer that says nothing
// of them removes what an earlier one said.
autoUpdater::SettingsChanges repositoryRecord(const std::optional<RepositoryReport>& report)
{
    if (!report)
        return { { names::kRequestedRepositoryCount, std::nullopt }, { names::kUnreadableRepositoryCount, std::nullopt },
            { names::kUnreadableRepositories, std::nullopt } };
    PlistValue::Array addresses(report->addresses.begin(), report->addresses.end());
    return {
        { names::kRequestedRepositoryCount, PlistValue(report->requested) },
        { names::kUnreadableRepositoryCount, PlistValue(report->unreadable) },
        { names::kUnreadableRepositories, addresses.empty() ? std::nullopt : std::optional(PlistValue(std::move(addresses))) },
    };
}
} // namespace

void autoUpdater::uploadFinished(const PlistValue::Dict& answer)
{
    // An answer that read none of the repositories the check named has checked nothing: it fails
    // like any exchange without an answer, and the user is not told that all is well.
    const std::optional<RepositoryReport> report = repositoryReportOf(answer, m_sentRepositories);
    const SettingsChanges reportRecord = repositoryRecord(report);
    if (report && report->noneRead()) {
        exchangeFailed(resultCodes::kRepositoriesUnreadable, reportRecord);
        return;
    }
    m_unreadableRepositories = report ? report->unreadable : 0;
    m_requestedRepositories = report ? report->requested : 0;

    m_updateCount = updateCountOf(answer);
    m_namedUpdates = namedUpdatesOf(answer, m_sentPackages);
    raiseIntervalToMinimum();

    m_consecutiveFailures = 0;
    m_failingSince.reset();
    m_staleNoticeSince.reset();

    // The check is over once its answer is read: a manual check that starts while the notification
    // is still being handed over is a check of its own.
    const bool manual = m_mRefresh != 0;
    m_mRefresh = 0;

    // The user's answers to earlier notices, as the file will hold them once the changes queued
    // before this one have landed. A manual check tells what it found, the skipped marked as such;
    // a periodic one leaves the skipped out, and says nothing of a set held until tomorrow.
    Clock& clock = *m_platform.clock;
    const std::optional<PlistValue::Dict> queued = settingsAsQueued();
    auto queuedValue = [&queued](const char* key) { return queued ? valueFor(*queued, key) : nullptr; };
    m_skippedNamed = skippedAmong(m_namedUpdates, versionTableOf(queuedValue(names::kSkippedUpdates)));
    m_markSkipped = manual;
    const VersionTable held = versionTableOf(queuedValue(names::kRemindLaterUpdates));
    const double now = clock.now();
    const bool holding = !manual && queued && reminderEnd(*queued, now) && held == availableVersions(noticedUpdates());

    const bool enabled = m_enabled;
    const double interval = m_updateInterval;
    m_log.checkSucceeded(m_updateCount, enabled ? std::optional(now + interval) : std::nullopt);
    const std::int32_t count = noticeCount();
    const bool remind = m_remindSameUpdates;
    // With reminders off, a periodic check tells only a count the user has not been told yet.
    // After an answer of no updates, any later count is news. Gives the count told from now on.
    bool notify = false;
    auto decide = [&](std::optional<std::int32_t> told) -> std::optional<std::int32_t> {
        notify = count >= 1 && !holding && (manual || remind || told != count);
        if (notify)
            return count;
        return count == 0 ? std::nullopt : told;
    };
    // The count told last: the file's record as it will be once the changes queued before this one
    // have landed; memory stands in where there is no file.
    std::optional<std::int32_t> told = m_lastNotifiedCount;
    if (queued)
        told = storedCount(valueFor(*queued, names::kLastNotifiedCount));
    const std::optional<std::int32_t> decided = decide(told);
    // A notice held for quiet hours counts as told once it is shown: a daemon restarted meanwhile
    // (the hold lives in memory) must still tell it.
    const bool heldForQuietHours = notify && m_updateCount >= 1 && noticeTiming(manual) == NoticeTiming::HeldQuietHours;
    const std::optional<std::int32_t> lastNotified = heldForQuietHours ? told : decided;

    // The times, the outcome and the count told, in one write. The stretch of failures is over.
    const std::string checked = formatTimeStamp(clock.now());
    SettingsChanges record = reportRecord;
    record.insert_or_assign(names::kLastUpdate, PlistValue(checked));
    record.insert_or_assign(names::kNextUpdate, enabled ? std::optional(PlistValue(formatTimeStamp(clock.now() + interval))) : std::nullopt);
    record.insert_or_assign(names::kLastAttempt, PlistValue(checked));
    record.insert_or_assign(names::kLastResult, PlistValue(resultCodes::kOk));
    record.insert_or_assign(names::kFailingSince, std::nullopt);
    record.insert_or_assign(names::kStaleNoticeSince, std::nullopt);
    record.insert_or_assign(names::kLastNotifiedCount,
        lastNotified ? std::optional(PlistValue(static_cast<std::int64_t>(*lastNotified))) : std::nullopt);
    writeSettings(std::move(record));
    m_lastNotifiedCount = lastNotified;
    // Whether to re-arm is decided when re-arming: the hand-over of the notification can take up
    // to kSchedulerWaitSeconds, and a "Disable" in that time must leave no schedule behind.
    std::weak_ptr<bool> alive = m_alive;
    auto rearmIfEnabled = [this, alive] {
        if (alive.lock() && m_enabled)
            startUpdateTimer();
    };
    if (!notify && count >= 1)
        m_log.noticeHeld(holding ? NoticeHold::Snooze : NoticeHold::SameCount, count);
    // A held notice tells what the latest check found; a manual check's answer, shown at once,
    // already has.
    if (manual || m_updateCount < 1)
        m_updatesNoticeHeld = false;
    if (m_updateCount >= 1) {
        if (heldForQuietHours) {
            m_updatesNoticeHeld = true;
            m_log.noticeHeld(NoticeHold::QuietHours, count);
            armQuietHoursEnd();
            rearmIfEnabled();
        } else if (notify) {
            showNotification(rearmIfEnabled);
        } else {
            rearmIfEnabled();
        }
    } else if (m_updateCount == 0) {
        rearmIfEnabled();
        if (manual && m_notify0Updates)
            showNoUpdates();
    }
}

} // namespace tw
