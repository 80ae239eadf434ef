// Writing a row: the file first, then the row's Darwin notification, then "Load Settings", then the
// row's own command, so the daemon acts on the values it has just reread.
#include "pane_fixture.h"

namespace tw::test {
namespace {

const std::string kWrite = std::string("write ") + names::kSettingsPath;
const std::string kPreferencesPosted = std::string("darwin ") + names::kPreferencesChanged;

struct SetterCase {
    const char* name;
    const char* key;
    PlistValue value;
    std::vector<std::string> commands; // after the write and the Darwin post
};

class SetterCommands : public PaneTest, public ::testing::WithParamInterface<SetterCase> { };

TEST_P(SetterCommands, WriteThenNotifyThenCommands)
{
    auto controller = openPane();
    auto row = rowForKey(*controller, GetParam().key);
    journal.clear();

    ASSERT_TRUE(controller->performSetter(*row, GetParam().value));

    std::vector<std::string> expected { kWrite, kPreferencesPosted };
    expected.insert(expected.end(), GetParam().commands.begin(), GetParam().commands.end());
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(settingsFile()->at(GetParam().key), GetParam().value);
    EXPECT_EQ(controller->performGetter(*row), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Rows, SetterCommands,
    ::testing::Values(
        SetterCase { "EnabledOn", "enabled", true, { "Load Settings", "Enable" } },
        SetterCase { "EnabledOff", "enabled", false, { "Load Settings", "Disable" } },
        SetterCase { "EnabledFractionBelowOneIsOff", "enabled", 0.5, { "Load Settings", "Disable" } },
        SetterCase { "EnabledTextCountsByItsNumber", "enabled", "2", { "Load Settings", "Enable" } },
        SetterCase { "Interval", "updateInterval", 24, { "Load Settings", "Set Interval" } },
        SetterCase { "WiFiOnly", "onlyWIFI", true, { "Load Settings", "Set WiFi" } },
        SetterCase { "Badge", "showBadge", false, { "Load Settings" } },
        SetterCase { "HelpImprove", "helpImprove", true, { "Load Settings" } },
        SetterCase { "NoticeWhenNothingFound", "notify0Updates", false, { "Load Settings" } },
        SetterCase { "Sound", "notificationSound", 44, { "Load Settings" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaneTest, RowWithoutPostNotificationPostsOnlyTheCommands)
{
    auto controller = openPane();
    PlistValue::Dict properties { { "key", "enabled" } };
    PSSpecifier row(PSCellType::Switch, properties);
    journal.clear();
    controller->setEnabled(true, row);
    EXPECT_EQ(journal, (std::vector<std::string> { kWrite, "Load Settings", "Enable" }));
}

// A row that cannot say where its value goes, or a call without a value, must not touch the file
// nor make the daemon reread it.
TEST_F(PaneTest, SetterWithoutKeyOrValueChangesNothing)
{
    auto controller = openPane();
    std::string before = fake.files.content(kSettings);
    PSSpecifier noKey(PSCellType::Switch, { { "default", true }, { "PostNotification", "x" } });
    PSSpecifier emptyKey(PSCellType::Switch, { { "key", "" } });
    PSSpecifier keyNotText(PSCellType::Switch, { { "key", 5 } });
    PSSpecifier good(PSCellType::Switch, { { "key", "enabled" } });
    journal.clear();

    for (PSSpecifier* row : { &noKey, &emptyKey, &keyNotText }) {
        controller->setEnabled(true, *row);
        controller->setInterval(3, *row);
        controller->setPreferenceValue(true, *row);
    }
    controller->setEnabled(PlistValue(), good);
    controller->setWiFiOnly(PlistValue(), good);
    controller->setSound(PlistValue(), good);

    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(fake.files.content(kSettings), before);
}

// The write re-reads the file under the lock: what the daemon stored after the pane opened stays.
TEST_F(PaneTest, RowWriteKeepsKeysOtherWritersStoredMeanwhile)
{
    auto controller = openPane();
    auto row = rowForKey(*controller, "showBadge");
    auto current = *settingsFile();
    current["lastUpdate"] = "800000100";
    current["nextUpdate"] = "800043300";
    current["enabled"] = true;
    putSettings(current);

    controller->performSetter(*row, false);

    current["showBadge"] = false;
    EXPECT_EQ(settingsFile(), current);
}

TEST_F(PaneTest, RowWriteOnUnreadableFileSetsItAsideAndStartsFromNothing)
{
    auto controller = openPane();
    auto row = rowForKey(*controller, "onlyWIFI");
    fake.files.put(kSettings, "garbage");
    controller->performSetter(*row, true);
    EXPECT_EQ(settingsFile(), (PlistValue::Dict { { "onlyWIFI", true } }));
    const auto aside = fake.files.pathsStartingWith(std::string(kSettings) + ".unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fake.files.content(aside[0]), "garbage") << "set aside, not overwritten";
}

TEST_F(PaneTest, FailedWriteStillPostsTheCommands)
{
    auto controller = openPane();
    auto row = rowForKey(*controller, "updateInterval");
    fake.files.setFailWrites(true);
    journal.clear();
    controller->performSetter(*row, 6);
    EXPECT_EQ(journal, (std::vector<std::string> { kWrite, kPreferencesPosted, "Load Settings", "Set Interval" }));
}

TEST_F(PaneTest, MissingServicesAreSilentNoOps)
{
    PaneServices none;
    auto controller = std::make_shared<tidewatchController>(none);
    controller->init();
    PSSpecifier row(PSCellType::Switch, { { "key", "enabled" }, { "default", true } });
    controller->setEnabled(true, row);
    EXPECT_EQ(controller->readPreferenceValue(row), PlistValue(true));
    EXPECT_TRUE(controller->specifiers().empty());
}

// Values are read afresh on every draw; an absent key shows the row's default, or nothing.
TEST_F(PaneTest, ReadingShowsFileValueThenDefaultThenNothing)
{
    auto controller = openPane();
    PSSpecifier withDefault(PSCellType::LinkList, { { "key", "notificationSound" }, { "default", 1 } });
    PSSpecifier withoutDefault(PSCellType::Switch, { { "key", "absentKey" } });
    PSSpecifier withoutKey(PSCellType::Switch, { { "default", "shown" } });
    EXPECT_EQ(controller->readPreferenceValue(withDefault), PlistValue(1));
    EXPECT_TRUE(controller->readPreferenceValue(withoutDefault).isNull());
    EXPECT_EQ(controller->readPreferenceValue(withoutKey), PlistValue("shown"));

    auto current = *settingsFile();
    current["notificationSound"] = 7;
    putSettings(current);
    fake.loop.runPending(); // the next draw comes in a later turn of the host's loop
    EXPECT_EQ(controller->readPreferenceValue(withDefault), PlistValue(7));
}

} // namespace
} // namespace tw::test
