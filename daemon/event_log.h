// What the daemon did, told to the system journal so that a person can later learn why a notice
// came or did not: one line per event, with fields to select by. Counts only by default; the
// packages and repositories a check sends only while the detail setting is on; the device's
// identifier never. Each kind of line is rate-limited, so a flood of commands cannot fill the log.
#pragma once

#include "platform/clock.h"
#include "platform/journal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

enum class CheckTrigger { Periodic, Manual, CatchUp, Reconnect, Start, Enable, Retry };
// Why an update notice was not shown now: a reminder asked for later, a count already told with
// reminders off, or quiet hours (logged where the notice is held until they end).
enum class NoticeHold { Snooze, SameCount, QuietHours };
enum class NoticeKind { Updates, NoUpdates, Stale };

class EventLog {
public:
    // Null journal or clock: nothing is logged.
    EventLog(Journal* journal, const Clock* clock) : m_journal(journal), m_clock(clock) { }

    void setDetailed(bool detailed) { m_detailed = detailed; }

    void started(bool enabled, std::int32_t intervalSeconds);
    void stopped();
    void commandReceived(std::string_view name);

    // The cause of the next check to start; one not marked is periodic.
    void nextCheckBy(CheckTrigger trigger) { m_trigger = trigger; }
    void checkStarted(const std::vector<std::string>& packages, const std::vector<std::string>& repositories);
    // No check started: offline, one already in flight, or no request could be made.
    void checkNotStarted(std::string_view reason);
    void checkSucceeded(std::int32_t updates, std::optional<double> nextCheck);
    void checkFailed(std::string_view reason, double retryWaitSeconds, int consecutiveFailures);

    // silencedBy names what kept the sound off (nullptr: it played).
    void noticeShown(NoticeKind kind, std::int32_t count, const char* silencedBy);
    void noticeHeld(NoticeHold reason, std::int32_t count);

    // Lines of one kind per window; the rest are counted and reported once the window is over.
    static constexpr int kBurstLines = 20;
    static constexpr double kWindowSeconds = 60;
    // Longer values (a hostile package name) are cut here.
    static constexpr std::size_t kMaxValueBytes = 256;

    // The text on one line: control characters and backslashes as C escapes, cut at the limit.
    static std::string escaped(std::string_view text);

private:
    enum Kind { Lifecycle, Command, CheckStart, CheckSkip, CheckSuccess, CheckFailure, Notice, KindCount };
    static constexpr std::array<const char*, KindCount> kKindNames { "start and stop", "command", "check start",
        "check not started", "check done", "check failure", "notice" };
    struct Limit {
        double windowStart = 0;
        int lines = 0;
        std::int64_t suppressed = 0;
    };
    using Fields = std::vector<std::pair<std::string, std::string>>;
    void emit(Kind kind, JournalPriority priority, std::string message, Fields fields);
    // The report of lines left out in a window that is over; at stop, of every window.
    void reportSuppressed(Kind kind);
    CheckTrigger takeTrigger();

    Journal* m_journal;
    const Clock* m_clock;
    bool m_detailed = false;
    CheckTrigger m_trigger = CheckTrigger::Periodic;
    CheckTrigger m_runningTrigger = CheckTrigger::Periodic;
    std::array<Limit, KindCount> m_limits {};
};

} // namespace tw
