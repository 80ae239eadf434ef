/*
 * Checks how the daemon shows an update-count notice: the text and badge for each count, which
 * delivery path each system version takes, and when the continuation passed to showNotification
 * runs. Each test builds an autoUpdater on a FakePlatform, sets private fields through the test
 * access type, and drives timers and completions through the fake loop and clock, so nothing waits
 * on real time. Later tests cover the sound played before every posting, how the Do Not Disturb
 * command is read, the one re-arm allowed by "Open Cydia" after an update notice, and setting the
 * local-notification key in the package manager's Info.plist.
 */
#include "daemon/auto_updater.h"
#include "platform/fake/fake_platform.h"
#include "shared/names.h"
#include "shared/property_list.h"
#include "unit/daemon/daemon_test_access.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;

// Expected bodies: the singular form for one update, the plural form with the count for more, and
// a separate text for a manual check that found none.
constexpr const char* kOneUpdate = "1 new update available.\nOpen Cydia to update.";
constexpr const char* kTwoUpdates = "2 new updates available.\nOpen Cydia to update.";
constexpr const char* kTwelveUpdates = "12 new updates available.\nOpen Cydia to update.";
constexpr const char* kNoUpdates = "No new updates found.";

// Forwards to the fake and notes how many sounds had played when each notification went out.
class SoundAtPosting final : public NotificationServices, public DistributedCenter {
public:
    // Holds a reference only, so the FakePlatform must outlive the recorder.
    SoundAtPosting(FakePlatform& fake) : m_fake(fake) { }
    // Framework opening is forwarded unrecorded, so the fake's count of open handles stays
    // accurate.
    std::unique_ptr<FrameworkHandle> openUIKit() override { return m_fake.notifications.openUIKit(); }
    std::unique_ptr<FrameworkHandle> openUserNotificationServices() override { return m_fake.notifications.openUserNotificationServices(); }
    // The sound count is noted before the notice is forwarded, so it reflects the sounds played
    // before this notification went out.
    bool scheduleLocalNotification(const LocalNotification& n, const std::string& bundle) override
    {
        note();
        return m_fake.notifications.scheduleLocalNotification(n, bundle);
    }
    bool addScheduledLocalNotification(const LocalNotification& n, const std::string& bundle, std::function<void()> done) override
    {
        note();
        return m_fake.notifications.addScheduledLocalNotification(n, bundle, std::move(done));
    }
    // Observer calls are forwarded without a note; only scheduling and posting count as a
    // notification going out.
    void addObserver(const void* o, const std::string& n, const std::string& obj, Handler h) override { m_fake.center.addObserver(o, n, obj, std::move(h)); }
    void removeObserver(const void* o) override { m_fake.center.removeObserver(o); }
    void removeObserver(const void* o, const std::string& n, const std::string& obj) override { m_fake.center.removeObserver(o, n, obj); }
    // A distributed post is noted too, because it is how the companion path delivers a notice.
    void post(const std::string& n, const std::string& obj, const PlistValue& info) override
    {
        note();
        m_fake.center.post(n, obj, info);
    }

    // One entry per scheduled or posted notification, in call order, each the number of sounds
    // played so far.
    std::vector<std::size_t> m_soundsPlayedAtPosting;

private:
    void note() { m_soundsPlayedAtPosting.push_back(m_fake.audio.m_sound.m_played.size()); }
    FakePlatform& m_fake;
};

// A daemon on its own fake platform.
struct FakeDaemon {
    // The daemon is built before this body runs, so the version set here takes effect only where
    // the daemon reads it later, at show time.
    explicit FakeDaemon(const char* version = "10.2") { fake.device.m_systemVersion = version; }
    // Declared first because platform and au are initialised from it, and members are built in
    // declaration order.
    FakePlatform fake;
    Platform platform = fake.platform();
    autoUpdater au { platform };
};

