// The skipped versions and the reminder as the pane shows and undoes them: the listing by name, a
// switch turned off written as that one entry's removal from the file as it is then, hostile values,
// and the reminder row with its button.
#include "bundle/short_date_time.h"
#include "bundle/skipped_updates_controller.h"
#include "exclusion_fixture.h"
#include "root_rows.h"
#include "shared/time_stamp.h"

#include <functional>

namespace tw::test {
namespace {

struct SkippedScreen {
    using Controller = skippedUpdatesController;
};

using Row = skippedUpdatesController::SkippedRow;

PlistValue versions(const PlistValue::Dict& entries)
{
    return PlistValue(entries);
}

class SkippedUpdatesTest : public ExclusionTest {
protected:
    void SetUp() override
    {
        fake.files.put(names::kPackageDatabasePath,
            "Package: com.example.weather\nStatus: install ok installed\nName: Weather\nVersion: 1.2.0\n\n"
            "Package: com.example.notes\nStatus: install ok installed\nName: Notes\nVersion: 3.1\n\n");
    }
    std::shared_ptr<skippedUpdatesController> open() { return openScreen<SkippedScreen>(); }
    PlistValue::Dict skippedInFile()
    {
        auto file = settingsFile();
        const PlistValue* value = file ? valueFor(*file, names::kSkippedUpdates) : nullptr;
        return value && value->dict() ? *value->dict() : PlistValue::Dict {};
    }
};

// Names from the package database where it has one, else the identifier; sorted by what is shown;
// an entry whose version is not text is no skip.
TEST_F(SkippedUpdatesTest, ListsEachSkippedPackageByNameWithItsVersionAndASwitchThatIsOn)
{
    putSettings({ { names::kSkippedUpdates,
        versions({ { "com.example.weather", "1.3.0" }, { "com.example.gone", "2" }, { "com.example.notes", "3.2-1" },
            { "com.example.odd", PlistValue(7) } }) } });
    auto screen = open();
    const std::vector<Row> expected { { "com.example.notes", "3.2-1", "Notes", true }, { "com.example.weather", "1.3.0", "Weather", true },
        { "com.example.gone", "2", "com.example.gone", true } };
    EXPECT_EQ(screen->rows(), expected);
    ASSERT_EQ(screen->numberOfRowsInSection(*screen->tableView(), 0), 3);
    for (NSInteger row = 0; row < 3; ++row) {
        auto cell = cellAt(*screen, row);
        EXPECT_EQ(cell->textLabel()->text(), expected[static_cast<std::size_t>(row)].name);
        EXPECT_EQ(cell->detailTextLabel()->text(), expected[static_cast<std::size_t>(row)].version);
        EXPECT_TRUE(switchOf(cell)->isOn());
        EXPECT_TRUE(switchOf(cell)->isEnabled());
    }
}

TEST_F(SkippedUpdatesTest, AValueOfTheWrongTypeOrAnUnreadableFileListsNothing)
{
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "absent", [this] { putSettings({ { "enabled", true } }); } },
        { "text", [this] { putSettings({ { names::kSkippedUpdates, "com.example.notes" } }); } },
        { "array", [this] { putSettings({ { names::kSkippedUpdates, PlistValue(PlistValue::Array { PlistValue("com.example.notes") }) } }); } },
        { "boolean", [this] { putSettings({ { names::kSkippedUpdates, true } }); } },
        { "garbage file", [this] { fake.files.put(kSettings, "\x01<plist"); } },
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        m_root = openPane();
        arrange();
        fake.loop.runPending();
        auto screen = open();
        EXPECT_EQ(screen->numberOfRowsInSection(*screen->tableView(), 0), 0);
    }
}

// The daemon skips another version and stamps its check after the screen opened; the flip removes
// only its own entry, keeps both, tells the daemon nothing, and turning it back on restores it.
TEST_F(SkippedUpdatesTest, TurningASwitchOffRemovesOnlyThatEntryFromTheFileAsItIsThen)
{
    putSettings({ { names::kSkippedUpdates, versions({ { "com.example.weather", "1.3.0" }, { "com.example.notes", "3.2-1" } }) } });
    auto screen = open();
    auto current = *settingsFile();
    current[names::kSkippedUpdates] = versions({ { "com.example.weather", "1.3.0" }, { "com.example.notes", "3.2-1" }, { "com.example.new", "9" } });
    current[names::kLastUpdate] = "800000100";
    putSettings(current);
    journal.clear();

    flip(*screen, 1, false); // Weather
    EXPECT_EQ(skippedInFile(), (PlistValue::Dict { { "com.example.notes", "3.2-1" }, { "com.example.new", "9" } }));
    EXPECT_EQ(*valueFor(*settingsFile(), names::kLastUpdate), PlistValue("800000100"));
    EXPECT_FALSE(shownExcluded(*screen, 1)) << "a fresh cell shows the switch off; the row stays listed";
    EXPECT_EQ(screen->numberOfRowsInSection(*screen->tableView(), 0), 2);

    flip(*screen, 1, true);
    EXPECT_EQ(skippedInFile(), (PlistValue::Dict { { "com.example.notes", "3.2-1" }, { "com.example.new", "9" }, { "com.example.weather", "1.3.0" } }));
    const std::string write = std::string("write ") + kSettings;
    EXPECT_EQ(journal, (std::vector<std::string> { write, write }));
}

