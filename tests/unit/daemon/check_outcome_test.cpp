// The outcome of exchanges: what is recorded, how retries back off, the notice for checks failing
// long, and reminders of the same updates. Virtual time only.
#include "unit/daemon/daemon_fixture.h"

#include "shared/short_date.h"
#include "shared/time_stamp.h"

#include <functional>

namespace tw {
namespace {

// Seconds in a day; all waits and stretches here are in seconds of the fake clock.
constexpr double kDay = 86400;
// Start of the stale notice's text; staleNotices counts the notifications that begin with it.
constexpr const char* kStalePrefix = "Could not check for updates since ";

class OutcomeTest : public DaemonTest {
protected:
    // Checks on, the last start just now (no check at start), online.
    void startOnline(Dict extra = {})
    {
        // A last start of now means the daemon does not check at start, so the first request is
        // the one the test sends.
        Dict dict { { "enabled", true }, { "lastStartTime", now() } };
        dict.merge(extra);
        writeSettings(dict);
        start();
        run();
        // Reporting Wi-Fi puts the daemon online, so checks and retries can send requests.
        report(Path::WiFi);
    }
    // Seconds until the retry timer fires, or -1, with a failure recorded, when there is no timer.
    double retryWaitNow()
    {
        EXPECT_TRUE(daemon->retryTimer() && daemon->retryTimer()->isValid());
        return daemon->retryTimer() ? daemon->retryTimer()->fireDate() - now() : -1;
    }
    // Fails the check in flight; returns the wait of the retry it armed.
    double failOnce(HttpFailure failure = HttpFailure::Other)
    {
        // Exactly one request must be in flight when a failure is injected.
        EXPECT_EQ(fake.http.inFlight(), 1u);
        fake.http.fail(failure);
        run();
        // After a failure the daemon leaves at most one timer pending: the retry.
        EXPECT_LE(fake.loop.pendingTimerCount(), 1) << "one retry timer at most, no periodic timer";
        return retryWaitNow();
    }
    int staleNotices()
    {
        int count = 0;
        // rfind from position 0 matches only at the start of the text.
        for (const auto& scheduled : fake.notifications.m_scheduled)
            count += scheduled.notification.alertBody.rfind(kStalePrefix, 0) == 0;
        return count;
    }
    // Fails every exchange until the virtual time has moved on by this much.
    void failFor(double seconds)
    {
        // Time moves only when a timer is reached, so the loop may end past until by up to one
        // wait, and it ends early when no timer is left.
        const double until = now() + seconds;
        while (now() < until) {
            // Every request sent in this turn fails with the fake's default failure.
            while (fake.http.inFlight())
                fake.http.fail();
            run();
            if (!fake.loop.advanceToNextTimer())
                break;
        }
    }
};

TEST_F(OutcomeTest, RetriesBackOffDoublingWithinTheSpreadCappedAtTheInterval)
{
    // One hour between checks: the doubling reaches the cap within twelve failures.
    startOnline({ { "updateInterval", 1 } });
    // Both ends of the spread, alternately.
    for (int i = 0; i < 12; ++i)
        fake.random.m_values.push_back(i % 2 ? 0.0 : 0.999999);
    // A manual refresh sends the first request; each failure after it arms one retry.
    command("Manual Refresh");
    double base = 10;
    for (int failure = 1; failure <= 12; ++failure) {
        const double wait = failOnce();
        // The first retry waits 10 s with no spread.
        if (failure == 1) {
            EXPECT_DOUBLE_EQ(wait, 10) << "the first retry as always";
        } else {
            // The plain doubling, capped at one hour: 20, 40, up to 2560, then 5120 is cut to 3600
            // at the tenth failure.
            base = std::min(base * 2, 3600.0);
            // The spread is ±10 % of the plain wait and never above the cap: failure 2 waits
            // between 18 and 22 s, failure 10 between 3240 and 3600 s.
            EXPECT_GE(wait, base * 0.9 - 1e-6) << "failure " << failure;
            EXPECT_LE(wait, std::min(base * 1.1, 3600.0) + 1e-6) << "failure " << failure;
            EXPECT_NE(wait, base) << "spread apart from the plain doubling";
        }
        ASSERT_TRUE(fake.loop.advanceToNextTimer());
        // The manual refresh's request plus one for each retry fired so far.
        EXPECT_EQ(fake.http.m_sent.size(), static_cast<std::size_t>(failure + 1));
    }
    EXPECT_EQ(base, 3600.0);
}

TEST_F(OutcomeTest, PlainSequenceWithoutSpread)
{
    // With no values queued in the fake random source the waits are the plain doubling.
    startOnline({ { "updateInterval", 1 } });
    command("Manual Refresh");
    std::vector<double> waits;
    for (int failure = 1; failure <= 12; ++failure) {
        waits.push_back(failOnce());
        fake.loop.advanceToNextTimer();
    }
    EXPECT_EQ(waits, (std::vector<double> { 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 3600, 3600, 3600 }));
}

TEST_F(OutcomeTest, ADayOfFailuresSendsAFewRequestsInsteadOfThousands)
{
    // For 12 h the waits double from 10 s to 40960 s before the cap of 43200 s; the fourteenth
    // request leaves at 81910 s and the next at 125110 s, past the day, hence 14. For 1 h the
    // ninth retry leaves at 5110 s, then one every 3600 s, 22 more within 86400 s, hence 32.
    struct Case {
        int hours;
        bool spread;
        std::size_t atLeast, atMost;
    };
    // Every 10 s the same day would be 8,640 requests.
    for (const Case& c : { Case { 12, false, 14, 14 }, Case { 12, true, 13, 14 }, Case { 1, false, 32, 32 }, Case { 1, true, 30, 35 } }) {
        // A fresh platform and daemon for each case, so no state carries over between cases.
        FakePlatform f;
        Platform p = f.platform();
        f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(Dict {
            { "enabled", true }, { "lastStartTime", f.clock.now() }, { "updateInterval", c.hours } })));
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        f.loop.runPending();
        f.reachability.report(Path::WiFi);
        f.loop.runPending();
        std::uint64_t state = 42; // a small generator of its own: the test stays deterministic
        auto next = [&state] {
            // A 64-bit linear congruential step.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top 53 bits of the state divided by 2^53 give a value in [0, 1).
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        const double start = f.clock.now();
        d.retrieveUpdates();
        while (f.clock.now() - start < kDay) {
            while (f.http.inFlight())
                f.http.fail(HttpFailure::TimedOut);
            f.loop.runPending();
            // One spread value per retry, queued just before the timer that fires it.
            if (c.spread)
                f.random.m_values.assign({ next() });
            if (!f.loop.advanceToNextTimer())
                break;
        }
        std::size_t sent = f.http.m_sent.size();
        if (f.clock.now() - start > kDay)
            --sent; // the request that left after the day
        EXPECT_GE(sent, c.atLeast) << c.hours << " h, spread " << c.spread;
        EXPECT_LE(sent, c.atMost) << c.hours << " h, spread " << c.spread;
    }
}

// Runs the reset test once for each trigger named by the parameter.
class BackOffResetTest : public OutcomeTest, public testing::WithParamInterface<std::string> { };

TEST_P(BackOffResetTest, TriggerStartsTheBackOffOver)
{
    startOnline();
    daemon->retrieveUpdates();
    for (int i = 0; i < 4; ++i) {
        failOnce();
        fake.loop.advanceToNextTimer();
    }
    // Five failures wait 10, 20, 40, 80 and 160 s.
    EXPECT_DOUBLE_EQ(failOnce(), 160);

    const std::string trigger = GetParam();
    if (trigger == "Success") {
        fake.loop.advanceToNextTimer();
        // The timer fired a retry; answering it with no updates is a success.
        answer(R"({"updateCount":0})");
        daemon->retrieveUpdates(); // the next periodic check
    } else if (trigger == "Enable") {
        command("Enable");
    } else if (trigger == "ManualCheck") {
        command("Manual Refresh");
    } else if (trigger == "ConnectivityBack") {
        // Losing and regaining the path brings the pending retry forward to 10 s, and that retry
        // is then fired.
        report(Path::None);
        report(Path::WiFi);
        EXPECT_DOUBLE_EQ(retryWaitNow(), 10) << "the pending retry comes sooner";
        fake.loop.advanceToNextTimer();
    }
    // Every trigger clears the failure count, so the doubling starts again at 10 s.
    EXPECT_EQ(daemon->consecutiveFailures(), 0);
    EXPECT_DOUBLE_EQ(failOnce(), 10);
    fake.loop.advanceToNextTimer();
    EXPECT_DOUBLE_EQ(failOnce(), 20);
}

INSTANTIATE_TEST_SUITE_P(Triggers, BackOffResetTest, testing::Values("Success", "Enable", "ManualCheck", "ConnectivityBack"));

TEST_F(OutcomeTest, EveryOutcomeIsRecordedAndASuccessEndsTheFailing)
{
    startOnline();
    struct Case {
        std::function<void(FakeHttp&)> end;
        const char* result;
    };
    // Each kind of failure and the result recorded for it; the last two are 200 answers the daemon
    // cannot use, one deeply nested and one of 70 KiB of spaces.
    const Case cases[] = {
        { [](FakeHttp& http) { http.fail(HttpFailure::Offline); }, "offline" },
        { [](FakeHttp& http) { http.fail(HttpFailure::TimedOut); }, "timed out" },
        { [](FakeHttp& http) { http.fail(HttpFailure::Refused); }, "refused" },
        { [](FakeHttp& http) { http.fail(HttpFailure::Certificate); }, "certificate" },
        { [](FakeHttp& http) { http.fail(HttpFailure::Other); }, "failed" },
        { [](FakeHttp& http) { http.answer(503, "busy"); }, "http 503" },
        { [](FakeHttp& http) { http.answer(302, "{}"); }, "http 302" },
        { [](FakeHttp& http) { http.answer(200, std::string(100, '[') + std::string(100, ']')); }, "bad answer" },
        { [](FakeHttp& http) { http.answer(200, std::string(70 * 1024, ' ')); }, "bad answer" },
    };
    // The stretch begins at the first failure, so failingSince must keep this stamp through all
    // nine cases.
    const std::string firstFailure = formatTimeStamp(now());
    daemon->retrieveUpdates();
    for (const Case& c : cases) {
        c.end(fake.http);
        run();
        EXPECT_EQ(settingsText("lastResult"), c.result);
        EXPECT_EQ(settingsText("lastAttempt"), formatTimeStamp(now())) << c.result;
        EXPECT_EQ(settingsText("failingSince"), firstFailure) << c.result;
        EXPECT_FALSE(settingsHas("lastUpdate")) << "a failure is never a check";
        // Fires the retry, which sends the next request.
        fake.loop.advanceToNextTimer();
    }
    answer(R"({"updateCount":0})");
    // A success records ok, gives the attempt and the update the same stamp, and ends the stretch.
    EXPECT_EQ(settingsText("lastResult"), "ok");
    EXPECT_EQ(settingsText("lastAttempt"), settingsText("lastUpdate"));
    EXPECT_FALSE(settingsHas("failingSince"));
}

TEST_F(OutcomeTest, StaleNoticeOncePerStretchAcrossARestart)
{
    startOnline();
    // The stretch starts with this request.
    const double failingSince = now();
    daemon->retrieveUpdates();
    failFor(6.9 * kDay);
    EXPECT_EQ(staleNotices(), 0);
    failFor(0.6 * kDay); // one capped retry later: past 7 days
    ASSERT_EQ(staleNotices(), 1);
    const std::string& text = fake.notifications.m_scheduled.back().notification.alertBody;
    // The notice names the day the stretch began, in the short date style.
    EXPECT_EQ(text, kStalePrefix + formatShortDate(failingSince) + ".");
    // The start of the stretch that was told is stored, so a restart can see the notice was
    // already sent.
    EXPECT_EQ(settingsText("staleNoticeSince"), formatTimeStamp(failingSince));

    // A restart keeps the stretch and its notice.
    daemon.reset();
    // The new daemon starts on the settings file the old one left.
    start();
    run();
    report(Path::WiFi);
    daemon->retrieveUpdates();
    failFor(3 * kDay);
    EXPECT_EQ(staleNotices(), 1);

    // A success ends the stretch quietly; the next long stretch is told once again.
    const std::size_t before = fake.notifications.m_scheduled.size();
    // Waits for the next retry to send its request.
    while (fake.http.inFlight() == 0)
        fake.loop.advanceToNextTimer();
    answer(R"({"updateCount":0})");
    // The success itself schedules no notification.
    EXPECT_EQ(fake.notifications.m_scheduled.size(), before);
    EXPECT_FALSE(settingsHas("staleNoticeSince"));
    daemon->retrieveUpdates();
    failFor(8 * kDay);
    // A new stretch of 8 days, past the 7, is told again.
    EXPECT_EQ(staleNotices(), 2);
}

TEST_F(OutcomeTest, StaleNoticeWaitsThreeLongIntervalsAndNeverComesWithChecksOff)
{
    // With 100 h between checks the threshold is three intervals, 300 h or 12.5 days, rather than
    // 7 days.
    startOnline({ { "updateInterval", 100 } });
    daemon->retrieveUpdates();
    failFor(12 * kDay);
    EXPECT_EQ(staleNotices(), 0) << "three intervals of 100 h are 12.5 days";
    failFor(2 * kDay);
    EXPECT_EQ(staleNotices(), 1);

    daemon.reset();
    // Checks off; a manual refresh still sends a request and records its failures.
    writeSettings({ { "enabled", false } });
    // Earlier notices are cleared, so the count covers only the run with checks off.
    fake.notifications.m_scheduled.clear();
    start();
    report(Path::WiFi);
    command("Manual Refresh");
    failFor(20 * kDay);
    EXPECT_EQ(staleNotices(), 0);
    EXPECT_TRUE(settingsHas("failingSince"));
}

TEST_F(OutcomeTest, BadStoredOutcomeCountsAsAbsentAndClockJumpsKeepNotices)
{
    // Text, a negative number, an array, a boolean, 1e300 and a stamp 30 days ahead are each
    // unusable as the start of a stretch or of a notice.
    for (const PlistValue& bad : { PlistValue("soon"), PlistValue(-5), PlistValue(PlistValue::Array {}), PlistValue(true),
             PlistValue(1e300), PlistValue(now() + 30 * kDay) }) {
        daemon.reset();
        fake.notifications.m_scheduled.clear();
        // The same bad value goes into both keys.
        startOnline({ { "failingSince", bad }, { "staleNoticeSince", bad } });
        daemon->retrieveUpdates();
        failOnce();
        EXPECT_EQ(settingsText("failingSince"), formatTimeStamp(now())) << "a stretch starts now";
        EXPECT_EQ(staleNotices(), 0);
    }
    // The clock jumps a month ahead: the next failure tells, once.
    fake.clock.set(now() + 30 * kDay);
    fake.loop.advanceToNextTimer();
    // The stretch began before the jump, so it is now 30 days old and this failure tells.
    failOnce();
    EXPECT_EQ(staleNotices(), 1);
    fake.loop.advanceToNextTimer();
    // A second failure in the same stretch tells nothing more.
    failOnce();
    EXPECT_EQ(staleNotices(), 1);
    // And jumps back before the stretch began: checks go on, and a new stretch starts now.
    fake.clock.set(now() - 60 * kDay);
    daemon->retrieveUpdates();
    // failingSince now lies in the future, so it is replaced by the current time.
    failOnce();
    EXPECT_EQ(settingsText("failingSince"), formatTimeStamp(now()));
}

TEST_F(OutcomeTest, RemindersOfTheSameUpdates)
{
    struct Row {
        // The remindSameUpdates setting for the row.
        bool remind;
        PlistValue lastNotified; // as stored
        bool manual;
        int count;
        bool notified;
        std::optional<int> stored; // lastNotifiedCount afterwards
    };
    // Each row runs a fresh daemon. With reminders on every answer notifies; with them off only a
    // changed count or a manual check does, and a count of 0 removes the stored count, so the next
    // non-zero count is news.
    const Row rows[] = {
        { true, 3, false, 3, true, 3 },       // today's behaviour
        { false, 3, false, 3, false, 3 },     // same count, periodic: silent
        { false, 3, false, 5, true, 5 },      // changed count
        { false, 3, false, 2, true, 2 },
        { false, 3, true, 3, true, 3 },       // a manual check always answers
        { false, 3, false, 0, false, {} },    // nothing pending: the next count is news
        { false, {}, false, 3, true, 3 },
        { false, "3", false, 3, true, 3 },    // a stored count of the wrong type is absent
        { false, -3, false, 3, true, 3 },
        { false, std::int64_t { 1 } << 40, false, 3, true, 3 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "remind " << row.remind << ", manual " << row.manual << ", count " << row.count);
        daemon.reset();
        fake.notifications.m_scheduled.clear();
        Dict extra { { "remindSameUpdates", row.remind } };
        // A null row leaves lastNotifiedCount out of the file.
        if (!row.lastNotified.isNull())
            extra["lastNotifiedCount"] = row.lastNotified;
        startOnline(extra);
        if (row.manual)
            command("Manual Refresh");
        else
            daemon->retrieveUpdates();
        // The answer carries only the count.
        answer("{\"updateCount\":" + std::to_string(row.count) + "}");
        const auto& shown = fake.notifications.m_scheduled;
        ASSERT_EQ(shown.size(), row.notified ? 1u : 0u);
        if (row.notified) {
            EXPECT_EQ(shown[0].notification.applicationIconBadgeNumber, row.count) << "the badge follows the latest count";
        }
        const Dict file = settingsFile();
        auto stored = file.find("lastNotifiedCount");
        // A count of 0 must remove lastNotifiedCount rather than store 0.
        if (row.stored) {
            ASSERT_NE(stored, file.end());
            EXPECT_EQ(stored->second, PlistValue(*row.stored));
        } else {
            EXPECT_EQ(stored, file.end());
        }
        EXPECT_EQ(updateTimers(), 1) << "a silent answer still re-arms";
        // The daemon's count follows every answer, notified or not.
        EXPECT_EQ(daemon->updateCount(), row.count);
    }
}

} // namespace
} // namespace tw
