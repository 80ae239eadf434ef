// Quiet hours in virtual time: which notices wait, which sound, and when a held notice is shown,
// also across midnight, a time zone change and a daylight-saving change.
#include "daemon/auto_updater.h"
#include "platform/fake/fake_platform.h"
#include "shared/names.h"
#include "shared/property_list.h"
#include "shared/settings_file.h"
#include "unit/daemon/daemon_test_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;
using Dict = PlistValue::Dict;

constexpr double kMidnightUtc = 9260.0 * 86400; // a UTC midnight on the reference-date scale
constexpr double kHour = 3600;

// A device on the fake platform with the daemon running; one per case.
class QuietDevice {
public:
    // The instant at which a clock `utcOffset` east of UTC reads hh:mm on that day.
    static double localTime(double hours, double utcOffset) { return kMidnightUtc + hours * kHour - utcOffset; }

    // Checks on, the clock at that local time, no check due at start, vibration as the sound.
    QuietDevice(double localHours, const Dict& quiet, double utcOffset = 0, std::vector<std::pair<double, double>> offsetChanges = {})
    {
        fake.clock.setTimeZone(utcOffset, std::move(offsetChanges));
        fake.clock.set(localTime(localHours, utcOffset));
        fake.reachability.m_failCreate = true; // online; the exchange decides
        Dict settings { { "enabled", true }, { "lastStartTime", now() }, { "updateInterval", 12 }, { "notificationSound", 0 } };
        settings.merge(Dict(quiet));
        writeSettings(settings);
        EXPECT_TRUE(daemon.init());
        fake.loop.runPending();
    }
    void writeSettings(const Dict& dict) { fake.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(dict))); }
    // A check answered with this count.
    void check(bool manual, int count)
    {
        Access::mRefresh(daemon) = manual ? 1 : 0;
        daemon.retrieveUpdates();
        ASSERT_EQ(fake.http.inFlight(), 1u);
        fake.http.answer(200, R"({"updateCount":)" + std::to_string(count) + "}");
        fake.loop.runPending();
    }
    double now() const { return fake.clock.now(); }
    std::size_t shown() const { return fake.notifications.m_scheduled.size(); }
    std::string lastText() const { return shown() ? fake.notifications.m_scheduled.back().notification.alertBody : "<none>"; }
    std::size_t sounds() const { return fake.audio.m_sound.m_played.size(); }
    int updateTimers() const { return daemon.updateTimer() && daemon.updateTimer()->isValid() ? 1 : 0; }
    // Local hours of the clock now.
    double localHoursNow() const
    {
        const double local = now() + fake.clock.utcOffsetAt(now()) - kMidnightUtc;
        return std::fmod(local, 24 * kHour) / kHour;
    }

    FakePlatform fake;
    Platform platform = fake.platform();
    autoUpdater daemon { platform };
};

Dict quietHours(PlistValue start, PlistValue end, bool on = true)
{
    return { { "quietHours", on }, { "quietHoursStart", std::move(start) }, { "quietHoursEnd", std::move(end) } };
}