class Notification : public ::testing::Test, protected FakeDaemon {
protected:
    void setVersion(const char* version) { fake.device.m_systemVersion = version; }
    // Writes the private count and badge flag directly, so a notice can be shown without running a
    // check.
    void setUpdates(int count, bool showBadge)
    {
        Access::updateCount(au) = count;
        Access::showBadge(au) = showBadge;
    }
    // Keeps only the distributed posts named for showing a notification, dropping any other
    // traffic on the fake center.
    std::vector<DistributedNotification> showNotificationPosts() const
    {
        std::vector<DistributedNotification> posts;
        for (const auto& n : fake.center.posted()) {
            if (n.name == names::kShowNotification)
                posts.push_back(n);
        }
        return posts;
    }
    // Each call of the returned closure adds one to continued, so a test can tell how often the
    // steps after a notification ran.
    std::function<void()> counter() { return [this] { ++continued; }; }

    int continued = 0;
};

TEST(NotificationText, FollowsTheNumberOfUpdates)
{
    struct Case {
        int count; // 0: a manual check found none
        const char* text;
        std::optional<int> badge;
    };
    const Case cases[] = {
        { 1, kOneUpdate, 1 },
        { 2, kTwoUpdates, 2 },
        { 12, kTwelveUpdates, 12 },
        { 0, kNoUpdates, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        FakeDaemon d;
        auto& fake = d.fake;
        auto& au = d.au;
        Access::updateCount(au) = c.count;
        Access::showBadge(au) = true;
        // A count of 0 stands for a manual check that found nothing, which has its own entry
        // point.
        if (c.count > 0)
            au.showNotification();
        else
            au.showNoUpdates();
        ASSERT_EQ(fake.notifications.m_scheduled.size(), 1u);
        const auto& s = fake.notifications.m_scheduled[0];
        EXPECT_EQ(s.notification.alertBody, c.text);
        EXPECT_EQ(s.notification.applicationIconBadgeNumber, c.badge);
        EXPECT_EQ(s.bundleIdentifier, names::kCydiaBundleIdentifier);
        // Only an update notification lets "Open Cydia" re-arm the check.
        EXPECT_EQ(au.openCydiaPending(), c.count > 0);
        // Drains the work the notice queued before the FakeDaemon of this case is destroyed.
        fake.loop.runPending();
    }
}

TEST(NotificationPath, EachSystemGenerationTakesItsOwn)
{
    struct Case {
        const char* version;
        const char* path; // "Companion", "SpringBoard" or "Scheduler"
    };
    const Case cases[] = {
        { "7.1.2", "Companion" }, { "8.0", "SpringBoard" }, { "8.4", "SpringBoard" },
        { "9.0", "Scheduler" }, { "9.3.5", "Scheduler" }, { "10.2", "Scheduler" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        FakeDaemon d(c.version);
        auto& fake = d.fake;
        auto& au = d.au;
        Access::updateCount(au) = 3;
        Access::showBadge(au) = true;
        int continued = 0;
        au.showNotification([&] { ++continued; });
        fake.loop.runPending();

        const bool companion = std::string(c.path) == "Companion";
        // The companion path schedules no local notification and instead posts exactly one
        // distributed notification; the other paths do the reverse.
        ASSERT_EQ(fake.notifications.m_scheduled.size(), companion ? 0u : 1u);
        if (!companion) {
            EXPECT_EQ(fake.notifications.m_scheduled[0].path, c.path);
        }
        std::size_t posts = 0;
        for (const auto& n : fake.center.posted())
            posts += n.name == names::kShowNotification;
        EXPECT_EQ(posts, companion ? 1u : 0u);
        // The continuation runs exactly once on every path.
        EXPECT_EQ(continued, 1);
        EXPECT_EQ(fake.notifications.m_openHandles, 0) << "every framework is closed again";
        // No scheduler time limit is left behind once the wait has ended.
        EXPECT_EQ(fake.loop.pendingTimerCount(), 0);
    }
}

TEST_F(Notification, CompanionGetsBadgeBodyAndBundleAsTexts)
{
    setVersion("7.1.2");
    setUpdates(3, false); // the companion gets the count whatever the badge setting says
    au.showNotification();
    au.showNoUpdates();

    const auto posts = showNotificationPosts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].object, names::kDaemonIdentifier);
    EXPECT_EQ(posts[0].userInfo, PlistValue(PlistValue::Dict {
        { "badge", "3" }, { "body", "3 new updates available.\nOpen Cydia to update." }, { "cydiaBundle", "com.saurik.Cydia" } }));
    // The no-updates post carries a badge of "0" rather than leaving the key out.
    EXPECT_EQ(*posts[1].userInfo.find("badge")->string(), "0");
    EXPECT_EQ(*posts[1].userInfo.find("body")->string(), kNoUpdates);
    EXPECT_TRUE(fake.notifications.m_scheduled.empty());
    fake.loop.runPending();
}

