// Notices and quiet hours: a periodic notice due inside them waits for their end and is then shown
// once, with what the latest check found; a manual check is answered at once, without a sound.
#include "daemon/auto_updater.h"
#include "shared/names.h"

namespace tw {

bool autoUpdater::insideQuietHours() const
{
    return m_quietHours && m_platform.clock && isQuietAt(*m_quietHours, *m_platform.clock, m_platform.clock->now());
}

NoticeTiming autoUpdater::noticeTiming(bool manualCheck) const
{
    if (!insideQuietHours())
        return NoticeTiming::Shown;
    return manualCheck ? NoticeTiming::ShownSilently : NoticeTiming::HeldQuietHours;
}

void autoUpdater::armQuietHoursEnd()
{
    if (m_quietEndTimer) {
        m_quietEndTimer->invalidate();
        m_quietEndTimer.reset();
    }
    if (!noticeHeld())
        return;
    if (!insideQuietHours() || !m_platform.runLoop) {
        showHeldNotices();
        return;
    }
    // When it fires the local clock is read again: a time zone that moved the end later holds on.
    const double end = quietEndAfter(*m_quietHours, *m_platform.clock, m_platform.clock->now());
    std::weak_ptr<bool> alive = m_alive;
    m_quietEndTimer = m_platform.runLoop->scheduleTimer(end, 0, [this, alive] {
        if (alive.lock())
            armQuietHoursEnd();
    });
}

void autoUpdater::showHeldNotices()
{
    const bool updates = std::exchange(m_updatesNoticeHeld, false);
    const std::optional<double> staleSince = std::exchange(m_heldStaleSince, std::nullopt);
    // A stretch of failures that has ended meanwhile is no longer news.
    if (staleSince && m_failingSince)
        showStaleNotice(*staleSince);
    if (updates && m_updateCount >= 1 && noticeCount() >= 1) {
        const std::int32_t count = noticeCount();
        m_lastNotifiedCount = count;
        writeSettings({ { names::kLastNotifiedCount, PlistValue(static_cast<std::int64_t>(count)) } });
        showNotification();
    }
}

} // namespace tw
