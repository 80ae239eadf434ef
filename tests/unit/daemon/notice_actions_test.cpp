// The answers to a notice that names updates: skipping versions, holding the notices until
// tomorrow, opening Cydia. Virtual time only.
#include "unit/daemon/daemon_fixture.h"

#include "daemon/notice_actions.h"
#include "shared/time_stamp.h"

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;

// The tail shared by every multi-update body; tests put the count in front, so "3" followed by
// this reads "3 new updates available." and then the second line.
constexpr const char* kTwoLines = " new updates available.\nOpen Cydia to update.\n";

// A device with packages com.a, com.b and com.c (named Alpha, Beta and Gamma) at version 1, checks off so
// that only the test starts them.
struct AnsweringDevice {
    // Declared first because platform and daemon are initialised from it, in declaration order.
    FakePlatform fake;
    Platform platform = fake.platform();
    autoUpdater daemon { platform };

    // The caller's settings are merged with fixed keys before the file is written, so a test can
    // preset a skipped or held table.
    explicit AnsweringDevice(PlistValue::Dict settings = {})
    {
        fake.reachability.m_failCreate = true; // no monitor: online
        fake.files.put(names::kSourcesListPath, "deb https://repo.example.org/ ./\n");
        std::string status;
        // Writes one status stanza per package, with stanzas separated by a blank line; every
        // package is installed at version 1, so any other available version the service reports is
        // an update.
        for (const auto& [identifier, name] : { std::pair { "com.a", "Alpha" }, { "com.b", "Beta" }, { "com.c", "Gamma" } })
            status += std::string("Package: ") + identifier + "\nStatus: install ok installed\nVersion: 1\nName: " + name + "\n\n";
        fake.files.put(names::kPackageDatabasePath, status);
        // enabled false stops checks from starting on their own, showBadge true puts a badge on
        // notices, and lastStartTime is the fake clock's current time.
        settings.merge(PlistValue::Dict { { "enabled", false }, { "showBadge", true }, { "lastStartTime", fake.clock.now() } });
        fake.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(settings)));
        // Drains the work that init queued, so every test starts from a settled loop.
        EXPECT_TRUE(daemon.init());
        fake.loop.runPending();
    }

    // A check answered with these updates (identifier, available); the notice it showed, if any.
    std::optional<LocalNotification> check(bool manual, const std::vector<std::pair<std::string, std::string>>& updates)
    {
        // Builds the updates array with a comma before each entry after the first; the pair
        // {"com.a","2"} gives {"bundle":"com.a","version":"1","available":"2"}.
        std::string list;
        for (const auto& [identifier, available] : updates)
            list += std::string(list.empty() ? "" : ",") + R"({"bundle":")" + identifier + R"(","version":"1","available":")" + available + R"("})";
        // If the number of scheduled notices has not changed after the check, no notice was shown
        // and nullopt is returned; otherwise the last one is the new notice.
        const std::size_t before = fake.notifications.m_scheduled.size();
        // 1 marks the check as manual and 0 as periodic.
        Access::mRefresh(daemon) = manual ? 1 : 0;
        daemon.retrieveUpdates();
        EXPECT_EQ(fake.http.inFlight(), 1u);
        // updateCount is taken from the size of the list, so the count and the entries always
        // agree.
        fake.http.answer(200, R"({"updateCount":)" + std::to_string(updates.size()) + R"(,"updates":[)" + list + "]}");
        fake.loop.runPending();
        if (fake.notifications.m_scheduled.size() == before)
            return std::nullopt;
        return fake.notifications.m_scheduled.back().notification;
    }
    std::optional<LocalNotification> periodic(const std::vector<std::pair<std::string, std::string>>& updates) { return check(false, updates); }

    // Presses by tag, then drains the loop so the daemon's answer and any settings write are
    // finished before the test reads the file.
    void press(const LocalNotification& notice, const char* action)
    {
        fake.notifications.press(notice.tag, action);
        fake.loop.runPending();
    }
    // An absent or unreadable settings file reads as an empty dictionary.
    PlistValue::Dict file() { return settings::read(fake.files, names::kSettingsPath).value_or(PlistValue::Dict {}); }
    VersionTable table(const char* key) { return versionTableOf(valueFor(file(), key)); }
    // Only the clock moves; no timers are fired.
    void later(double seconds) { fake.clock.set(fake.clock.now() + seconds); }
};

