/*
 * Formats each daemon event as a readable message plus key-value fields and hands it to the
 * journal through emit, which rate-limits each kind of line separately. In a window of
 * kWindowSeconds a kind passes at most kBurstLines lines; past that a single note announces the
 * cut, further lines are only counted, and the count is written when a later line of that kind
 * opens a new window or at stop. Text from outside is escaped and cut before it reaches a message
 * or field. The trigger set by nextCheckBy is taken when a check starts or is skipped, and a
 * started check's trigger labels its later success or failure line.
 */
#include "daemon/event_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tw {

namespace {
// The reference date in Unix seconds; the daemon's times count from it, so adding it gives a
// time_t.
constexpr double kReferenceDateUnixSeconds = 978307200;
// The detail lists stop here: a device can hold a hundred thousand packages.
constexpr std::size_t kMaxListBytes = 64 * 1024;

// In each of these switches, the return after the switch is reached only for a value outside the
// enum, such as one cast from an integer.
const char* triggerName(CheckTrigger trigger)
{
    switch (trigger) {
    case CheckTrigger::Periodic:
        return "periodic";
    case CheckTrigger::Manual:
        return "manual";
    case CheckTrigger::CatchUp:
        return "catch-up";
    case CheckTrigger::Reconnect:
        return "reconnect";
    case CheckTrigger::Start:
        return "start";
    case CheckTrigger::Enable:
        return "enable";
    case CheckTrigger::Retry:
        return "retry";
    }
    return "periodic";
}

const char* holdName(NoticeHold hold)
{
    switch (hold) {
    case NoticeHold::Snooze:
        return "snooze";
    case NoticeHold::SameCount:
        return "same-count";
    case NoticeHold::QuietHours:
        return "quiet-hours";
    }
    return "snooze";
}

const char* holdReason(NoticeHold hold)
{
    switch (hold) {
    case NoticeHold::Snooze:
        return "the user asked to be reminded later of these updates";
    case NoticeHold::SameCount:
        return "the same count was told before and reminders are off";
    case NoticeHold::QuietHours:
        return "quiet hours";
    }
    // An unknown hold gives an empty reason, so the message ends right after "held: ".
    return "";
}

const char* noticeName(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::Updates:
        return "updates";
    case NoticeKind::NoUpdates:
        return "no-updates";
    case NoticeKind::Stale:
        return "stale";
    }
    return "updates";
}

// A person reads the time in UTC, the same on every device and in every test.
std::string readableTime(double secondsSinceReference)
{
    // Converting NaN or infinity to time_t would be undefined, so they print as "?".
    if (!std::isfinite(secondsSinceReference))
        return "?";
    // The cast truncates fractions; e.g. 0.9 seconds past the reference reads as the reference's
    // own second.
    const std::time_t unix = static_cast<std::time_t>(secondsSinceReference + kReferenceDateUnixSeconds);
    std::tm parts {};
    // A time too far out for std::tm's year makes gmtime_r fail.
    if (!gmtime_r(&unix, &parts))
        return "?";
    char text[32];
    // The 23-character result fits the buffer; strftime returning zero gives "?".
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) ? std::string(text) : std::string("?");
}

// "1 update", "2 updates".
std::string counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string number(double value)
{
    // Rounds halves away from zero; e.g. 5400 / 3600.0 = 1.5 prints "2".
    return std::to_string(static_cast<long long>(std::llround(value)));
}

std::string escapedList(const std::vector<std::string>& items)
{
    std::string list;
    for (const std::string& item : items) {
        // The cap is checked before each item, so the list may pass kMaxListBytes by about one
        // escaped item before " ..." marks the cut.
        if (list.size() >= kMaxListBytes) {
            list += " ...";
            break;
        }
        if (!list.empty())
            list += ' ';
        list += EventLog::escaped(item);
    }
    return list;
}
} // namespace

std::string EventLog::escaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Checked before each character, so output may pass kMaxValueBytes by up to four bytes of
        // an escape; e.g. 300 plain letters give 256 letters and "...".
        if (out.size() >= kMaxValueBytes) {
            out += "...";
            break;
        }
        // Unsigned so that bytes of 0x80 and above, as in UTF-8, do not count as control
        // characters and pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        // Backslash is doubled so an escape in the output can always be told from a literal
        // backslash.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f)
            out += { '\\', 'x', kHex[byte >> 4], kHex[byte & 0xf] };
        else
            out += c;
    }
    return out;
}

