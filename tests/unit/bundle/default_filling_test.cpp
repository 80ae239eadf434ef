// Opening the pane fills in the settings file's missing defaults under the writers' lock, on the
// file as it is at that moment, and records the device in the bundle's globals.
#include "bundle/bundle_globals.h"
#include "pane_fixture.h"

#include <cmath>
#include <limits>

namespace tw::test {
namespace {

using Dict = PlistValue::Dict;

// The six keys and values that opening the pane fills in when they are absent.
const Dict kDefaults {
    { "enabled", false },
    { "updateInterval", std::int64_t(12) },
    { "showBadge", true },
    { "helpImprove", false },
    { "notify0Updates", true },
    { "onlyWIFI", false },
};

// Copies the defaults and applies the changes, overwriting keys that exist and adding new ones.
// For example, { "updateInterval", 24 } gives the six defaults with the interval set to 24.
Dict defaultsWith(std::initializer_list<std::pair<const std::string, PlistValue>> changes)
{
    Dict dict = kDefaults;
    for (const auto& [key, value] : changes)
        dict[key] = value;
    return dict;
}

using DefaultFillingTest = PaneTest;

// With no file, the pane writes exactly the defaults, once, under a single lock.
TEST_F(DefaultFillingTest, WithoutFileCreatesExactlyTheSixDefaultsAndPostsNothing)
{
    openPane();
    EXPECT_EQ(settingsFile(), kDefaults);
    EXPECT_EQ(journal, std::vector<std::string> { std::string("write ") + kSettings });
    EXPECT_EQ(fake.files.locksTaken(), 1);
}

// The file's contents before the pane opens, and the dictionary expected afterwards.
struct FillCase {
    const char* name;
    Dict before;
    Dict after;
};

class DefaultFillingCases : public PaneTest, public ::testing::WithParamInterface<FillCase> { };

TEST_P(DefaultFillingCases, FillsOnlyWhatIsMissing)
{
    putSettings(GetParam().before);
    openPane();
    EXPECT_EQ(settingsFile(), GetParam().after);
    // Rewritten on every opening, and never a command.
    EXPECT_EQ(journal, std::vector<std::string> { std::string("write ") + kSettings });
}

// The cases trace how updateInterval is treated. Text yields its leading number after blanks and a
// sign, so "  +7 hours" becomes 7, and text without a number becomes 0. A real number is kept, and
// other kinds are left alone. reminderInterval is dropped, unknown keys stay, and present defaults
// keep even a wrong kind.
INSTANTIATE_TEST_SUITE_P(Files, DefaultFillingCases,
    ::testing::Values(
        FillCase { "IntervalAsText", { { "updateInterval", "24" } }, defaultsWith({ { "updateInterval", std::int64_t(24) } }) },
        FillCase { "IntervalTextWithSpacesAndSign", { { "updateInterval", "  +7 hours" } }, defaultsWith({ { "updateInterval", std::int64_t(7) } }) },
        FillCase { "IntervalTextWithoutNumber", { { "updateInterval", "often" } }, defaultsWith({ { "updateInterval", std::int64_t(0) } }) },
        FillCase { "FractionalIntervalKept", { { "updateInterval", 6.5 } }, defaultsWith({ { "updateInterval", 6.5 } }) },
        FillCase { "IntervalOfOtherKindLeftAsItIs", { { "updateInterval", PlistValue::Array { 1, 2 } } },
            defaultsWith({ { "updateInterval", PlistValue::Array { 1, 2 } } }) },
        FillCase { "ReminderIntervalRemovedOthersKept",
            { { "reminderInterval", 3 }, { "lastUpdate", "800000000" }, { "com.example.pkg", true }, { "hash", 7 } },
            defaultsWith({ { "lastUpdate", "800000000" }, { "com.example.pkg", true }, { "hash", 7 } }) },
        FillCase { "PresentValuesOfAnyKindKept",
            { { "enabled", "maybe" }, { "showBadge", false }, { "onlyWIFI", PlistValue::Date { 5 } }, { "notificationSound", 44 } },
            defaultsWith({ { "enabled", "maybe" }, { "showBadge", false }, { "onlyWIFI", PlistValue::Date { 5 } }, { "notificationSound", 44 } }) },
        FillCase { "CompleteFileUnchanged", defaultsWith({ { "enabled", true }, { "updateInterval", 3 } }),
            defaultsWith({ { "enabled", true }, { "updateInterval", 3 } }) }),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be read counts as empty: the pane never blocks or fails on it. It is moved
// aside whole (an empty one holds nothing to keep), and a fresh file of defaults takes its place.
struct HostileCase {
    const char* name;
    std::string content;
    // How the fake presents the path: as a regular file, a FIFO, an unreadable entry or a symlink.
    FakeFiles::Kind kind;
};

class HostileSettingsFile : public PaneTest, public ::testing::WithParamInterface<HostileCase> { };

TEST_P(HostileSettingsFile, IsSetAsideAndTheDefaultsWritten)
{
    // The settings path is given the case's content and kind.
    fake.files.put(kSettings, GetParam().content, GetParam().kind);
    auto controller = openPane();
    EXPECT_EQ(settingsFile(), kDefaults);
    // The enabled row reads the freshly written default, off.
    EXPECT_EQ(controller->readPreferenceValue(*rowForKey(*controller, "enabled")), PlistValue(false));
    // The moved-aside file keeps the settings path with ".unreadable-" and a suffix appended.
    const auto aside = fake.files.pathsStartingWith(std::string(kSettings) + ".unreadable-");
    if (GetParam().content.empty() && GetParam().kind == FakeFiles::Kind::Regular) {
        EXPECT_TRUE(aside.empty());
        return;
    }
    ASSERT_EQ(aside.size(), 1u);
    // For a FIFO or an unreadable entry, the moved-aside path reads back as empty.
    EXPECT_EQ(fake.files.content(aside[0]), GetParam().kind == FakeFiles::Kind::Regular ? GetParam().content : "");
}

// Huge is one byte over kMaxSettingsBytes, so the size cap alone makes it unreadable.
INSTANTIATE_TEST_SUITE_P(Files, HostileSettingsFile,
    ::testing::Values(
        HostileCase { "Empty", "", FakeFiles::Kind::Regular },
        HostileCase { "Garbage", "\x01\x02not a plist<<", FakeFiles::Kind::Regular },
        HostileCase { "NotADictionary", "<plist><array><integer>1</integer></array></plist>", FakeFiles::Kind::Regular },
        HostileCase { "Fifo", "", FakeFiles::Kind::Fifo },
        HostileCase { "Unreadable", "", FakeFiles::Kind::Unreadable },
        HostileCase { "Huge", std::string(settings::kMaxSettingsBytes + 1, ' '), FakeFiles::Kind::Regular }),
    [](const auto& info) { return std::string(info.param.name); });

// The settings path is a symlink to another file. The target keeps its content, and the settings
// path itself becomes a file of defaults.
TEST_F(DefaultFillingTest, SymlinkIsReplacedNeverWrittenThrough)
{
    const std::string target = "/var/mobile/elsewhere.plist";
    fake.files.put(target, "precious");
    fake.files.put(kSettings, target, FakeFiles::Kind::Symlink);
    openPane();
    EXPECT_EQ(fake.files.content(target), "precious");
    EXPECT_EQ(settingsFile(), kDefaults);
}

// NaN never compares equal to itself, so the interval is checked with isnan rather than by
// comparing whole dictionaries.
TEST_F(DefaultFillingTest, NotANumberIntervalStaysAndTheFileStaysReadable)
{
    putSettings({ { "updateInterval", std::numeric_limits<double>::quiet_NaN() }, { "lastUpdate", "1" } });
    openPane();
    auto after = settingsFile();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->at("lastUpdate"), PlistValue("1"));
    EXPECT_EQ(after->at("showBadge"), PlistValue(true));
    ASSERT_TRUE(after->at("updateInterval").real());
    EXPECT_TRUE(std::isnan(*after->at("updateInterval").real()));
}

// When writes fail, opening the pane neither creates the file nor reports an error.
TEST_F(DefaultFillingTest, FailedWriteIsSilent)
{
    fake.files.setFailWrites(true);
    openPane();
    EXPECT_FALSE(fake.files.exists(kSettings));
}

// deviceString and orientation are the bundle's exported globals, and each newly opened controller
// sets them.
TEST_F(DefaultFillingTest, RecordsTheDeviceInTheGlobals)
{
    fake.device.becomeIPad();
    fake.device.m_orientation = UIDeviceOrientationLandscapeLeft;
    openPane();
    EXPECT_EQ(deviceString, std::optional<std::string>("iPad6,11"));
    EXPECT_EQ(orientation, UIDeviceOrientationLandscapeLeft);

    // Every new controller overwrites both; an unreadable model is the empty text.
    fake.device.m_machine.reset();
    fake.device.m_orientation = UIDeviceOrientationFaceUp;
    openPane();
    EXPECT_EQ(deviceString, std::optional<std::string>(""));
    EXPECT_EQ(orientation, UIDeviceOrientationFaceUp);

    // A model name that is not valid UTF-8 also becomes the empty text.
    fake.device.m_machine = std::string("iPhone\xff");
    openPane();
    EXPECT_EQ(deviceString, std::optional<std::string>(""));
}

} // namespace
} // namespace tw::test