// Turns each action into "identifier=title", in order, so a whole action list can be compared in
// one expression.
std::vector<std::string> actionsOf(const LocalNotification& notice)
{
    std::vector<std::string> identifiers;
    for (const auto& action : notice.actions)
        identifiers.push_back(action.identifier + "=" + action.title);
    return identifiers;
}

TEST(NoticeActionsTest, SkippedVersionsAreLeftOutUntilANewerOneComes)
{
    AnsweringDevice device;
    const auto first = device.periodic({ { "com.a", "2" }, { "com.b", "2" }, { "com.c", "2" } });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->alertBody, std::string("3") + kTwoLines + "Alpha 2, Beta 2, Gamma 2.");
    EXPECT_EQ(actionsOf(*first),
        (std::vector<std::string> { "default=Open Cydia", "remind-tomorrow=Remind Me Tomorrow", "skip-versions=Skip These Versions" }));
    device.press(*first, kSkipVersionsAction);
    // Skipping records every version the notice named.
    EXPECT_EQ(device.table(names::kSkippedUpdates), (VersionTable { { "com.a", "2" }, { "com.b", "2" }, { "com.c", "2" } }));

    // All skipped: silent.
    EXPECT_FALSE(device.periodic({ { "com.a", "2" }, { "com.b", "2" }, { "com.c", "2" } }));
    EXPECT_EQ(device.daemon.updateCount(), 3) << "the service's count is kept as it came";

    // A newer version of one: told, with the count and the badge of the rest.
    const auto newer = device.periodic({ { "com.a", "2" }, { "com.b", "3" }, { "com.c", "2" } });
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->alertBody, "1 new update available.\nOpen Cydia to update.\nBeta 3.");
    EXPECT_EQ(newer->applicationIconBadgeNumber, 1);

    // A manual check tells what it found, the skipped marked; its actions answer for the rest.
    const auto manual = device.check(true, { { "com.a", "2" }, { "com.b", "3" }, { "com.c", "2" } });
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->alertBody, std::string("3") + kTwoLines + "Alpha 2 (skipped), Beta 3, Gamma 2 (skipped).");
    EXPECT_EQ(manual->applicationIconBadgeNumber, 3);
    // Pressing on the manual notice replaces the table with its full set, which records com.b at
    // 3.
    device.press(*manual, kSkipVersionsAction);
    EXPECT_EQ(device.table(names::kSkippedUpdates), (VersionTable { { "com.a", "2" }, { "com.b", "3" }, { "com.c", "2" } }));
    EXPECT_FALSE(device.periodic({ { "com.a", "2" }, { "com.b", "3" }, { "com.c", "2" } }));
}

TEST(NoticeActionsTest, SkippedUpdatesOfTheWrongTypeCountAsNone)
{
    // A string, an array, and a dictionary holding an integer instead of a version string: none of
    // them can be read as a version table.
    for (const PlistValue& stored : { PlistValue("com.a"), PlistValue(PlistValue::Array { PlistValue("com.a") }),
             PlistValue(PlistValue::Dict { { "com.a", PlistValue(2) } }) }) {
        AnsweringDevice device({ { names::kSkippedUpdates, stored } });
        const auto notice = device.periodic({ { "com.a", "2" } });
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->alertBody, "1 new update available.\nOpen Cydia to update.\nAlpha 2.");
        // Skipping replaces what could not be read.
        device.press(*notice, kSkipVersionsAction);
        EXPECT_EQ(device.table(names::kSkippedUpdates), (VersionTable { { "com.a", "2" } }));
    }
}