// One check at a local time: shown at once (with or without a sound) or held, and if held, shown
// once at the local time the span ends, with its sound. Checks stay on schedule either way.
TEST(QuietHoursTest, ANoticeIsShownHeldOrSilencedByTheLocalTime)
{
    struct Case {
        const char* what;
        Dict settings;
        double at; // local hours
        bool manual;
        bool heldUntilEnd;
        bool soundAtOnce;
        double shownAt; // local hours when held
    };
    const Case cases[] = {
        { "inside a span within the day", quietHours(13 * 60, 15 * 60), 14, false, true, false, 15 },
        { "at the end of the span: outside", quietHours(13 * 60, 15 * 60), 15, false, false, true, 0 },
        { "before the start: outside", quietHours(13 * 60, 15 * 60), 12.99, false, false, true, 0 },
        { "at the start: inside", quietHours(22 * 60, 7 * 60), 22, false, true, false, 7 },
        { "across midnight, before it", quietHours(22 * 60, 7 * 60), 23.5, false, true, false, 7 },
        { "across midnight, after it", quietHours(22 * 60, 7 * 60), 3, false, true, false, 7 },
        { "across midnight, outside", quietHours(22 * 60, 7 * 60), 12, false, false, true, 0 },
        { "the defaults, 22:00 to 07:00", { { "quietHours", true } }, 6.5, false, true, false, 7 },
        { "a manual check inside: at once, silent", quietHours(22 * 60, 7 * 60), 23, true, false, false, 0 },
        { "a manual check outside: at once, with its sound", quietHours(22 * 60, 7 * 60), 12, true, false, true, 0 },
        { "switched off", quietHours(22 * 60, 7 * 60, false), 23, false, false, true, 0 },
        { "start equal to end: off, not a quiet day", quietHours(7 * 60, 7 * 60), 7, false, false, true, 0 },
        { "a whole minute as a real number", quietHours(PlistValue(1320.0), PlistValue(420.0)), 23, false, true, false, 7 },
        { "start out of range: off", quietHours(24 * 60, 7 * 60), 23, false, false, true, 0 },
        { "end negative: off", quietHours(22 * 60, -1), 23, false, false, true, 0 },
        { "not a whole minute: off", quietHours(PlistValue(1320.5), 7 * 60), 23, false, false, true, 0 },
        { "a text time: off", quietHours("22:00", "07:00"), 23, false, false, true, 0 },
        { "a Boolean time: off", quietHours(true, 7 * 60), 23, false, false, true, 0 },
        { "a switch that is no switch: off", { { "quietHours", Dict {} } }, 23, false, false, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_unique<QuietDevice>(c.at, c.settings);
        QuietDevice& d = *device;
        d.check(c.manual, 3);
        EXPECT_EQ(d.shown(), c.heldUntilEnd ? 0u : 1u);
        EXPECT_EQ(d.sounds(), c.soundAtOnce ? 1u : 0u);
        EXPECT_EQ(d.daemon.noticeHeld(), c.heldUntilEnd);
        EXPECT_EQ(d.daemon.noticeTiming(c.manual),
            c.heldUntilEnd ? NoticeTiming::HeldQuietHours : (c.soundAtOnce ? NoticeTiming::Shown : NoticeTiming::ShownSilently));
        EXPECT_EQ(d.updateTimers(), 1) << "the next check stays on schedule";
        if (!c.heldUntilEnd)
            continue;
        // One timer for the held notice beside the update timer; nothing polls.
        EXPECT_EQ(d.fake.loop.pendingTimerCount(), 2);
        ASSERT_TRUE(d.fake.loop.advanceToNextTimer());
        EXPECT_NEAR(d.localHoursNow(), c.shownAt, 1e-6);
        EXPECT_EQ(d.shown(), 1u);
        EXPECT_EQ(d.lastText(), "3 new updates available.\nOpen Cydia to update.");
        EXPECT_EQ(d.sounds(), 1u) << "quiet hours are over";
        EXPECT_FALSE(d.daemon.noticeHeld());
        d.fake.loop.advanceBy(11 * kHour);
        EXPECT_EQ(d.shown(), 1u) << "shown once";
    }
}

// Checks held meanwhile still run; the notice at the end tells the latest count, once. A manual
// check answers at once and the held notice has nothing left to tell; a check that finds nothing
// drops it.
TEST(QuietHoursTest, TheHeldNoticeTellsTheLatestCountOnce)
{
    QuietDevice d(23, quietHours(22 * 60, 7 * 60));
    d.check(false, 2);
    d.fake.loop.advanceBy(2 * kHour);
    d.check(false, 5);
    EXPECT_EQ(d.shown(), 0u);
    EXPECT_EQ(d.fake.loop.pendingTimerCount(), 2) << "still one timer for the held notice";
    d.fake.loop.advanceBy(6 * kHour); // 07:00
    ASSERT_EQ(d.shown(), 1u);
    EXPECT_EQ(d.lastText(), "5 new updates available.\nOpen Cydia to update.");
    EXPECT_EQ(d.sounds(), 1u);
    d.fake.loop.advanceBy(kHour);
    EXPECT_EQ(d.shown(), 1u);

    // The next night: held, then a manual check answers at once without a sound; nothing follows.
    d.fake.loop.advanceBy(15 * kHour); // 23:00
    d.check(false, 6);
    d.check(true, 6);
    ASSERT_EQ(d.shown(), 2u);
    EXPECT_EQ(d.sounds(), 1u) << "the manual answer is silent";
    EXPECT_FALSE(d.daemon.noticeHeld());

    // And a held notice that a later check finds nothing for is dropped.
    d.check(false, 4);
    d.check(false, 0);
    EXPECT_FALSE(d.daemon.noticeHeld());
    d.fake.loop.advanceBy(9 * kHour);
    EXPECT_EQ(d.shown(), 2u);
}

// The end moves with the local clock: a time zone change while a notice is held, either way, and
// daylight-saving changes of the zone's rules before the end.
TEST(QuietHoursTest, TheEndFollowsTheLocalClock)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> rules; // instant and new offset
        std::optional<double> travelTo;               // a new zone an hour after the notice was held
        double shownAfter;                            // seconds after the notice was held
    };
    const double held = QuietDevice::localTime(23, kHour); // 23:00 at UTC+1
    const Case cases[] = {
        { "no change", {}, std::nullopt, 8 * kHour },
        { "travel two hours east: the end comes sooner", {}, 3 * kHour, 6 * kHour },
        { "travel two hours west: the end comes later", {}, -kHour, 10 * kHour },
        // Clocks go back an hour at 03:00 local: the night is an hour longer.
        { "daylight saving ends", { { held + 4 * kHour, 0 } }, std::nullopt, 9 * kHour },
        // Clocks go forward an hour at 02:00 local: an hour shorter.
        { "daylight saving starts", { { held + 3 * kHour, 2 * kHour } }, std::nullopt, 7 * kHour },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_unique<QuietDevice>(23, quietHours(22 * 60, 7 * 60), kHour, c.rules);
        QuietDevice& d = *device;
        ASSERT_DOUBLE_EQ(d.now(), held);
        d.check(false, 1);
        ASSERT_TRUE(d.daemon.noticeHeld());
        d.fake.loop.advanceBy(kHour);
        if (c.travelTo)
            d.fake.clock.setTimeZone(*c.travelTo);
        d.fake.loop.advanceBy(c.shownAfter - kHour - 1);
        EXPECT_EQ(d.shown(), 0u) << "not before the local end";
        d.fake.loop.advanceBy(1);
        ASSERT_EQ(d.shown(), 1u);
        EXPECT_NEAR(d.localHoursNow(), 7, 1e-6);
        EXPECT_EQ(d.fake.loop.pendingTimerCount(), 1) << "only the update timer is left";
    }
}

