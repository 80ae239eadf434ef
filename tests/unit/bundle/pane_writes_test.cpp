// The pane's one write path to the settings file, on the fake device in virtual time: another
// process holding the writers' lock never keeps the host's loop waiting longer than the limit, the
// page keeps showing what the user set, and the changes land in order, with their commands after
// them, once the lock is free. An unreadable file is set aside and the user told where.
#include "exclusion_fixture.h"
#include "root_rows.h"

#include "shared/settings_keys.h"
#include "shared/settings_queue.h"
#include "shared/settings_set_aside.h"

#include <algorithm>

namespace tw::test {
namespace {

const std::string kWrite = std::string("write ") + names::kSettingsPath;
const std::string kPreferencesPosted = std::string("darwin ") + names::kPreferencesChanged;

class PaneWrites : public ExclusionTest {
protected:
    void holdLock(bool held) { fake.files.setLockHeldElsewhere(settings::lockPathFor(kSettings), held); }
    // Runs one thing the user does as the host runs it, in one turn of its loop; gives how long
    // the loop was kept from anything else meanwhile.
    double turn(const std::function<void()>& action)
    {
        const double before = fake.clock.now();
        action();
        fake.loop.runPending();
        return fake.clock.now() - before;
    }
    // The loop's next turns until `seconds` have passed; gives the longest of them.
    double longestTurnWhile(double seconds)
    {
        const double until = fake.clock.now() + seconds;
        double longest = 0;
        while (fake.clock.now() < until) {
            const double before = fake.clock.now();
            if (!fake.loop.advanceToNextTimer())
                break;
            longest = std::max(longest, fake.clock.now() - before - pane_settings::kRetrySeconds);
        }
        return longest;
    }
    std::vector<std::string> setAsideFiles()
    {
        return fake.files.pathsStartingWith(std::string(kSettings) + settings::kSetAsideInfix);
    }
    std::string lastAttempt(tidewatchController& controller)
    {
        const PlistValue text = controller.performGetter(*rowBoundTo(controller, "lastAttemptForSpecifier:"));
        return text.string() ? *text.string() : std::string();
    }
};

TEST_F(PaneWrites, ARowWriteWithTheLockHeldWaitsNoLongerThanTheLimitAndLandsAfterRelease)
{
    auto controller = openPane();
    const auto before = *settingsFile();
    holdLock(true);
    journal.clear();

    EXPECT_LE(turn([&] { controller->performSetter(*rowForKey(*controller, "enabled"), true); }), settings::kLoopLockWaitSeconds);
    EXPECT_TRUE(journal.empty()) << "nothing tells the daemon before the file has the value";
    EXPECT_EQ(controller->performGetter(*rowForKey(*controller, "enabled")), PlistValue(true)) << "the page shows what the user set";
    EXPECT_EQ(turn([&] { controller->performSetter(*rowForKey(*controller, "updateInterval"), 6); }), 0)
        << "a second change joins the first: the lock is not waited for twice";
    EXPECT_EQ(controller->performGetter(*rowForKey(*controller, "updateInterval")), PlistValue(6));
    EXPECT_LE(longestTurnWhile(10), settings::kLoopLockWaitSeconds);
    EXPECT_FALSE(fake.files.waitedEndlessly());
    EXPECT_EQ(settingsFile(), before);

    holdLock(false);
    fake.loop.advanceToNextTimer();
    auto after = before;
    after["enabled"] = true;
    after["updateInterval"] = 6;
    EXPECT_EQ(settingsFile(), after);
    EXPECT_EQ(journal, (std::vector<std::string> { kWrite, kPreferencesPosted, "Load Settings", "Enable", kPreferencesPosted,
        "Load Settings", "Set Interval" }));
}

// The reset replaces the file: queued behind a row write, it lands after it, never before.
TEST_F(PaneWrites, AResetQueuedBehindARowWriteLandsAfterIt)
{
    auto controller = openPane();
    holdLock(true);
    journal.clear();
    turn([&] { controller->performSetter(*rowForKey(*controller, "showBadge"), false); });
    turn([&] { pressButton(*controller, "resetAll"); });
    EXPECT_EQ(controller->performGetter(*rowForKey(*controller, "showBadge")), PlistValue(true)) << "as after the reset";
    holdLock(false);
    fake.loop.advanceToNextTimer();
    EXPECT_EQ(settingsFile(), settings::resetDictionary());
    EXPECT_EQ(journal, (std::vector<std::string> { kWrite, kPreferencesPosted, "Load Settings", "Load Settings", "Disable",
        kPreferencesPosted }));
}

// A flip made while the lock is held lands after the screens are gone.
TEST_F(PaneWrites, AFlipOutlivesItsScreen)
{
    fake.files.put(names::kPackageDatabasePath, PackagesScreen::kSource);
    {
        auto screen = openScreen<PackagesScreen>();
        holdLock(true);
        turn([&] { switchOf(cellAt(*screen, 0))->userSetOn(true); });
        EXPECT_TRUE(switchOf(cellAt(*screen, 0))->isOn());
        m_root.reset();
    }
    holdLock(false);
    fake.loop.advanceToNextTimer();
    EXPECT_EQ(settingsFile()->count("com.example.alpha"), 1u);
}

// Opening the pane over a file it cannot read: the file is moved aside, not overwritten, and the
// "Last Attempt" row says where it went.
TEST_F(PaneWrites, AnUnreadableFileIsSetAsideAndTheUserToldWhere)
{
    fake.files.put(kSettings, "not a property list");
    auto controller = openPane();
    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fake.files.content(aside[0]), "not a property list");
    EXPECT_EQ(lastAttempt(*controller), "None yet. An unreadable settings file was set aside as " + aside[0] + ".");
    EXPECT_EQ(settingsFile()->at("enabled"), PlistValue(false));
}

// Where it cannot be moved aside, nothing is written over it, and the user is told.
TEST_F(PaneWrites, AFileThatCannotBeSetAsideIsLeftAndTheUserTold)
{
    fake.files.put(kSettings, "not a property list");
    fake.files.setFailRenames(true);
    auto controller = openPane();
    journal.clear();
    controller->performSetter(*rowForKey(*controller, "enabled"), true);
    EXPECT_EQ(fake.files.content(kSettings), "not a property list");
    EXPECT_EQ(fake.files.writeCount(kSettings), 0);
    EXPECT_EQ(journal, (std::vector<std::string> { kPreferencesPosted, "Load Settings", "Enable" })) << "the commands go out all the same";
    EXPECT_EQ(lastAttempt(*controller),
        "None yet. Settings are not saved: the settings file cannot be read and could not be set aside.");
}

// A package or repository that spells one of the system's own keys is listed, its switch off and
// disabled: the key is a setting, never an exclusion, and no flip writes it.
TEST_F(PaneWrites, SystemKeysAreListedButNeverExclusions)
{
    fake.files.put(names::kPackageDatabasePath, "Package: enabled\nStatus: install ok installed\nVersion: 1\n\n"
                                                "Package: com.example.alpha\nStatus: install ok installed\nVersion: 1\n\n");
    fake.files.put(names::kSourcesListPath, "deb hash ./\ndeb https://alpha.example/ ./\n");
    m_root = openPane();
    auto settingsBefore = *settingsFile();
    settingsBefore["enabled"] = true;
    settingsBefore["hash"] = "secret";
    putSettings(settingsBefore);
    const int writes = fake.files.writeCount(kSettings);

    auto packages = openScreen<PackagesScreen>();
    auto repos = openScreen<ReposScreen>();
    auto check = [](auto& screen, NSInteger row, const char* text) {
        SCOPED_TRACE(text);
        auto cell = cellAt(screen, row);
        ASSERT_EQ(cell->textLabel()->text(), text);
        auto toggle = switchOf(cell);
        EXPECT_FALSE(toggle->isOn()) << "the setting's value is no exclusion";
        EXPECT_FALSE(toggle->isEnabled());
        toggle->userSetOn(true);
        EXPECT_FALSE(toggle->isOn());
        toggle->setOn(true);
        screen.switchChanged(*toggle); // even a flip that reached the screen
    };
    check(*packages, 1, "enabled");
    check(*repos, 0, "hash");
    EXPECT_TRUE(switchOf(cellAt(*packages, 0))->isEnabled());
    EXPECT_TRUE(switchOf(cellAt(*repos, 1))->isEnabled());
    EXPECT_EQ(fake.files.writeCount(kSettings), writes);
    EXPECT_EQ(settingsFile(), settingsBefore);
}

// The rows' defaults in the specifier plist are the system's defaults.
TEST_F(PaneWrites, TheRowsShowTheSystemsDefaults)
{
    auto controller = openPane();
    for (const settings::SettingDefault& setting : settings::settingDefaults()) {
        SCOPED_TRACE(setting.key);
        const PlistValue* shown = rowForKey(*controller, setting.key)->propertyForKey("default");
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, setting.value);
    }
    for (const auto& specifier : controller->specifiers()) {
        const std::string* key = specifier->stringProperty("key");
        if (key && specifier->propertyForKey("default")) {
            EXPECT_TRUE(std::ranges::any_of(settings::settingDefaults(), [&](const auto& d) { return *key == d.key; }))
                << *key << " has a default of its own";
        }
    }
    EXPECT_EQ(settings::settingDefaults().size(), 11u);
}

} // namespace
} // namespace tw::test