TEST(NotificationBadge, OnlyWithShowBadgeAndAtLeastOneUpdate)
{
    struct Case {
        const char* version;
        bool showBadge;
        int updateCount;
        std::optional<int> badge;
    };
    const Case cases[] = {
        { "8.0", true, 5, 5 }, { "8.0", false, 5, std::nullopt },
        { "10.2", true, 1, 1 }, { "10.2", false, 1, std::nullopt },
    };
    for (const auto& c : cases) {
        // Trace text such as "8.0 badge off" names the case that failed.
        SCOPED_TRACE(std::string(c.version) + (c.showBadge ? " badge on" : " badge off"));
        FakeDaemon d(c.version);
        auto& fake = d.fake;
        auto& au = d.au;
        Access::updateCount(au) = c.updateCount;
        Access::showBadge(au) = c.showBadge;
        au.showNotification();
        ASSERT_EQ(fake.notifications.m_scheduled.size(), 1u);
        // The badge is the update count when showBadge is set and absent otherwise, on both the
        // SpringBoard and the Scheduler paths.
        EXPECT_EQ(fake.notifications.m_scheduled[0].notification.applicationIconBadgeNumber, c.badge);
        fake.loop.runPending();
    }
}

TEST_F(Notification, WithoutUIKitNothingIsPostedOnAnySystem)
{
    fake.notifications.m_hasUIKit = false;
    setUpdates(2, true);
    // Three calls on three paths with UIKit missing each still call the continuation, which gives
    // the expected total of 3.
    for (const char* version : { "7.1.2", "8.4", "10.2" }) {
        setVersion(version);
        au.showNotification(counter());
    }
    EXPECT_TRUE(fake.notifications.m_scheduled.empty());
    EXPECT_TRUE(showNotificationPosts().empty());
    EXPECT_EQ(continued, 3) << "the steps after the notification still run";
}

TEST_F(Notification, SchedulerUnavailableGoesOnWithoutWaiting)
{
    setUpdates(2, true);
    // With UserNotificationServices missing, the continuation runs synchronously, before
    // showNotification returns.
    fake.notifications.m_hasUserNotificationServices = false;
    au.showNotification(counter());
    EXPECT_EQ(continued, 1);

    fake.notifications.m_hasUserNotificationServices = true;
    // The framework loads but its classes are not found: the same immediate continuation, and no
    // timer is armed.
    fake.notifications.m_hasClasses = false;
    au.showNotification(counter());
    EXPECT_EQ(continued, 2);

    EXPECT_TRUE(fake.notifications.m_scheduled.empty());
    EXPECT_EQ(fake.notifications.m_openHandles, 0);
    EXPECT_EQ(fake.loop.pendingTimerCount(), 0);
}

TEST_F(Notification, SchedulerCompletionContinuesOnce)
{
    setUpdates(2, true);
    // Completion is held back until completePending, so the daemon has to wait for the scheduler.
    fake.notifications.m_completeAtOnce = false;
    au.showNotification(counter());
    EXPECT_EQ(continued, 0) << "waits for the scheduler";
    EXPECT_EQ(fake.notifications.m_openHandles, 1) << "UserNotificationServices closed at once, UIKit after the wait";

    fake.notifications.completePending();
    fake.loop.runPending();
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(fake.notifications.m_openHandles, 0);
    EXPECT_EQ(fake.loop.pendingTimerCount(), 0) << "the time limit is dropped";
    // Running the loop past twice the wait limit shows that the cancelled time limit cannot call
    // the continuation a second time.
    fake.loop.advanceBy(autoUpdater::kSchedulerWaitSeconds * 2);
    EXPECT_EQ(continued, 1);
}

