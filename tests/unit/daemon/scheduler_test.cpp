/*
 * Tests of the daemon's check scheduler on the fake platform: arming the update timer with its
 * wake event, the "Enable", "Disable", "Set Interval" and "Manual Refresh" commands, and when the
 * record of a manual check reaches the settings file. Most cases use the DaemonTest fixture, whose
 * settings have checks on and a one-hour interval; two build their own FakePlatform and daemon to
 * control the clock's sub-second start or the outcome of the exchange. Time moves only through the
 * fake loop and clock, so a request stays in flight until the test answers or fails it.
 */
#include "unit/daemon/daemon_fixture.h"

#include "shared/time_stamp.h"

#include <cmath>
#include <functional>

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;

// Every case starts from checks on, a last start of now and an interval of 1 hour, so the first
// arming fires at now + 3600.
class SchedulerTest : public DaemonTest {
protected:
    void SetUp() override
    {
        fake.reachability.m_failCreate = true; // online; the exchange decides
        writeSettings({ { "enabled", true }, { "lastStartTime", now() }, { "updateInterval", 1 } });
    }
};

// Two events are seeded: another scheduler's wake at +50 and a "poweron" under the daemon's own
// identifier at +70. After arming the list holds two events, the other scheduler's and one daemon
// wake, so the daemon's earlier event was removed.
TEST_F(SchedulerTest, ArmingSetsTimerWakeEventAndNextUpdate)
{
    fake.power.m_events.push_back({ now() + 50, "com.example.alarm", "wake" });
    fake.power.m_events.push_back({ now() + 70, names::kDaemonIdentifier, "poweron" });
    start();
    run();
    ASSERT_EQ(updateTimers(), 1);
    const double fireDate = daemon->updateTimer()->fireDate();
    EXPECT_DOUBLE_EQ(fireDate, now() + 3600);
    auto wake = daemonWakeEvents();
    ASSERT_EQ(wake.size(), 1u);
    // The wake event lies 4 s before the timer's fire date.
    EXPECT_DOUBLE_EQ(*wake[0].time, fireDate - 4);
    EXPECT_EQ(wake[0].eventType, "wake");
    EXPECT_EQ(fake.power.m_events.size(), 2u) << "another scheduler's event survives";
    // nextUpdate is stored as the formatted time stamp of the fire date.
    EXPECT_EQ(settingsText("nextUpdate"), formatTimeStamp(now() + 3600));

    // Arming again replaces the daemon's own event and timer.
    daemon->startUpdateTimer();
    run();
    EXPECT_EQ(daemonWakeEvents().size(), 1u);
    EXPECT_EQ(fake.loop.pendingTimerCount(), 1);
}

// With the timer at now + 3600, 3599 s send nothing and the next second sends one request; while
// that request is out no update timer is pending.
TEST_F(SchedulerTest, TimerFiresTheCheckAtItsDate)
{
    start();
    run();
    fake.loop.advanceBy(3599);
    EXPECT_EQ(fake.http.m_sent.size(), 0u);
    fake.loop.advanceBy(1);
    EXPECT_EQ(fake.http.m_sent.size(), 1u);
    EXPECT_EQ(updateTimers(), 0);
}

// Steps at 0, 30 and 91 s after the start: the first sends a check, the one 30 s later does not,
// the one 91 s later does. lastEnabledTime becomes now at every step, even one that sends nothing,
// and the timer stays armed.
TEST_F(SchedulerTest, EnableChecksAtMostOncePerMinute)
{
    start();
    run();
    const double t0 = now();
    struct Step {
        double at;
        bool checks;
    };
    for (const Step step : { Step { 0, true }, Step { 30, false }, Step { 91, true } }) {
        fake.clock.set(t0 + step.at);
        const auto sentBefore = fake.http.m_sent.size();
        command("Enable");
        EXPECT_EQ(fake.http.m_sent.size() - sentBefore, step.checks ? 1u : 0u) << step.at;
        // The answer ends the exchange, which re-arms, so the next step begins with a pending
        // timer again.
        if (step.checks)
            answer(R"({"updateCount":0})");
        EXPECT_EQ(updateTimers(), 1) << step.at;
        EXPECT_DOUBLE_EQ(*daemon->lastEnabledTime(), now());
    }
}

// The file is loaded with checks off before "Disable": the timer and nextUpdate go, the daemon's
// wake event stays, and neither a power-state notification nor two hours bring a request.
TEST_F(SchedulerTest, DisableClearsTimerAndNextUpdateButKeepsWakeEvent)
{
    start();
    run();
    ASSERT_EQ(updateTimers(), 1);
    writeSettings({ { "enabled", false }, { "nextUpdate", "1" } });
    command("Load Settings");
    command("Disable");
    EXPECT_EQ(updateTimers(), 0);
    EXPECT_FALSE(settingsHas("nextUpdate"));
    EXPECT_EQ(daemonWakeEvents().size(), 1u);
    fake.darwin.post(names::kPowerStateNotification);
    fake.loop.advanceBy(7200);
    EXPECT_EQ(fake.http.m_sent.size(), 0u);
}

