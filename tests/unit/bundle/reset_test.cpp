// The reset replaces the whole settings file with the seven reset values under the writers' lock,
// then makes the daemon reread them before it turns checking off: otherwise it would keep checking
// on in memory and a later manual check would re-arm the periodic checks.
#include "pane_fixture.h"
#include "root_rows.h"

namespace tw::test {
namespace {

using Dict = PlistValue::Dict;

const Dict kResetValues {
    { "enabled", false },
    { "updateInterval", std::int64_t(12) },
    { "notificationSound", std::int64_t(1) },
    { "showBadge", true },
    { "helpImprove", false },
    { "notify0Updates", true },
    { "onlyWIFI", false },
};

const std::vector<std::string> kResetJournal {
    std::string("write ") + names::kSettingsPath,
    "Load Settings",
    "Disable",
    std::string("darwin ") + names::kPreferencesChanged,
};

using ResetTest = PaneTest;

TEST_F(ResetTest, LeavesExactlyTheSevenValuesThenReloadsThenDisables)
{
    auto controller = openPane();
    putSettings({
        { "enabled", true },
        { "updateInterval", 3 },
        { "notificationSound", 44 },
        { "showBadge", false },
        { "helpImprove", true },
        { "notify0Updates", false },
        { "onlyWIFI", true },
        { "lastUpdate", "800000040" },
        { "nextUpdate", "800010840" },
        { "lastManualRefresh", "800000000" },
        { "hash", "device-hash" },
        { "com.example.excluded", true },
        { "https://repo.example.org/", true },
        { "serviceURL", "https://check.example.org" },
        { "donationPageEuro", "https://pay.example.org/eur" },
    });
    const int locksBefore = fake.files.locksTaken();
    journal.clear();

    ASSERT_TRUE(pressButton(*controller, "resetAll"));

    EXPECT_EQ(settingsFile(), kResetValues);
    EXPECT_EQ(journal, kResetJournal);
    EXPECT_EQ(fake.files.locksTaken(), locksBefore + 1);
    // The rows show the reset values when they are next drawn; the status rows read "Disabled".
    EXPECT_EQ(controller->readPreferenceValue(*rowForKey(*controller, "enabled")), PlistValue(false));
    EXPECT_EQ(controller->performGetter(*rowBoundTo(*controller, "lastUpdateForSpecifier:")), PlistValue("Disabled"));
    EXPECT_EQ(controller->performGetter(*rowBoundTo(*controller, "nextUpdateForSpecifier:")), PlistValue("Disabled"));
}

TEST_F(ResetTest, CreatesAFreshFileWhereNoneCanBeRead)
{
    auto controller = openPane();
    for (bool missing : { true, false }) {
        if (missing)
            fake.files.remove(kSettings);
        else
            fake.files.put(kSettings, "not a property list");
        controller->resetAll();
        EXPECT_EQ(settingsFile(), kResetValues) << (missing ? "missing" : "garbage");
    }
    const auto aside = fake.files.pathsStartingWith(std::string(kSettings) + ".unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fake.files.content(aside[0]), "not a property list") << "even the reset sets an unreadable file aside";
}

TEST_F(ResetTest, FailedWriteStillPostsEverything)
{
    auto controller = openPane();
    fake.files.setFailWrites(true);
    journal.clear();
    controller->resetAll();
    EXPECT_EQ(journal, kResetJournal);
}

TEST_F(ResetTest, CheckNowOnlyAsksTheDaemon)
{
    auto controller = openPane();
    const std::string before = fake.files.content(kSettings);
    journal.clear();
    ASSERT_TRUE(pressButton(*controller, "updateNow"));
    EXPECT_EQ(journal, std::vector<std::string> { "Manual Refresh" });
    EXPECT_EQ(fake.files.content(kSettings), before);
    EXPECT_TRUE(fake.alerts.m_shown.empty());
}

} // namespace
} // namespace tw::test