TEST_F(Notification, SchedulerThatNeverAnswersIsWaitedForThirtySeconds)
{
    setUpdates(2, true);
    fake.notifications.m_completeAtOnce = false;
    au.showNotification(counter());

    // Half a second before the limit nothing has run; the last half second fires the time limit,
    // which runs the continuation and closes the handles.
    fake.loop.advanceBy(autoUpdater::kSchedulerWaitSeconds - 0.5);
    EXPECT_EQ(continued, 0);
    fake.loop.advanceBy(0.5);
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(fake.notifications.m_openHandles, 0);

    // The completion arrives late: nothing more happens.
    fake.notifications.completePending();
    fake.loop.runPending();
    EXPECT_EQ(continued, 1);
    ASSERT_EQ(fake.notifications.m_scheduled.size(), 1u);
}

TEST_F(Notification, WaitOutlivingTheDaemonDoesNothing)
{
    fake.notifications.m_completeAtOnce = false;
    // Both orders are tried: the completion arriving after destruction, and the time limit
    // expiring before that completion.
    for (bool timeLimitFirst : { false, true }) {
        SCOPED_TRACE(timeLimitFirst ? "time limit first" : "completion first");
        // Shares the fixture's platform, so its fake loop still holds the pending completion and
        // timer after reset destroys the daemon.
        auto gone = std::make_unique<autoUpdater>(platform);
        Access::updateCount(*gone) = 1;
        gone->showNotification(counter());
        gone.reset();
        if (timeLimitFirst)
            fake.loop.advanceBy(autoUpdater::kSchedulerWaitSeconds);
        fake.notifications.completePending();
        fake.loop.advanceBy(autoUpdater::kSchedulerWaitSeconds);
        EXPECT_EQ(continued, 0);
        EXPECT_EQ(fake.notifications.m_openHandles, 0);
    }
}

TEST_F(Notification, SoundPlaysBeforeEveryNotificationUnlessDoNotDisturb)
{
    SoundAtPosting recorder(fake);
    // A copy of the platform with notifications and the distributed center swapped for the
    // recorder, so every posting path is observed.
    Platform recorded = fake.platform();
    recorded.notifications = &recorder;
    recorded.distributedCenter = &recorder;
    autoUpdater daemon(recorded);
    Access::notificationSound(daemon) = 0; // vibration: needs no file
    Access::updateCount(daemon) = 4;

    for (const char* version : { "7.1.2", "8.4", "10.2" }) {
        fake.device.m_systemVersion = version;
        daemon.showNotification();
        daemon.showNoUpdates();
    }
    // Three versions, each with an update notice and a no-updates notice, give six postings;
    // counts 1 to 6 show exactly one sound before each.
    EXPECT_EQ(recorder.m_soundsPlayedAtPosting, (std::vector<std::size_t> { 1, 2, 3, 4, 5, 6 }));

    // Do Not Disturb silences the sound, never the notification.
    Access::dndEnabled(daemon) = true;
    // The seventh posting is recorded while the played count stays at 6.
    daemon.showNotification();
    EXPECT_EQ(recorder.m_soundsPlayedAtPosting.size(), 7u);
    EXPECT_EQ(fake.audio.m_sound.m_played.size(), 6u);
    fake.loop.runPending();
}

TEST_F(Notification, CheckDNDReadsTheIntegerValueOfDndEnabled)
{
    struct Case {
        PlistValue userInfo;
        bool dnd;
    };
    // The value is read as an integer: true and -3 are nonzero and count as on, 0.5 becomes 0 and
    // counts as off, and a missing key or missing userInfo also counts as off.
    const Case cases[] = {
        { PlistValue::Dict { { "dndEnabled", 1 } }, true },
        { PlistValue::Dict { { "dndEnabled", -3 } }, true },
        { PlistValue::Dict { { "dndEnabled", true } }, true },
        { PlistValue::Dict { { "dndEnabled", 0 } }, false },
        { PlistValue::Dict { { "dndEnabled", 0.5 } }, false }, // integer value 0
        { PlistValue::Dict { { "other", 1 } }, false },
        { PlistValue(), false }, // no userInfo
    };
    for (const auto& c : cases) {
        Access::dndEnabled(au) = !c.dnd; // every command overwrites the state
        au.checkDND({ names::kCheckDND, names::kCommandObject, c.userInfo });
        EXPECT_EQ(au.dndEnabled(), c.dnd) << ::testing::PrintToString(c.dnd);
    }
}