// With a timer pending, the new interval counts from the moment of the command: 100 s after the
// start, 5 h gives a fire date of now + 18000.
TEST_F(SchedulerTest, SetIntervalReArmsOnlyAPendingTimer)
{
    start();
    run();
    writeSettings({ { "enabled", true }, { "updateInterval", 5 } });
    fake.loop.advanceBy(100);
    command("Set Interval");
    EXPECT_DOUBLE_EQ(daemon->updateTimer()->fireDate(), now() + 5 * 3600);

    // While a check runs there is no pending timer: the answer re-arms with the new interval.
    daemon->retrieveUpdates();
    writeSettings({ { "enabled", true }, { "updateInterval", 2 } });
    command("Set Interval");
    EXPECT_EQ(updateTimers(), 0);
    answer(R"({"updateCount":0})");
    EXPECT_DOUBLE_EQ(daemon->updateTimer()->fireDate(), now() + 2 * 3600);
}

// An accepted manual check is queued as a record at once but reaches the file only with its
// answer. Taking the first as t, a post at t + 10 is dropped and one at t + 61 is accepted.
TEST_F(SchedulerTest, ManualRefreshGate)
{
    start();
    run();
    command("Manual Refresh");
    EXPECT_EQ(fake.http.m_sent.size(), 1u);
    EXPECT_EQ(daemon->mRefresh(), 1);
    EXPECT_EQ(settingsAsQueuedText("lastManualRefresh"), formatTimeStamp(now()));
    answer(R"({"updateCount":0})");
    EXPECT_EQ(settingsText("lastManualRefresh"), formatTimeStamp(now()));

    fake.loop.advanceBy(10);
    command("Manual Refresh");
    EXPECT_EQ(fake.http.m_sent.size(), 1u) << "dropped 10 s later";
    fake.loop.advanceBy(51);
    command("Manual Refresh");
    EXPECT_EQ(fake.http.m_sent.size(), 2u) << "accepted 61 s later";
}

// A record dated a day ahead does not block the check.
TEST_F(SchedulerTest, ManualRefreshIgnoresAStampFromTheFuture)
{
    start();
    run();
    writeSettings({ { "lastManualRefresh", formatTimeStamp(now() + 86400) } });
    command("Manual Refresh");
    EXPECT_EQ(fake.http.m_sent.size(), 1u);
}

// Thirty "Manual Refresh" posts in quick succession start one check, whenever within a second the
// burst starts: posts queued before the first is recorded in the file, and posts 0.1 s apart, each
// answered and recorded before the next (the record, rounded to a second, may lie ahead of now).
TEST_F(SchedulerTest, ThirtyQuickManualRefreshesStartOneCheck)
{
    // Every start from a whole second plus 0, 0.25, 0.5, 0.75 or 0.999 s, both queued and spread,
    // with checks off so only manual posts send. Spread posts cover 3 s in steps of 0.1 s, all
    // within the gap after the first.
    for (const double fraction : { 0.0, 0.25, 0.5, 0.75, 0.999 }) {
        for (const bool queued : { true, false }) {
            SCOPED_TRACE(testing::Message() << "start at +" << fraction << (queued ? " queued" : " spread"));
            FakePlatform f;
            f.reachability.m_failCreate = true;
            f.clock.set(std::floor(f.clock.now()) + fraction);
            f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(Dict { { "enabled", false } })));
            Platform p = f.platform();
            autoUpdater d(p);
            ASSERT_TRUE(d.init());
            f.loop.runPending();
            const int writesBefore = f.files.writeCount(names::kSettingsPath);
            for (int i = 0; i < 30; ++i) {
                f.center.post(names::kManualRefresh, names::kCommandObject, {});
                if (queued)
                    continue;
                f.loop.runPending();
                f.http.answer(200, R"({"updateCount":0})");
                f.loop.advanceBy(0.1);
            }
            // In the queued mode this turn handles all thirty posts, and the answer closes the one
            // request.
            f.loop.runPending();
            f.http.answer(200, R"({"updateCount":0})");
            f.loop.runPending();
            EXPECT_EQ(f.http.m_sent.size(), 1u);
            EXPECT_EQ(f.files.writeCount(names::kSettingsPath) - writesBefore, 1) << "the check's record lands with its answer";
        }
    }
}