void EventLog::started(bool enabled, std::int32_t intervalSeconds)
{
    // The message shows whole hours, e.g. 5400 s reads "every 2 h", while the field keeps the
    // exact seconds.
    emit(Lifecycle, JournalPriority::Notice,
        std::string("Started; periodic checks ") + (enabled ? "every " + number(intervalSeconds / 3600.0) + " h" : "off"),
        { { "TIDEWATCH_EVENT", "start" }, { "TIDEWATCH_ENABLED", enabled ? "1" : "0" }, { "TIDEWATCH_INTERVAL_SECONDS", number(intervalSeconds) } });
}

void EventLog::stopped()
{
    // Flushes every kind's pending suppressed count before the stop line, which itself still goes
    // through the Lifecycle limit.
    for (int kind = 0; kind < KindCount; ++kind)
        reportSuppressed(static_cast<Kind>(kind));
    emit(Lifecycle, JournalPriority::Notice, "Stopped", { { "TIDEWATCH_EVENT", "stop" } });
}

void EventLog::commandReceived(std::string_view name)
{
    // Escaped once, so message and field carry the same text.
    const std::string command = escaped(name);
    emit(Command, JournalPriority::Info, "Command received: " + command, { { "TIDEWATCH_EVENT", "command" }, { "TIDEWATCH_COMMAND", command } });
}

CheckTrigger EventLog::takeTrigger()
{
    const CheckTrigger trigger = m_trigger;
    // Resetting on each take means a trigger marks one check only; the next unmarked one reads as
    // periodic.
    m_trigger = CheckTrigger::Periodic;
    return trigger;
}

void EventLog::checkStarted(const std::vector<std::string>& packages, const std::vector<std::string>& repositories)
{
    // Kept until the check ends so checkSucceeded and checkFailed name this check's trigger, even
    // if nextCheckBy marks another meanwhile.
    m_runningTrigger = takeTrigger();
    const char* trigger = triggerName(m_runningTrigger);
    Fields fields { { "TIDEWATCH_EVENT", "check-start" }, { "TIDEWATCH_TRIGGER", trigger },
        { "TIDEWATCH_PACKAGES", std::to_string(packages.size()) }, { "TIDEWATCH_REPOSITORIES", std::to_string(repositories.size()) } };
    JournalPriority priority = JournalPriority::Info;
    // With detail on, the whole line drops to Debug priority and carries the lists; otherwise only
    // counts at Info.
    if (m_detailed) {
        priority = JournalPriority::Debug;
        fields.emplace_back("TIDEWATCH_PACKAGE_LIST", escapedList(packages));
        fields.emplace_back("TIDEWATCH_REPOSITORY_LIST", escapedList(repositories));
    }
    emit(CheckStart, priority,
        std::string("Check started (") + trigger + "): " + counted(packages.size(), "package", "packages") + ", "
            + counted(repositories.size(), "repository", "repositories"),
        std::move(fields));
}

void EventLog::checkNotStarted(std::string_view reason)
{
    // A skipped check also consumes the pending trigger, so it does not carry over to a later
    // check.
    const char* trigger = triggerName(takeTrigger());
    const std::string why = escaped(reason);
    emit(CheckSkip, JournalPriority::Info, std::string("Check (") + trigger + ") not started: " + why,
        { { "TIDEWATCH_EVENT", "check-skip" }, { "TIDEWATCH_TRIGGER", trigger }, { "TIDEWATCH_RESULT", why } });
}

void EventLog::checkSucceeded(std::int32_t updates, std::optional<double> nextCheck)
{
    const char* trigger = triggerName(m_runningTrigger);
    const std::string next = nextCheck ? readableTime(*nextCheck) : std::string("none (periodic checks off)");
    // A negative count is clamped to zero in the message, while the field keeps the raw value.
    emit(CheckSuccess, JournalPriority::Info,
        std::string("Check (") + trigger + ") done: " + counted(static_cast<std::size_t>(std::max(updates, 0)), "update", "updates")
            + "; next check " + next,
        { { "TIDEWATCH_EVENT", "check-done" }, { "TIDEWATCH_TRIGGER", trigger }, { "TIDEWATCH_RESULT", "ok" },
            { "TIDEWATCH_UPDATES", std::to_string(updates) }, { "TIDEWATCH_NEXT_CHECK", next } });
}

