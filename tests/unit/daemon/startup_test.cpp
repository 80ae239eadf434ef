/*
 * Tests how the daemon starts and how it reacts to power-state notifications, using the DaemonTest
 * fixture and fake platform. The tests cover the defaults when there is no settings file, the
 * pruning of one stored key, and whether init checks at once or arms the periodic timer from
 * lastStartTime. They also cover the bounded wait on the springBoard fake, which command names get
 * subscribed, and how a power-state notification treats a timer that came due while the loop
 * slept. Some tests use the fixture's start/run/command helpers. Others build their own
 * FakePlatform, Platform and autoUpdater in that order, so the daemon sees the fakes before init
 * runs.
 */
#include "unit/daemon/daemon_fixture.h"

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;

TEST_F(DaemonTest, WithoutSettingsFileStartsWithDefaultsAndWritesNothing)
{
    start();
    run();
    EXPECT_FALSE(daemon->enabled());
    EXPECT_TRUE(daemon->showBadge());
    EXPECT_TRUE(daemon->notify0Updates());
    EXPECT_FALSE(daemon->helpImprove());
    EXPECT_FALSE(daemon->onlyWIFI());
    EXPECT_EQ(daemon->updateInterval(), 43200);
    EXPECT_EQ(daemon->notificationSound(), 1);
    // A missing start time reads as one interval and one second ago, the same as the "absent" row
    // below, which checks at once when enabled; here checks are off, so nothing is sent.
    EXPECT_DOUBLE_EQ(daemon->lastStartTime(), now() - 43200 - 1);
    // The defaults stay in memory: the file is not created, and no request, timer, poll or power
    // event follows.
    EXPECT_FALSE(fake.files.exists(names::kSettingsPath));
    EXPECT_EQ(fake.http.m_sent.size(), 0u);
    EXPECT_EQ(fake.loop.pendingTimerCount(), 0);
    EXPECT_EQ(fake.springBoard.polls(), 0);
    EXPECT_TRUE(fake.power.m_events.empty());
}

TEST_F(DaemonTest, StartRemovesLastManualRefreshAndKeepsOtherKeys)
{
    // Mixed value types, including a package identifier holding a boolean; only lastManualRefresh
    // is expected to vanish when the daemon rewrites the file.
    writeSettings({ { "lastManualRefresh", "800000000" }, { "hash", "abc" }, { "com.example.pkg", true } });
    start();
    run();
    auto dict = settingsFile();
    EXPECT_EQ(dict.count("lastManualRefresh"), 0u);
    EXPECT_EQ(dict.count("hash"), 1u);
    EXPECT_EQ(dict.count("com.example.pkg"), 1u);
}

TEST_F(DaemonTest, StartupDecisionByLastStartTime)
{
    struct Case {
        const char* name;
        std::optional<double> lastStartOffset; // relative to now; none: key absent
        bool checkAtOnce;
    };
    // The boundary of the decision: a start time exactly one interval old still waits, and one
    // second older checks at once.
    const Case cases[] = {
        { "absent", std::nullopt, true },
        { "now", 0.0, false },
        { "one interval ago", -43200.0, false },
        { "one interval and a second ago", -43201.0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform f;
        f.reachability.m_failCreate = true; // online: the exchange decides
        Platform p = f.platform();
        Dict dict { { "enabled", true } };
        // Offsets are added to the fake clock's now, so each case is relative to the same instant
        // the daemon reads.
        if (c.lastStartOffset)
            dict["lastStartTime"] = f.clock.now() + *c.lastStartOffset;
        f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(dict)));
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        f.loop.runPending();
        EXPECT_EQ(f.http.m_sent.size(), c.checkAtOnce ? 1u : 0u);
        // The test expects exactly one of the two outcomes, an immediate request or a valid update
        // timer.
        EXPECT_EQ(d.updateTimer() && d.updateTimer()->isValid(), !c.checkAtOnce);
        if (!c.checkAtOnce) {
            // The timer is set a full interval from now, not from lastStartTime; for "one interval
            // ago", lastStartTime + 43200 would equal now.
            EXPECT_DOUBLE_EQ(d.updateTimer()->fireDate(), f.clock.now() + 43200);
        }
    }
}

TEST_F(DaemonTest, SpringBoardWaitPollsEverySecondThenSettles)
{
    writeSettings({ { "enabled", true }, { "lastStartTime", now() } });
    // FakeSpringBoard(3) answers on the fourth poll: three polls one second apart, then a
    // 30-second settle, so start() moves virtual time by 3 + 30.
    fake.springBoard = FakeSpringBoard(3);
    const double before = now();
    start();
    EXPECT_EQ(fake.springBoard.polls(), 4);
    EXPECT_DOUBLE_EQ(now() - before, 3 + 30);
}

TEST_F(DaemonTest, SpringBoardThatNeverAnswersStopsBlockingAfterTenMinutes)
{
    writeSettings({ { "enabled", true } });
    // With a springBoard that never answers, start() must give up after 600 seconds, and the
    // settle adds at most 30 more.
    fake.springBoard = FakeSpringBoard(1000000);
    const double before = now();
    start();
    EXPECT_LE(now() - before, 600 + 30);
    EXPECT_GE(now() - before, 600);
}

