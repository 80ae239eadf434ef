/*
 * Tests how the daemon turns the values stored in the settings file into its settings. Stored
 * values of every kind become the interval, flags and integers; a removed key returns to its
 * default; and files that are empty, unparsable, of the wrong kind or too large leave the defaults
 * and are never written. Each case writes the file and then sends "Load Settings", or starts a
 * fresh daemon over it.
 */
#include "unit/daemon/daemon_fixture.h"

#include <cmath>
#include <limits>

namespace tw {
namespace {

// Absent, NaN or an array give 43200 s (12 h), and 0, negatives and text without digits give the
// 1-hour floor. 2.9 is cut to 2 h, and "6" reads as 6 h. Huge values stop at 596523 h, since
// 596523 × 3600 = 2147482800 fits a 32-bit integer and 596524 × 3600 = 2147486400 does not.
TEST_F(DaemonTest, IntervalConversions)
{
    struct Case {
        const char* name;
        PlistValue stored;
        std::int32_t seconds;
    };
    const Case cases[] = {
        { "absent", PlistValue(), 43200 },
        { "0", PlistValue(0), 3600 },
        { "negative", PlistValue(-5), 3600 },
        { "2.9 hours", PlistValue(2.9), 7200 },
        { "text 6", PlistValue("6"), 21600 },
        { "text without digits", PlistValue("soon"), 3600 },
        { "NaN", PlistValue(std::numeric_limits<double>::quiet_NaN()), 43200 },
        { "1e300", PlistValue(1e300), 596523 * 3600 },
        { "-1e300", PlistValue(-1e300), 3600 },
        { "array", PlistValue(PlistValue::Array { PlistValue(6) }), 43200 },
        { "huge hours", PlistValue(std::int64_t(1) << 40), 596523 * 3600 },
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dict dict;
        if (!c.stored.isNull())
            dict["updateInterval"] = c.stored;
        writeSettings(dict);
        command("Load Settings");
        EXPECT_EQ(daemon->updateInterval(), c.seconds);
    }
}

// One value is stored for both keys. Non-zero numbers are true, and "yes" is true but reads as the
// integer 0. " +0009" reads as 9, and 1e300 clamps to the int32 maximum.
TEST_F(DaemonTest, BooleanAndIntegerConversions)
{
    struct Case {
        PlistValue stored;
        bool flag;
        std::int32_t sound;
    };
    const Case cases[] = {
        { PlistValue(true), true, 1 },
        { PlistValue(0), false, 0 },
        { PlistValue(-3), true, -3 },
        { PlistValue(2.9), true, 2 },
        { PlistValue("6"), true, 6 },
        { PlistValue("yes"), true, 0 },
        { PlistValue("No"), false, 0 },
        { PlistValue("  +0009"), true, 9 },
        { PlistValue(1e300), true, std::numeric_limits<std::int32_t>::max() },
    };
    start();
    for (const auto& c : cases) {
        writeSettings({ { "onlyWIFI", c.stored }, { "notificationSound", c.stored } });
        command("Load Settings");
        EXPECT_EQ(daemon->onlyWIFI(), c.flag);
        EXPECT_EQ(daemon->notificationSound(), c.sound);
    }
}

// Once removed, showBadge and notify0Updates go back to true and notificationSound to 1.
TEST_F(DaemonTest, RemovedKeyReturnsToItsDefault)
{
    writeSettings({ { "showBadge", false }, { "notify0Updates", false }, { "notificationSound", 7 } });
    start();
    EXPECT_FALSE(daemon->showBadge());
    writeSettings({});
    command("Load Settings");
    EXPECT_TRUE(daemon->showBadge());
    EXPECT_TRUE(daemon->notify0Updates());
    EXPECT_EQ(daemon->notificationSound(), 1);
}

// For each case the daemon starts with checks off, a 12-hour interval and no write to the file.
TEST_F(DaemonTest, HostileSettingsFilesGiveDefaults)
{
    const std::pair<const char*, FakeFiles::Kind> hostile[] = {
        { "", FakeFiles::Kind::Regular },
        { "not a property list", FakeFiles::Kind::Regular },
        { "<plist><array/></plist>", FakeFiles::Kind::Regular },
        { "", FakeFiles::Kind::Fifo },
        { "", FakeFiles::Kind::Symlink },
        { "", FakeFiles::Kind::Directory },
    };
    for (const auto& [content, kind] : hostile) {
        FakePlatform f;
        f.files.put(names::kSettingsPath, content, kind);
        Platform p = f.platform();
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        EXPECT_FALSE(d.enabled());
        EXPECT_EQ(d.updateInterval(), 43200);
        EXPECT_EQ(f.files.writeCount(names::kSettingsPath), 0);
    }
    // Too large to be a settings file.
    FakePlatform f;
    // One byte over the size limit.
    f.files.put(names::kSettingsPath, std::string(settings::kMaxSettingsBytes + 1, ' '));
    Platform p = f.platform();
    autoUpdater d(p);
    ASSERT_TRUE(d.init());
    EXPECT_EQ(f.files.writeCount(names::kSettingsPath), 0);
}

} // namespace
} // namespace tw
