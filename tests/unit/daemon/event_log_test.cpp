// The journal of what the daemon did: the lines a person needs for each event, with their fields;
// nothing identifying the device or its packages by default; escaping; the rate limit.
#include "unit/daemon/daemon_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tw {
namespace {

// Two installed records, which the first check reports as TIDEWATCH_PACKAGES "2"; their
// identifiers share the prefix the test later searches for.
constexpr const char* kStatus = "Package: com.example.alpha\nStatus: install ok installed\nVersion: 1.0\n\n"
                                "Package: com.example.beta\nStatus: install ok installed\nVersion: 2.0\n\n";
// One source line, reported as one repository; its host must appear in no entry at the default
// level.
constexpr const char* kSources = "deb https://repo.example.org/ ./\n";
// Stored as the settings' hash; everything() is searched for it to show that it is never logged.
constexpr const char* kDeviceHash = "device-secret-hash";

class EventLogTest : public DaemonTest {
protected:
    void SetUp() override
    {
        fake.files.put(names::kPackageDatabasePath, kStatus);
        fake.files.put(names::kSourcesListPath, kSources);
    }
    // Checks on, the last start long ago (so start-up checks), online without a monitor.
    void startChecking(Dict extra = {})
    {
        // Monitor creation fails, and a daemon without a monitor counts as online, so the start-up
        // check is sent at once.
        fake.reachability.m_failCreate = true;
        Dict dict { { "enabled", true }, { "hash", kDeviceHash } };
        dict.merge(extra);
        writeSettings(dict);
        start();
        run();
    }
    const std::vector<JournalEntry>& entries() const { return fake.journal.entries; }
    std::vector<JournalEntry> eventsOf(std::string_view event) const
    {
        std::vector<JournalEntry> found;
        for (const auto& entry : entries()) {
            // An entry's kind is its TIDEWATCH_EVENT field; an entry without that field never
            // matches.
            if (FakeJournal::field(entry, "TIDEWATCH_EVENT") == event)
                found.push_back(entry);
        }
        return found;
    }
    JournalEntry lastOf(std::string_view event) const
    {
        auto found = eventsOf(event);
        EXPECT_FALSE(found.empty()) << "no " << event << " entry";
        return found.empty() ? JournalEntry {} : found.back();
    }
    static std::string fieldOf(const JournalEntry& entry, std::string_view name)
    {
        return FakeJournal::field(entry, name).value_or("<none>");
    }
    // Every text of every entry, to search for what must never be there.
    std::string everything() const
    {
        std::string all;
        for (const auto& entry : entries()) {
            all += entry.message + "\n";
            for (const auto& [name, value] : entry.fields)
                all += name + "=" + value + "\n";
        }
        return all;
    }
};

TEST_F(EventLogTest, AFailingThenRecoveringCheckTellsTriggerCountsReasonWaitOutcomeAndNextCheck)
{
    startChecking();
    EXPECT_EQ(fieldOf(lastOf("start"), "TIDEWATCH_ENABLED"), "1");
    const JournalEntry first = lastOf("check-start");
    EXPECT_EQ(fieldOf(first, "TIDEWATCH_TRIGGER"), "start");
    EXPECT_EQ(fieldOf(first, "TIDEWATCH_PACKAGES"), "2");
    EXPECT_EQ(fieldOf(first, "TIDEWATCH_REPOSITORIES"), "1");
    EXPECT_EQ(first.priority, JournalPriority::Info);

    fake.http.fail(HttpFailure::TimedOut);
    run();
    const JournalEntry failed = lastOf("check-failed");
    EXPECT_EQ(failed.priority, JournalPriority::Warning);
    EXPECT_EQ(fieldOf(failed, "TIDEWATCH_RESULT"), "timed out");
    EXPECT_EQ(fieldOf(failed, "TIDEWATCH_FAILURES"), "1");
    // The expected field is the retry timer's wait rounded to whole seconds; for example, a fire
    // date 29.6 seconds away gives "30".
    const double wait = daemon->retryTimer()->fireDate() - now();
    EXPECT_EQ(fieldOf(failed, "TIDEWATCH_RETRY_SECONDS"), std::to_string(std::llround(wait)));

    // Firing the retry timer starts a second check whose trigger is retry, and the check-done
    // entry keeps that trigger.
    fake.loop.advanceToNextTimer();
    run();
    EXPECT_EQ(fieldOf(lastOf("check-start"), "TIDEWATCH_TRIGGER"), "retry");
    answer(R"({"updateCount":2})");
    const JournalEntry done = lastOf("check-done");
    EXPECT_EQ(fieldOf(done, "TIDEWATCH_RESULT"), "ok");
    EXPECT_EQ(fieldOf(done, "TIDEWATCH_TRIGGER"), "retry");
    EXPECT_EQ(fieldOf(done, "TIDEWATCH_UPDATES"), "2");
    EXPECT_NE(fieldOf(done, "TIDEWATCH_NEXT_CHECK").find("UTC"), std::string::npos);
    const JournalEntry shown = lastOf("notice-shown");
    EXPECT_EQ(fieldOf(shown, "TIDEWATCH_NOTICE"), "updates");
    EXPECT_EQ(fieldOf(shown, "TIDEWATCH_COUNT"), "2");
    EXPECT_EQ(fieldOf(shown, "TIDEWATCH_SOUND"), "played");

    // Destroying the daemon writes a stop entry, which must be the last entry.
    daemon.reset();
    EXPECT_EQ(fieldOf(entries().back(), "TIDEWATCH_EVENT"), "stop");

    // At the default level neither the device's identifier nor a package or repository is named.
    const std::string all = everything();
    // The hash, the shared package prefix and the repository host, each checked against every
    // message and field.
    for (const char* secret : { kDeviceHash, "com.example", "repo.example.org" })
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(EventLogTest, EachCauseOfACheckIsNamed)
{
    struct Case {
        const char* trigger;
        std::function<void()> cause;
    };
    const Case cases[] = {
        { "manual", [this] { command(names::kManualRefresh); } },
        { "enable", [this] { command(names::kEnable); } },
        { "periodic", [this] { fake.loop.advanceToNextTimer(); run(); } },
        { "catch-up",
            [this] {
                // Sets the clock one second before the periodic timer would fire; the power-state
                // notification is then expected to start a check named catch-up.
                fake.clock.set(daemon->updateTimer()->fireDate() - 1);
                fake.darwin.post(names::kPowerStateNotification);
                run();
            } },
    };
    for (const Case& c : cases) {
        fake.journal.entries.clear();
        // Each case moves the clock a day on and starts a new daemon with lastStartTime set to
        // that time.
        fake.clock.set(fake.clock.now() + 3600 * 24);
        // The last start just now: start-up arms the timer without checking.
        startChecking({ { "lastStartTime", now() } });
        c.cause();
        EXPECT_EQ(fieldOf(lastOf("check-start"), "TIDEWATCH_TRIGGER"), c.trigger);
        answer(R"({"updateCount":0})");
        EXPECT_EQ(fieldOf(lastOf("check-done"), "TIDEWATCH_TRIGGER"), c.trigger);
        daemon.reset();
    }
}

TEST_F(EventLogTest, ACheckOfflineWaitsAndTheReturnOfTheConnectionIsItsCause)
{
    writeSettings({ { "enabled", true } });
    start();
    // No monitor failure is forced here, so after the None report the start-up check is logged as
    // skipped for being offline.
    report(Path::None);
    run();
    EXPECT_EQ(fieldOf(lastOf("check-skip"), "TIDEWATCH_TRIGGER"), "start");
    EXPECT_NE(fieldOf(lastOf("check-skip"), "TIDEWATCH_RESULT").find("offline"), std::string::npos);
    report(Path::WiFi);
    // The waiting check is sent on the reachable report and names reconnect as its trigger.
    EXPECT_EQ(fieldOf(lastOf("check-start"), "TIDEWATCH_TRIGGER"), "reconnect");
}

TEST_F(EventLogTest, ANoticeNotShownSaysWhy)
{
    startChecking({ { "remindSameUpdates", false } });
    answer(R"({"updateCount":3})");
    EXPECT_EQ(eventsOf("notice-held").size(), 0u);
    command(names::kManualRefresh);
    fake.loop.advanceToNextTimer();
    run();
    answer(R"({"updateCount":3})"); // the manual check always tells
    // Moves the clock to the periodic timer's fire date, so the next check is periodic and finds
    // the same count of 3, which remindSameUpdates false holds back.
    fake.clock.set(daemon->updateTimer()->fireDate());
    fake.loop.advanceToNextTimer();
    run();
    answer(R"({"updateCount":3})");
    const JournalEntry held = lastOf("notice-held");
    EXPECT_EQ(fieldOf(held, "TIDEWATCH_HOLD"), "same-count");
    EXPECT_EQ(fieldOf(held, "TIDEWATCH_COUNT"), "3");

    // With dndEnabled set by hand, the no-updates notice is still shown, but its sound is marked
    // silenced.
    autoUpdaterTestAccess::dndEnabled(*daemon) = true;
    daemon->showNoUpdates();
    EXPECT_EQ(fieldOf(lastOf("notice-shown"), "TIDEWATCH_SOUND"), "silenced");
}

TEST_F(EventLogTest, TheDetailSettingNamesPackagesEscapedOnOneLine)
{
    // A third record whose identifier carries an escape sequence, a carriage return and a DEL
    // byte.
    fake.files.put(names::kPackageDatabasePath,
        std::string(kStatus) + "Package: com.evil\x1b[2J\rfake\x7f\nStatus: install ok installed\nVersion: 1\n\n");
    startChecking({ { "journalDetail", true } });
    const JournalEntry started = lastOf("check-start");
    EXPECT_EQ(started.priority, JournalPriority::Debug);
    EXPECT_EQ(fieldOf(started, "TIDEWATCH_PACKAGES"), "3");
    // Each control byte is escaped in place; the expected order puts com.evil first, as byte order
    // would, since 'v' is below 'x'.
    EXPECT_EQ(fieldOf(started, "TIDEWATCH_PACKAGE_LIST"), "com.evil\\x1b[2J\\rfake\\x7f com.example.alpha com.example.beta");
    EXPECT_EQ(fieldOf(started, "TIDEWATCH_REPOSITORY_LIST"), "https://repo.example.org/");
    // The identifier is never logged, not even in detail.
    EXPECT_EQ(everything().find(kDeviceHash), std::string::npos);
}

TEST(EventLogEscaping, ControlCharactersAndBackslashesAreEscapedAndLongTextsCut)
{
    const struct {
        std::string raw;
        std::string logged;
    } cases[] = {
        { "plain name 1.0~beta", "plain name 1.0~beta" },
        { "two\nlines", "two\\nlines" },
        { "tab\tcr\r", "tab\\tcr\\r" },
        { std::string("nul\0byte", 8), "nul\\x00byte" },
        { "\x1b[31mred", "\\x1b[31mred" },
        { "back\\slash\\n", "back\\\\slash\\\\n" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { std::string(300, 'a'), std::string(EventLog::kMaxValueBytes, 'a') + "..." },
    };
    // Newline, tab and carriage return become letter escapes, other control bytes become \xNN, and
    // a backslash becomes two backslashes. UTF-8 bytes pass unchanged, and a text longer than
    // kMaxValueBytes is cut to that many bytes followed by "...".
    for (const auto& c : cases)
        EXPECT_EQ(EventLog::escaped(c.raw), c.logged);
}

TEST_F(EventLogTest, AFloodOfCommandsLeavesABoundedNumberOfLinesAndACountOfTheRest)
{
    startChecking({ { "lastStartTime", now() } });
    const auto linesOf = [this](std::string_view event) { return eventsOf(event).size(); };
    // Ten thousand posts are queued before the run loop handles any of them, all within one
    // rate-limit window.
    for (int i = 0; i < 10000; ++i)
        fake.center.post(names::kLoadSettings, names::kCommandObject, {});
    run();
    // Only kBurstLines command lines are written, then a single suppressing line, with no line per
    // dropped command.
    EXPECT_EQ(linesOf("command"), static_cast<std::size_t>(EventLog::kBurstLines));
    EXPECT_EQ(linesOf("suppressing"), 1u);
    EXPECT_LT(entries().size(), 40u);

    // The next window starts with the count of what the last one left out.
    fake.clock.set(now() + EventLog::kWindowSeconds);
    // After kWindowSeconds a new window opens; its first command first logs the suppressed count,
    // 10000 minus kBurstLines, and then logs itself.
    command(names::kLoadSettings);
    EXPECT_EQ(fieldOf(lastOf("suppressed"), "TIDEWATCH_SUPPRESSED"), std::to_string(10000 - EventLog::kBurstLines));
    EXPECT_EQ(fieldOf(entries().back(), "TIDEWATCH_COMMAND"), names::kLoadSettings);

    // A stop reports what its window left out.
    for (int i = 0; i < EventLog::kBurstLines + 5; ++i)
        fake.center.post(names::kLoadSettings, names::kCommandObject, {});
    // The window already holds the command logged above, so with kBurstLines + 5 more posts,
    // kBurstLines are logged and 6 are left for the stop to report.
    run();
    daemon.reset();
    EXPECT_EQ(fieldOf(lastOf("suppressed"), "TIDEWATCH_SUPPRESSED"), "6");
}

} // namespace
} // namespace tw