void EventLog::checkFailed(std::string_view reason, double retryWaitSeconds, int consecutiveFailures)
{
    const char* trigger = triggerName(m_runningTrigger);
    const std::string why = escaped(reason);
    // Rounded to whole seconds, e.g. 90.4 gives "90".
    const std::string wait = number(retryWaitSeconds);
    emit(CheckFailure, JournalPriority::Warning,
        std::string("Check (") + trigger + ") failed: " + why + "; retry in " + wait + " s (failure "
            + std::to_string(consecutiveFailures) + " in a row)",
        { { "TIDEWATCH_EVENT", "check-failed" }, { "TIDEWATCH_TRIGGER", trigger }, { "TIDEWATCH_RESULT", why },
            { "TIDEWATCH_RETRY_SECONDS", wait }, { "TIDEWATCH_FAILURES", std::to_string(consecutiveFailures) } });
}

void EventLog::noticeShown(NoticeKind kind, std::int32_t count, const char* silencedBy)
{
    // silencedBy is printed only when non-null; the field reduces it to "silenced" or "played".
    emit(Notice, JournalPriority::Notice,
        std::string("Notice shown (") + noticeName(kind) + ", count " + std::to_string(count) + ")"
            + (silencedBy ? std::string(", silenced by ") + silencedBy : std::string()),
        { { "TIDEWATCH_EVENT", "notice-shown" }, { "TIDEWATCH_NOTICE", noticeName(kind) }, { "TIDEWATCH_COUNT", std::to_string(count) },
            { "TIDEWATCH_SOUND", silencedBy ? "silenced" : "played" } });
}

void EventLog::noticeHeld(NoticeHold reason, std::int32_t count)
{
    emit(Notice, JournalPriority::Notice,
        "Notice of " + counted(static_cast<std::size_t>(std::max(count, 0)), "update", "updates") + " held: " + holdReason(reason),
        { { "TIDEWATCH_EVENT", "notice-held" }, { "TIDEWATCH_HOLD", holdName(reason) }, { "TIDEWATCH_COUNT", std::to_string(count) } });
}

void EventLog::reportSuppressed(Kind kind)
{
    Limit& limit = m_limits[kind];
    if (limit.suppressed == 0 || !m_journal)
        return;
    JournalEntry entry;
    entry.priority = JournalPriority::Notice;
    entry.message = std::to_string(limit.suppressed) + " " + kKindNames[kind] + " lines were left out";
    entry.fields = { { "TIDEWATCH_EVENT", "suppressed" }, { "TIDEWATCH_SUPPRESSED", std::to_string(limit.suppressed) },
        { "TIDEWATCH_SUPPRESSED_KIND", kKindNames[kind] } };
    // Written straight to the journal, not through emit, so the report is neither limited nor
    // counted against any window.
    m_journal->write(std::move(entry));
    limit.suppressed = 0;
}

void EventLog::emit(Kind kind, JournalPriority priority, std::string message, Fields fields)
{
    if (!m_journal || !m_clock)
        return;
    Limit& limit = m_limits[kind];
    const double now = m_clock->now();
    // A clock that went back starts a new window rather than silence the log until it catches up.
    if (!(now >= limit.windowStart && now < limit.windowStart + kWindowSeconds)) {
        // The closing window's count is reported before the new one opens; e.g. a line at 75 s
        // into a window starting at 0 reports, then opens a window at 75.
        reportSuppressed(kind);
        limit.windowStart = now;
        limit.lines = 0;
    }
    // The twenty-first line of a window is the first one suppressed.
    if (limit.lines >= kBurstLines) {
        // Post-increment makes only the first suppressed line of a window write the note; later
        // ones only raise the count.
        if (limit.suppressed++ == 0) {
            JournalEntry note;
            note.priority = JournalPriority::Notice;
            note.message = std::string("Too many ") + kKindNames[kind] + " lines; more are left out until "
                + readableTime(limit.windowStart + kWindowSeconds);
            note.fields = { { "TIDEWATCH_EVENT", "suppressing" }, { "TIDEWATCH_SUPPRESSED_KIND", kKindNames[kind] } };
            m_journal->write(std::move(note));
        }
        return;
    }
    ++limit.lines;
    JournalEntry entry;
    entry.priority = priority;
    entry.message = std::move(message);
    entry.fields = std::move(fields);
    m_journal->write(std::move(entry));
}

} // namespace tw