TEST(NoticeActionsTest, RemindMeTomorrowHoldsTheSameUpdatesForADay)
{
    AnsweringDevice device;
    const std::vector<std::pair<std::string, std::string>> same { { "com.a", "2" }, { "com.b", "2" } };
    const auto notice = device.periodic(same);
    ASSERT_TRUE(notice);
    const double pressed = device.fake.clock.now();
    device.press(*notice, kRemindTomorrowAction);
    EXPECT_EQ(device.table(names::kRemindLaterUpdates), (VersionTable { { "com.a", "2" }, { "com.b", "2" } }));

    // An hour later the same set is held back from a periodic check.
    device.later(3600);
    EXPECT_FALSE(device.periodic(same));
    EXPECT_TRUE(device.check(true, same)) << "a manual check still answers";
    // Moves the clock to one second before the day ends: pressed t, now t+3600, so later(82799)
    // gives t+86399; the later(2) below gives t+86401.
    device.later(pressed + 24 * 3600 - 1 - device.fake.clock.now());
    EXPECT_FALSE(device.periodic(same));
    device.later(2);
    EXPECT_TRUE(device.periodic(same)) << "told again after a day";
}

TEST(NoticeActionsTest, AChangedSetIsToldAtOnceDespiteTheHold)
{
    AnsweringDevice device;
    const auto notice = device.periodic({ { "com.a", "2" } });
    ASSERT_TRUE(notice);
    device.press(*notice, kRemindTomorrowAction);
    device.later(60);
    // com.c was not in the held set, so the changed set is shown at once, with the count 2.
    const auto changed = device.periodic({ { "com.a", "2" }, { "com.c", "5" } });
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->alertBody, std::string("2") + kTwoLines + "Alpha 2, Gamma 5.");
}

TEST(NoticeActionsTest, AHoldTimeBeyondADayIsNoHold)
{
    // Built only for its clock reading, which sets a hold end a year ahead.
    AnsweringDevice device;
    // A hold ending in a year: the clock went back, or no time the daemon wrote.
    AnsweringDevice held({ { names::kRemindLaterUpdates, PlistValue(PlistValue::Dict { { "com.a", PlistValue("2") } }) },
        { names::kRemindLaterUntil, PlistValue(formatTimeStamp(device.fake.clock.now() + 365 * 24 * 3600.0)) } });
    EXPECT_TRUE(held.periodic({ { "com.a", "2" } }));
}

TEST(NoticeActionsTest, OnlyTheLatestNoticeIsAnsweredAndOnlyByItsActions)
{
    AnsweringDevice device;
    const auto older = device.periodic({ { "com.a", "2" } });
    const auto latest = device.periodic({ { "com.b", "2" } });
    ASSERT_TRUE(older && latest);
    ASSERT_NE(older->tag, latest->tag);
    // The older notice is no longer the latest, so its press is ignored; an unknown action and tag
    // 0 are ignored too.
    device.press(*older, kSkipVersionsAction);
    device.daemon.noticeAction(latest->tag, "delete-everything");
    device.daemon.noticeAction(0, kSkipVersionsAction);
    device.fake.loop.runPending();
    // Neither a skipped table nor a held table was written.
    EXPECT_EQ(device.file().count(names::kSkippedUpdates), 0u);
    EXPECT_EQ(device.file().count(names::kRemindLaterUpdates), 0u);

    // The notice itself opens Cydia: the one re-arm that an update notice allows.
    EXPECT_TRUE(device.daemon.openCydiaPending());
    device.press(*latest, kDefaultAction);
    EXPECT_FALSE(device.daemon.openCydiaPending());
}

TEST(NoticeActionsTest, ANoticeWithoutNamesOffersOnlyToOpenCydia)
{
    AnsweringDevice device;
    // A periodic check whose answer carries a count but no updates array, so there are no names to
    // list.
    Access::mRefresh(device.daemon) = 0;
    device.daemon.retrieveUpdates();
    device.fake.http.answer(200, R"({"updateCount":4})");
    device.fake.loop.runPending();
    ASSERT_EQ(device.fake.notifications.m_scheduled.size(), 1u);
    const LocalNotification& notice = device.fake.notifications.m_scheduled[0].notification;
    EXPECT_EQ(notice.alertBody, "4 new updates available.\nOpen Cydia to update.");
    // With no names, neither skipping nor holding is offered.
    EXPECT_EQ(actionsOf(notice), std::vector<std::string> { "default=Open Cydia" });
}

} // namespace
} // namespace tw