// Quiet hours turned off while a notice waits: it is shown at once, with its sound.
TEST(QuietHoursTest, TurningQuietHoursOffShowsTheHeldNoticeAtOnce)
{
    QuietDevice d(1, quietHours(22 * 60, 7 * 60));
    d.check(false, 2);
    ASSERT_EQ(d.shown(), 0u);
    d.writeSettings({ { "enabled", true }, { "quietHours", false }, { "notificationSound", 0 } });
    d.fake.center.post(names::kLoadSettings, names::kCommandObject, PlistValue());
    d.fake.loop.runPending();
    EXPECT_EQ(d.shown(), 1u);
    EXPECT_EQ(d.sounds(), 1u);
    EXPECT_EQ(d.fake.loop.pendingTimerCount(), 1) << "only the update timer is left";
}

// The journal tells why a notice waited and why a manual check's answer made no sound.
TEST(QuietHoursTest, TheJournalSaysWhatQuietHoursDid)
{
    QuietDevice d(1, quietHours(22 * 60, 7 * 60));
    auto last = [&d](std::string_view event) {
        const JournalEntry* found = nullptr;
        for (const auto& entry : d.fake.journal.entries)
            found = FakeJournal::field(entry, "TIDEWATCH_EVENT") == event ? &entry : found;
        return found ? *found : JournalEntry {};
    };
    d.check(false, 2);
    EXPECT_EQ(FakeJournal::field(last("notice-held"), "TIDEWATCH_HOLD"), "quiet-hours");
    EXPECT_EQ(FakeJournal::field(last("notice-held"), "TIDEWATCH_COUNT"), "2");
    d.check(true, 3);
    const JournalEntry shown = last("notice-shown");
    EXPECT_EQ(FakeJournal::field(shown, "TIDEWATCH_SOUND"), "silenced");
    EXPECT_NE(shown.message.find("silenced by quiet hours"), std::string::npos) << shown.message;
}

// A held notice is recorded as told only once it is shown: the hold lives in memory, and a daemon
// restarted meanwhile must not take the count as told (with reminders off it would never tell it).
TEST(QuietHoursTest, AHeldCountIsRecordedAsToldWhenShown)
{
    Dict quiet = quietHours(22 * 60, 7 * 60);
    quiet["remindSameUpdates"] = false;
    QuietDevice d(1, quiet);
    auto told = [&d]() -> std::optional<PlistValue> {
        const auto file = settings::read(d.fake.files, names::kSettingsPath);
        const PlistValue* value = file ? valueFor(*file, names::kLastNotifiedCount) : nullptr;
        return value ? std::optional(*value) : std::nullopt;
    };
    d.check(false, 2);
    ASSERT_EQ(d.shown(), 0u);
    d.fake.loop.runPending();
    EXPECT_EQ(told(), std::nullopt) << "held, not yet told";
    d.fake.loop.advanceBy(QuietDevice::localTime(7, 0) - d.now());
    d.fake.loop.runPending();
    ASSERT_EQ(d.shown(), 1u);
    EXPECT_EQ(told(), PlistValue(std::int64_t { 2 }));
}

} // namespace
} // namespace tw
