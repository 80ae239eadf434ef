// The daemon's one write path to the settings file. Another process holds the writers' lock: the
// daemon does not wait for it beyond a bounded time, keeps every change it could not make, and
// makes them, in order and merged, once the lock is free; a later change never lands before an
// earlier one. Bursts of changes cost one write.
#include "unit/daemon/daemon_fixture.h"

#include "shared/settings_queue.h"
#include "shared/time_stamp.h"

namespace tw {
namespace {

class SettingsWriting : public DaemonTest {
protected:
    void SetUp() override
    {
        fake.reachability.m_failCreate = true;
        writeSettings({ { "enabled", true }, { "lastStartTime", now() }, { "com.example.pkg", true } });
    }
    void holdLock(bool held) { fake.files.setLockHeldElsewhere(settings::lockPathFor(names::kSettingsPath), held); }
    // Runs the loop turn by turn (what is due now, then the next timer) until `seconds` have passed,
    // and gives the longest time one turn took: the longest the loop was kept from anything else.
    double longestTurnWhile(double seconds)
    {
        const double until = now() + seconds;
        double longest = 0;
        while (now() < until) {
            const double before = now();
            run();
            longest = std::max(longest, now() - before);
            if (!fake.loop.advanceToNextTimer())
                break;
        }
        return longest;
    }
};

TEST_F(SettingsWriting, WritesThatFindTheLockHeldLandMergedOnceItIsFree)
{
    start();
    run();
    ASSERT_TRUE(settingsHas("nextUpdate"));
    holdLock(true);

    command("Manual Refresh"); // accepted: its record waits
    EXPECT_EQ(fake.http.m_sent.size(), 1u) << "the check does not wait for the lock";
    const std::string checkedAt = settingsAsQueuedText("lastManualRefresh");
    EXPECT_NE(checkedAt, "<none>") << "the daemon sees its own queued record";
    EXPECT_EQ(settingsText("lastManualRefresh"), "<none>") << "written without the lock";
    fake.loop.advanceBy(1);
    writeSettings({ { "enabled", false }, { "lastStartTime", now() }, { "com.example.pkg", true },
        { "nextUpdate", settingsText("nextUpdate") } });
    command("Load Settings");
    command("Disable"); // its removal of nextUpdate waits too
    EXPECT_TRUE(daemon->settingsWritePending());
    EXPECT_FALSE(fake.files.waitedEndlessly());
    EXPECT_LE(fake.files.longestLockWait(), settings::kLoopLockWaitSeconds);

    EXPECT_LE(longestTurnWhile(3 * autoUpdater::kSettingsRetrySeconds), settings::kLoopLockWaitSeconds)
        << "no turn of the loop waits for the lock longer than the limit, nor twice";
    EXPECT_TRUE(daemon->settingsWritePending()) << "kept while the lock is held";

    holdLock(false);
    fake.loop.advanceBy(autoUpdater::kSettingsRetrySeconds);
    EXPECT_FALSE(daemon->settingsWritePending());
    EXPECT_EQ(settingsText("lastManualRefresh"), checkedAt);
    EXPECT_FALSE(settingsHas("nextUpdate")) << "the later removal wins over the earlier value";
    EXPECT_TRUE(settingsHas("com.example.pkg")) << "other keys stay";
}

// The failure's record was queued while the lock was held; the success came once it was free. The
// file ends with the success: the pane must not read "Failing since" after a check succeeded.
TEST_F(SettingsWriting, ASuccessAfterAFailureQueuedBehindTheLockStays)
{
    writeSettings({ { "enabled", false }, { "lastStartTime", now() } });
    start();
    run();
    holdLock(true);
    command("Manual Refresh");
    fake.http.fail(HttpFailure::Refused);
    run();
    holdLock(false);
    // Checks turned on a second later check at once, before the failure's record was retried.
    fake.loop.advanceBy(1);
    command("Enable");
    answer(R"({"updateCount":0})");
    fake.loop.advanceBy(2 * autoUpdater::kSettingsRetrySeconds);
    EXPECT_FALSE(daemon->settingsWritePending());
    EXPECT_EQ(settingsText("lastResult"), "ok");
    EXPECT_FALSE(settingsHas("failingSince"));
    EXPECT_EQ(settingsText("lastAttempt"), settingsText("lastUpdate"));
}

// Two failures, the first queued behind the lock: the later attempt's time stays, and the stretch
// of failures starts at the first.
TEST_F(SettingsWriting, TheLaterOfTwoFailuresStays)
{
    writeSettings({ { "enabled", false }, { "lastStartTime", now() } });
    start();
    run();
    holdLock(true);
    command("Manual Refresh");
    const std::string firstAt = formatTimeStamp(now());
    fake.http.fail(HttpFailure::Refused);
    run();
    holdLock(false);
    fake.loop.advanceBy(1);
    command("Enable");
    const std::string secondAt = formatTimeStamp(now());
    fake.http.fail(HttpFailure::TimedOut);
    run();
    fake.loop.advanceBy(2 * autoUpdater::kSettingsRetrySeconds);
    EXPECT_EQ(settingsText("lastAttempt"), secondAt);
    EXPECT_EQ(settingsText("lastResult"), "timed out");
    EXPECT_EQ(settingsText("failingSince"), firstAt);
}

// Every accepted "Set Interval" re-arms and records the next check: a burst of them re-arms and
// is written once, when the loop has handled them all, and the file ends as after the last.
TEST_F(SettingsWriting, ABurstOfCommandsCostsOneWrite)
{
    start();
    run();
    ASSERT_EQ(updateTimers(), 1);
    const int writesBefore = fake.files.writeCount(names::kSettingsPath);
    const int cancelsBefore = fake.power.m_cancelCalls;
    for (int i = 0; i < 2000; ++i) {
        if (i == 1999)
            writeSettings({ { "enabled", true }, { "lastStartTime", now() }, { "updateInterval", 7 } });
        fake.center.post(names::kSetInterval, names::kCommandObject, {});
    }
    run();
    EXPECT_EQ(fake.files.writeCount(names::kSettingsPath) - writesBefore, 1);
    EXPECT_EQ(fake.power.m_cancelCalls - cancelsBefore, 1) << "one re-arming of the wake event";
    EXPECT_EQ(settingsText("nextUpdate"), formatTimeStamp(now() + 7 * 3600));
    EXPECT_DOUBLE_EQ(daemon->updateTimer()->fireDate(), now() + 7 * 3600);
}

// A loop that never idles still writes within a second.
TEST_F(SettingsWriting, AQueuedChangeLandsWithinASecondOnABusyLoop)
{
    start();
    run();
    daemon->writeSettings({ { "hash", PlistValue("h") } });
    fake.loop.runPosted(); // no idle moment
    EXPECT_EQ(settingsText("hash"), "<none>");
    fake.loop.advanceBy(settings::ChangeQueue::kLongestDelaySeconds);
    EXPECT_EQ(settingsText("hash"), "h");
}

// The daemon never creates the file: with none, nothing is written once the lock is free either.
TEST_F(SettingsWriting, WithoutAFileNothingIsWritten)
{
    fake.files.remove(names::kSettingsPath);
    start();
    run();
    holdLock(true);
    command("Manual Refresh");
    fake.http.fail(HttpFailure::Refused);
    run();
    fake.loop.advanceBy(autoUpdater::kSettingsRetrySeconds);
    holdLock(false);
    fake.loop.advanceBy(autoUpdater::kSettingsRetrySeconds);
    EXPECT_FALSE(daemon->settingsWritePending());
    EXPECT_FALSE(fake.files.exists(names::kSettingsPath));
    EXPECT_EQ(fake.files.writeCount(names::kSettingsPath), 0);
}

// Nor does it touch a file it cannot read: that one waits for the pane to set it aside.
TEST_F(SettingsWriting, AnUnreadableFileIsLeftAsItIs)
{
    fake.files.put(names::kSettingsPath, "not a property list");
    start();
    run();
    command("Manual Refresh");
    EXPECT_EQ(fake.files.content(names::kSettingsPath), "not a property list");
    EXPECT_EQ(fake.files.writeCount(names::kSettingsPath), 0);
    EXPECT_TRUE(fake.files.pathsStartingWith(std::string(names::kSettingsPath) + ".unreadable-").empty());
}

} // namespace
} // namespace tw
