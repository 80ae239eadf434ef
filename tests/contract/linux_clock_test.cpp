// The Linux clock's local time: the C library's time zone, daylight saving included, and a change
// of zone counted from the next reading on.
#include "platform/linux/linux_clock.h"
#include "platform/linux/time_zone_watch.h"
#include "contract/loop_harness.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace tw {
namespace {

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
    }
    ~ZoneScope()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

// 15 January and 15 July 2026, noon UTC, on the reference-date scale.
constexpr double kWinter = 1768478400.0 - kReferenceDateUnixSeconds;
constexpr double kSummer = 1784116800.0 - kReferenceDateUnixSeconds;

TEST(LinuxClockTest, UtcOffsetFollowsTheZoneAndItsDaylightSaving)
{
    LinuxClock clock;
    {
        ZoneScope zone("UTC0");
        EXPECT_EQ(clock.utcOffsetAt(kWinter), 0);
    }
    {
        // POSIX rules need no zone files: an hour east, two in summer (last Sundays of March and October).
        ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(clock.utcOffsetAt(kWinter), 3600);
        EXPECT_EQ(clock.utcOffsetAt(kSummer), 7200);
        // A change of zone counts from the next reading on.
        setenv("TZ", "EST5", 1);
        EXPECT_EQ(clock.utcOffsetAt(kSummer), -5 * 3600);
    }
    // Instants no calendar holds give no offset rather than undefined behaviour.
    EXPECT_EQ(clock.utcOffsetAt(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(clock.utcOffsetAt(std::numeric_limits<double>::infinity()), 0);
}

// Picking another zone replaces the zone file by a rename; the clock's observer hears of it on the
// loop. A directory that cannot be watched gives no watch rather than an error.
TEST(LinuxClockTest, TheTimeZoneWatchTellsOfANewZoneFile)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-zone-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path directory(pattern);
    auto loop = LinuxRunLoop::create();
    ASSERT_TRUE(loop);
    LinuxClock clock;
    EXPECT_EQ(TimeZoneWatch::create(*loop, clock, (directory / "missing" / "localtime").string()), nullptr);
    auto watch = TimeZoneWatch::create(*loop, clock, (directory / "localtime").string());
    ASSERT_TRUE(watch);
    int told = 0;
    clock.setTimeZoneObserver([&] {
        ++told;
        loop->stop();
    });
    std::ofstream(directory / "localtime.new") << "TZif";
    std::filesystem::rename(directory / "localtime.new", directory / "localtime");
    EXPECT_TRUE(test::runUntilStopped(*loop, clock));
    EXPECT_EQ(told, 1);
    clock.setTimeZoneObserver({});
    watch.reset();
    std::filesystem::remove_all(directory);
}

} // namespace
} // namespace tw