// What the file holds when the flip is written decides: a newer version skipped since is kept, the
// last entry takes the key with it, and a value of the wrong type counts as empty.
TEST_F(SkippedUpdatesTest, TheWriteWorksOnWhatTheFileHoldsThen)
{
    struct Case {
        const char* name;
        PlistValue storedThen;
        bool on;
        std::optional<PlistValue::Dict> expected; // nullopt: no key
    };
    const Case cases[] = {
        { "newer version skipped since", versions({ { "com.example.notes", "3.3" } }), false, PlistValue::Dict { { "com.example.notes", "3.3" } } },
        { "last entry", versions({ { "com.example.notes", "3.2-1" } }), false, std::nullopt },
        { "wrong type, off", PlistValue("garbage"), false, std::nullopt },
        { "wrong type, on", PlistValue(PlistValue::Array {}), true, PlistValue::Dict { { "com.example.notes", "3.2-1" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_root = openPane();
        putSettings({ { names::kSkippedUpdates, versions({ { "com.example.notes", "3.2-1" } }) }, { "onlyWIFI", true } });
        fake.loop.runPending();
        auto screen = open();
        if (c.on)
            flip(*screen, 0, false);
        putSettings({ { names::kSkippedUpdates, c.storedThen }, { "onlyWIFI", true } });
        flip(*screen, 0, c.on);
        auto file = *settingsFile();
        EXPECT_EQ(file.count("onlyWIFI"), 1u);
        if (c.expected)
            EXPECT_EQ(skippedInFile(), *c.expected);
        else
            EXPECT_EQ(file.count(names::kSkippedUpdates), 0u);
    }
}

TEST_F(SkippedUpdatesTest, StaleSwitchesChangeNothing)
{
    putSettings({ { names::kSkippedUpdates, versions({ { "com.example.notes", "3.2-1" } }) } });
    auto screen = open();
    EXPECT_FALSE(switchOf(cellAt(*screen, 5))->isEnabled()) << "a row past the list has nothing to un-skip";
    auto outOfRange = switchOf(cellAt(*screen, 0));
    outOfRange->setTag(5);
    auto orphan = switchOf(cellAt(*screen, 0));
    const int writes = fake.files.writeCount(kSettings);
    outOfRange->userSetOn(false);
    screen.reset();
    orphan->userSetOn(false);
    EXPECT_EQ(fake.files.writeCount(kSettings), writes);
}

class ReminderRowTest : public PaneTest { };

TEST_F(ReminderRowTest, ShowsAHoldInForceAndNoneOtherwise)
{
    const double now = fake.clock.now();
    const PlistValue held = versions({ { "com.example.notes", "3.2-1" } });
    auto until = [](double moment) { return PlistValue(formatTimeStamp(moment)); };
    struct Case {
        const char* name;
        PlistValue::Dict stored;
        std::string shown;
    };
    const Case cases[] = {
        { "in force", { { names::kRemindLaterUpdates, held }, { names::kRemindLaterUntil, until(now + 3600) } },
            "Until " + shortDateTimeText(now + 3600).value() },
        { "none", {}, "None" },
        { "passed", { { names::kRemindLaterUpdates, held }, { names::kRemindLaterUntil, until(now - 1) } }, "None" },
        { "further off than a day", { { names::kRemindLaterUpdates, held }, { names::kRemindLaterUntil, until(now + 3 * 24 * 3600) } }, "None" },
        { "no held updates", { { names::kRemindLaterUpdates, "x" }, { names::kRemindLaterUntil, until(now + 3600) } }, "None" },
        { "no time", { { names::kRemindLaterUpdates, held }, { names::kRemindLaterUntil, "tomorrow" } }, "None" },
    };
    auto controller = openPane();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putSettings(c.stored);
        fake.loop.runPending();
        EXPECT_EQ(controller->performGetter(*rowBoundTo(*controller, "reminderForSpecifier:")), PlistValue(c.shown));
    }
}

TEST_F(ReminderRowTest, EndReminderRemovesBothKeysAndNothingElse)
{
    const double now = fake.clock.now();
    auto controller = openPane();
    auto settings = *settingsFile();
    settings[names::kRemindLaterUpdates] = versions({ { "com.example.notes", "3.2-1" } });
    settings[names::kRemindLaterUntil] = PlistValue(formatTimeStamp(now + 3600));
    putSettings(settings);
    fake.loop.runPending();
    ASSERT_NE(controller->performGetter(*rowBoundTo(*controller, "reminderForSpecifier:")), PlistValue("None"));

    EXPECT_TRUE(pressButton(*controller, "endReminder"));
    settings.erase(names::kRemindLaterUpdates);
    settings.erase(names::kRemindLaterUntil);
    EXPECT_EQ(settingsFile(), settings);
    fake.loop.runPending();
    EXPECT_EQ(controller->performGetter(*rowBoundTo(*controller, "reminderForSpecifier:")), PlistValue("None"));
}

} // namespace
} // namespace tw::test