TEST_F(DaemonTest, CommandsNeedTheExactObjectAndName)
{
    writeSettings({ { "enabled", false } });
    start();
    writeSettings({ { "enabled", true } });
    // Neither a different object nor a different letter case reaches the handler; only the exact
    // pair reloads the file written above.
    command("Load Settings", "com.example.other");
    command("load settings");
    EXPECT_FALSE(daemon->enabled());
    command("Load Settings");
    EXPECT_TRUE(daemon->enabled());
}

TEST_F(DaemonTest, SubscriptionsFollowStateAndCompanionCommandsStay)
{
    // Sorting makes the comparison independent of subscription order.
    auto subscribed = [&] {
        auto names = fake.center.subscribedNames(daemon.get(), names::kCommandObject);
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::string>;
    start();
    // Enable adds "Set Interval" and one more command; Disable removes exactly those two, while
    // the other seven stay subscribed throughout.
    EXPECT_EQ(subscribed(), (Names { "Disable", "Enable", "Load Settings", "Manual Refresh", "Respring", "Set WiFi", "checkDND" }));
    command("Enable");
    EXPECT_EQ(subscribed(), (Names { "Disable", "Enable", "Load Settings", "Manual Refresh", "Open Cydia", "Respring",
                                "Set Interval", "Set WiFi", "checkDND" }));
    command("Disable");
    EXPECT_EQ(subscribed(), (Names { "Disable", "Enable", "Load Settings", "Manual Refresh", "Respring", "Set WiFi", "checkDND" }));
}

TEST_F(DaemonTest, RespringIsObservedFromSystemEightOn)
{
    // "10.3" sorts before "8.0" as text, so expecting Respring there shows the version is compared
    // as a number.
    for (const char* version : { "7.1", "8.0", "10.3" }) {
        FakePlatform f;
        f.device.m_systemVersion = version;
        Platform p = f.platform();
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        auto names = f.center.subscribedNames(&d, names::kCommandObject);
        const bool respring = std::find(names.begin(), names.end(), "Respring") != names.end();
        EXPECT_EQ(respring, std::string(version) != "7.1") << version;
    }
}

// A daemon with checks on, its timer armed one interval ahead, then put to sleep until the timer is
// dueIn seconds away. After a power-state notification only the handler's own work runs: an
// overdue timer left alone would fire by itself at the loop's next step.
struct SleepingDaemon {
    FakePlatform f;
    Platform p = f.platform();
    autoUpdater d { p };

    // Settings with lastStartTime set to now make init arm the timer one interval ahead instead of
    // checking; sleepFor then moves the clock so the timer is dueIn seconds away, and a negative
    // dueIn leaves it overdue.
    explicit SleepingDaemon(double dueIn)
    {
        // With no reachability monitor the daemon counts as online.
        f.reachability.m_failCreate = true;
        f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(PlistValue::Dict { { "enabled", true }, { "lastStartTime", f.clock.now() } })));
        EXPECT_TRUE(d.init());
        f.loop.runPending();
        EXPECT_TRUE(d.updateTimer());
        f.loop.sleepFor(d.updateTimer()->fireDate() - f.clock.now() - dueIn);
    }
    std::size_t requestsAfterPowerStateChange()
    {
        f.darwin.post(names::kPowerStateNotification);
        // runPosted runs only the posted handler, so a request counted here came from the handler
        // and not from the timer firing by itself.
        f.loop.runPosted();
        return f.http.m_sent.size();
    }
};

TEST_F(DaemonTest, PowerStateFiresATimerDueWithinThirtySeconds)
{
    struct Case {
        double dueIn;
        bool fires;
    };
    // Due in 29 s is inside the 30-second window and fires; 31 s is outside; a timer 3600 seconds
    // overdue fires too.
    for (const Case c : { Case { 29, true }, Case { 31, false }, Case { -3600, true } }) {
        SCOPED_TRACE(c.dueIn);
        SleepingDaemon sleeping(c.dueIn);
        EXPECT_EQ(sleeping.requestsAfterPowerStateChange(), c.fires ? 1u : 0u);
    }
}

TEST_F(DaemonTest, PowerStateDoesNothingWhenDisabledOrWithoutTimer)
{
    {
        SCOPED_TRACE("disabled by the pane's \"Load Settings\", the timer still pending and due");
        SleepingDaemon sleeping(10);
        // Only "Load Settings" is posted, without "Disable", so enabled turns false while the
        // armed timer survives; the handler must check the flag and not just the timer.
        sleeping.f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(PlistValue::Dict { { "enabled", false } })));
        sleeping.f.center.post(names::kLoadSettings, names::kCommandObject, {});
        sleeping.f.loop.runPosted();
        ASSERT_FALSE(sleeping.d.enabled());
        ASSERT_TRUE(sleeping.d.updateTimer() && sleeping.d.updateTimer()->isValid());
        EXPECT_EQ(sleeping.requestsAfterPowerStateChange(), 0u);
    }
    {
        SCOPED_TRACE("enabled, no timer while a check is in flight");
        SleepingDaemon sleeping(10);
        // Firing by hand starts the check and clears the update timer, so the power handler finds
        // no timer and the count stays at the one request already sent.
        sleeping.d.updateTimer()->fire();
        ASSERT_EQ(sleeping.f.http.m_sent.size(), 1u);
        ASSERT_FALSE(sleeping.d.updateTimer());
        EXPECT_EQ(sleeping.requestsAfterPowerStateChange(), 1u);
    }
}

} // namespace
} // namespace tw