TEST_F(Notification, OneOpenCydiaReArmsOncePerUpdateNotification)
{
    Access::updateInterval(au) = 3600;
    Access::updateCount(au) = 2;

    // With no update notice shown yet, openCydia arms no timer, and after showNoUpdates it still
    // arms none.
    au.openCydia(); // no notification yet
    fake.loop.runPending();
    EXPECT_FALSE(au.updateTimer());

    au.showNoUpdates(); // does not count
    au.openCydia();
    fake.loop.runPending();
    EXPECT_FALSE(au.updateTimer());

    au.showNotification();
    fake.loop.runPending();
    // The timer set by openCydia fires one updateInterval after this moment, here first + 3600.
    const double first = fake.clock.now();
    au.openCydia();
    fake.loop.runPending();
    ASSERT_TRUE(au.updateTimer());
    EXPECT_DOUBLE_EQ(au.updateTimer()->fireDate(), first + 3600);

    // Pressed again 100 seconds later, the fire date stays the same, because the one re-arm has
    // been used.
    fake.clock.set(first + 100);
    au.openCydia();
    fake.loop.runPending();
    EXPECT_DOUBLE_EQ(au.updateTimer()->fireDate(), first + 3600) << "a second \"Open Cydia\" does not re-arm";
    EXPECT_FALSE(au.openCydiaPending());
}

class CydiaInfoPlist : public Notification {
protected:
    // Writes the dictionary as an XML property list to the path the daemon updates.
    void put(const PlistValue::Dict& dict) { fake.files.put(names::kCydiaInfoPlistPath, serializePropertyListXml(dict)); }
    std::optional<PlistValue::Dict> stored() { return readDictionaryFile(fake.files, names::kCydiaInfoPlistPath, 1 << 20); }
    // Counts writes to that path, so a test can tell a rewrite from a file left untouched.
    int writes() const { return fake.files.writeCount(names::kCydiaInfoPlistPath); }
};

TEST_F(CydiaInfoPlist, KeySetToTrueOnlyWhenNotAlreadyTrue)
{
    const PlistValue::Dict base { { "CFBundleIdentifier", "com.saurik.Cydia" } };
    struct Case {
        std::optional<PlistValue> flag; // nullopt: key absent
        bool written;
    };
    const Case cases[] = {
        { std::nullopt, true }, { PlistValue(false), true }, { PlistValue(PlistValue::Array {}), true }, // no Boolean value
        { PlistValue(true), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag ? ::testing::PrintToString(*c.flag) : "absent");
        PlistValue::Dict dict = base;
        if (c.flag)
            dict[names::kUsesLocalNotificationsKey] = *c.flag;
        put(dict);
        const int before = writes();
        au.updateCydiaPList();
        EXPECT_EQ(writes() - before, c.written ? 1 : 0);
        PlistValue::Dict expected = base;
        expected[names::kUsesLocalNotificationsKey] = true;
        // In every case the file ends with the key set to true and the bundle identifier still in
        // place.
        EXPECT_EQ(stored(), expected) << "other keys are kept";
    }
}

TEST_F(CydiaInfoPlist, UnreadableFileIsLeftAlone)
{
    au.updateCydiaPList();
    EXPECT_FALSE(fake.files.exists(names::kCydiaInfoPlistPath)) << "no file is created";

    for (auto kind : { FakeFiles::Kind::Regular, FakeFiles::Kind::Fifo, FakeFiles::Kind::Symlink }) {
        // A regular file whose root is an array, a fifo and a symlink are all left without a
        // write.
        fake.files.put(names::kCydiaInfoPlistPath, kind == FakeFiles::Kind::Regular ? "<plist><array/></plist>" : "", kind);
        au.updateCydiaPList();
        EXPECT_EQ(writes(), 0);
    }
}

} // namespace
} // namespace tw