// The record of an accepted manual check is not written while its request is on the way out: it
// lands with the exchange's outcome, whatever that is, in one write with it, and keeps the time the
// check was accepted; the gap holds after it.
TEST(ManualRefreshRecord, LandsWithTheOutcomeOfTheExchange)
{
    struct Case {
        const char* name;
        std::function<void(FakeHttp&)> outcome;
    };
    const Case cases[] = {
        { "an answer", [](FakeHttp& http) { http.answer(200, R"({"updateCount":0})"); } },
        { "an answer of updates", [](FakeHttp& http) { http.answer(200, R"({"updateCount":2})"); } },
        { "a status of failure", [](FakeHttp& http) { http.answer(503, ""); } },
        { "an answer that does not read", [](FakeHttp& http) { http.answer(200, "{"); } },
        { "no connection", [](FakeHttp& http) { http.fail(HttpFailure::Refused); } },
        { "a time-out", [](FakeHttp& http) { http.fail(HttpFailure::TimedOut); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform f;
        f.reachability.m_failCreate = true;
        // Checks are off, so only the manual post sends a request.
        f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(settings::Dict { { "enabled", false } })));
        Platform p = f.platform();
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        f.loop.runPending();
        const int writesBefore = f.files.writeCount(names::kSettingsPath);
        auto fileRecord = [&f] {
            const auto dict = settings::read(f.files, names::kSettingsPath);
            const PlistValue* value = dict ? valueFor(*dict, names::kLastManualRefresh) : nullptr;
            return value && value->string() ? *value->string() : std::string("<none>");
        };

        f.center.post(names::kManualRefresh, names::kCommandObject, {});
        f.loop.runPending();
        // Taken right after acceptance: the record must keep this time, not that of the outcome 20
        // s later.
        const std::string acceptedAt = formatTimeStamp(f.clock.now());
        ASSERT_EQ(f.http.m_sent.size(), 1u);
        EXPECT_EQ(f.files.writeCount(names::kSettingsPath), writesBefore) << "written while the request is out";
        f.loop.advanceBy(20);
        c.outcome(f.http);
        f.loop.runPending();
        EXPECT_EQ(fileRecord(), acceptedAt);
        EXPECT_EQ(f.files.writeCount(names::kSettingsPath) - writesBefore, 1) << "one write for the record and the outcome";

        f.loop.advanceBy(5); // 25 s after the accepted check, before a failure's retry
        f.center.post(names::kManualRefresh, names::kCommandObject, {});
        f.loop.runPending();
        EXPECT_EQ(f.http.m_sent.size(), 1u) << "the gap holds";
    }
}

// A manual check that sends nothing has no outcome to bring its record: it is written at once. One
// that stops with the daemon still has its record written on the way out.
TEST_F(SchedulerTest, ManualRefreshRecordWithoutAnOutcome)
{
    start();
    run();
    // Offline no request is sent, so the record is written at once with the time of the command.
    daemon->setInternetReachable(false);
    command("Manual Refresh");
    EXPECT_EQ(fake.http.m_sent.size(), 0u);
    EXPECT_EQ(settingsText("lastManualRefresh"), formatTimeStamp(now())) << "offline";

    fake.loop.advanceBy(61);
    daemon->setInternetReachable(true);
    command("Manual Refresh");
    ASSERT_EQ(fake.http.m_sent.size(), 1u);
    const std::string acceptedAt = formatTimeStamp(now());
    // 61 s have passed, so the file still holds the earlier record while the request is out.
    EXPECT_NE(settingsText("lastManualRefresh"), acceptedAt);
    // Destroying the daemon with the request still out writes the record.
    daemon.reset();
    EXPECT_EQ(settingsText("lastManualRefresh"), acceptedAt) << "the daemon stopped with the request out";
}

// After a restart at the same instant, with a record of a check just made in the file, the new
// daemon still sends a second request.
TEST_F(SchedulerTest, ManualRefreshAcceptedAfterRestart)
{
    start();
    run();
    command("Manual Refresh");
    ASSERT_EQ(fake.http.m_sent.size(), 1u);
    answer(R"({"updateCount":0})");
    daemon.reset();
    start();
    run();
    command("Manual Refresh");
    EXPECT_EQ(fake.http.m_sent.size(), 2u);
}

// Checks are off: the manual check still runs, and its answer records lastUpdate but arms no timer
// and leaves no nextUpdate.
TEST_F(SchedulerTest, ManualRefreshWhileDisabledLeavesNoSchedule)
{
    writeSettings({ { "enabled", false } });
    start();
    command("Manual Refresh");
    ASSERT_EQ(fake.http.m_sent.size(), 1u);
    answer(R"({"updateCount":0})");
    EXPECT_EQ(updateTimers(), 0);
    EXPECT_FALSE(settingsHas("nextUpdate"));
    EXPECT_TRUE(settingsHas("lastUpdate"));
}

// The interval is set to 1800 s past the loading code; arming raises it to 3600 and fires an hour
// from now.
TEST_F(SchedulerTest, IntervalBelowAnHourIsRaisedWhenArming)
{
    start();
    run();
    Access::updateInterval(*daemon) = 1800;
    daemon->startUpdateTimer();
    EXPECT_EQ(daemon->updateInterval(), 3600);
    EXPECT_DOUBLE_EQ(daemon->updateTimer()->fireDate(), now() + 3600);
}

} // namespace
} // namespace tw
