// Another process holds the settings writers' lock: the daemon does not wait for it beyond a
// bounded time, keeps every write it could not make, and makes them, merged, once the lock is free.
#include "unit/daemon/daemon_fixture.h"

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
};

TEST_F(SettingsWriting, WritesThatFindTheLockHeldLandMergedOnceItIsFree)
{
    start();
    run();
    ASSERT_TRUE(settingsHas("nextUpdate"));
    holdLock(true);

    command("Manual Refresh"); // accepted: its record waits
    EXPECT_EQ(fake.http.m_sent.size(), 1u) << "the check does not wait for the lock";
    const std::string checkedAt = formatTimeStamp(now());
    fake.loop.advanceBy(1);
    writeSettings({ { "enabled", false }, { "lastStartTime", now() }, { "com.example.pkg", true },
        { "nextUpdate", settingsText("nextUpdate") } });
    command("Load Settings");
    command("Disable"); // its removal of nextUpdate waits too
    EXPECT_TRUE(daemon->settingsWritePending());
    EXPECT_EQ(fake.loop.pendingTimerCount(), 1) << "one retry for every write kept";
    EXPECT_LE(fake.files.longestLockWait(), 1.0) << "no wait for the lock stalls the loop longer than a second";

    fake.loop.advanceBy(3 * autoUpdater::kSettingsRetrySeconds);
    EXPECT_TRUE(daemon->settingsWritePending()) << "kept while the lock is held";
    EXPECT_EQ(fake.loop.pendingTimerCount(), 1);

    holdLock(false);
    fake.loop.advanceBy(autoUpdater::kSettingsRetrySeconds);
    EXPECT_FALSE(daemon->settingsWritePending());
    EXPECT_EQ(fake.loop.pendingTimerCount(), 0);
    EXPECT_EQ(settingsText("lastManualRefresh"), checkedAt);
    EXPECT_FALSE(settingsHas("nextUpdate")) << "the later removal wins over the earlier value";
    EXPECT_TRUE(settingsHas("com.example.pkg")) << "other keys stay";
}

TEST_F(SettingsWriting, AnAnswerRecordedWhileTheLockIsHeldIsNotLost)
{
    start();
    run();
    holdLock(true);
    command("Manual Refresh");
    answer(R"({"updateCount":0})");
    const std::string answeredAt = formatTimeStamp(now());
    holdLock(false);
    fake.loop.advanceBy(autoUpdater::kSettingsRetrySeconds);
    EXPECT_EQ(settingsText("lastUpdate"), answeredAt);
    EXPECT_EQ(settingsText("nextUpdate"), formatTimeStamp(now() - autoUpdater::kSettingsRetrySeconds + 12 * 3600));
}

// The daemon never creates the file: with none, a write that finds the lock held is simply not made.
TEST_F(SettingsWriting, WithoutAFileNothingIsKept)
{
    fake.files.remove(names::kSettingsPath);
    start();
    run();
    holdLock(true);
    command("Manual Refresh");
    EXPECT_FALSE(daemon->settingsWritePending());
    EXPECT_EQ(fake.loop.pendingTimerCount(), 0);
    EXPECT_FALSE(fake.files.exists(names::kSettingsPath));
}

} // namespace
} // namespace tw
