// What both exclusion screens do alike: their rows, a flip written as one key under the writers'
// lock, the table's layout on an iPhone and an iPad, and a hostile settings file.
#include "bundle/bundle_globals.h"
#include "exclusion_fixture.h"

namespace tw::test {
namespace {

// Typed fixture over a screen description that supplies its Controller type, the source path and
// text its rows are listed from, and rows() with each row's shown text and settings key. Every
// TYPED_TEST below runs once for each type in Screens.
template<typename Screen>
class ExclusionScreens : public ExclusionTest {
protected:
    using Controller = typename Screen::Controller;

    // Puts the screen's own source in place before each test so that open() lists the expected
    // three rows. Tests that want a hostile or missing source overwrite or remove it afterwards.
    void SetUp() override { fake.files.put(Screen::kSourcePath, Screen::kSource); }
    std::shared_ptr<Controller> open() { return openScreen<Screen>(); }
    // Precondition: row must index into rows(). The cast turns the table's NSInteger row into a
    // vector index.
    static std::string keyOf(NSInteger row) { return Screen::rows()[static_cast<std::size_t>(row)].key; }
};

using Screens = ::testing::Types<PackagesScreen, ReposScreen>;
// Names the two instantiations Packages and Repositories in test output. Any type that is not
// PackagesScreen is called Repositories.
class ScreenNames {
public:
    template<typename T>
    static std::string GetName(int) { return std::is_same_v<T, PackagesScreen> ? "Packages" : "Repositories"; }
};
TYPED_TEST_SUITE(ExclusionScreens, Screens, ScreenNames);

TYPED_TEST(ExclusionScreens, EveryRowHasItsTextAndASwitchThatIsOff)
{
    auto screen = this->open();
    UITableView& table = *screen->tableView();
    EXPECT_EQ(screen->numberOfSectionsInTableView(table), 1);
    // ASSERT rather than EXPECT, because the loop below reads exactly rows 0 to 2.
    ASSERT_EQ(screen->numberOfRowsInSection(table, 0), 3);
    EXPECT_EQ(screen->heightForHeaderInSection(table, 0), 10.0);
    // The row height is checked at index path { 0, 2 }, the last of the three rows.
    EXPECT_EQ(screen->heightForRowAtIndexPath(table, { 0, 2 }), 44.0);

    std::vector<ExpectedRow> shown;
    for (NSInteger row = 0; row < 3; ++row) {
        auto cell = this->cellAt(*screen, row);
        EXPECT_EQ(cell->style(), UITableViewCellStyle::Value1);
        EXPECT_EQ(cell->reuseIdentifier(), "cell");
        EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryType::None);
        EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyle::None);
        EXPECT_EQ(cell->textLabel()->numberOfLines(), 1);
        EXPECT_EQ(cell->textLabel()->backgroundColor(), UIColor::greenColor());
        EXPECT_EQ(cell->detailTextLabel()->text(), "") << "nothing beside the text without a check's record";
        auto toggle = this->switchOf(cell);
        EXPECT_EQ(toggle->frame(), CGRect {});
        EXPECT_EQ(toggle->tag(), row);
        EXPECT_FALSE(toggle->isOn());
        EXPECT_FALSE(toggle->lastSetAnimated());
        EXPECT_EQ(toggle->action(), "switchChanged:");
        // The switch's target is compared as a PSViewController pointer, so both sides name the
        // same base-class address of the screen.
        EXPECT_EQ(toggle->target().get(), static_cast<const void*>(static_cast<PSViewController*>(screen.get())));
        shown.push_back({ cell->textLabel()->text(), this->keyOf(row) });
    }
    // Each cell's text is paired with its row's key, so this one comparison checks every text and
    // the row order against rows().
    EXPECT_EQ(shown, TypeParam::rows());
    // Every request makes a new cell: nothing is reused.
    EXPECT_NE(this->cellAt(*screen, 0), this->cellAt(*screen, 0));
}

// The daemon stores its times and the root list a setting after the screen opened; the flips
// change only their own key and keep both, and tell the daemon nothing.
TYPED_TEST(ExclusionScreens, FlipWritesOnlyItsKeyAndKeepsWhatOthersWroteMeanwhile)
{
    auto screen = this->open();
    // Copies what the file held after the screen opened, then adds values written by others in the
    // meantime. The journal is cleared so only the flips' own effects are counted.
    auto current = *this->settingsFile();
    current["lastUpdate"] = "800000100";
    current["nextUpdate"] = "800043300";
    current["onlyWIFI"] = true;
    this->putSettings(current);
    this->journal.clear();

    this->flip(*screen, 1, true);
    // The expected file is everything from current plus the one flipped key.
    auto expected = current;
    expected[this->keyOf(1)] = true;
    EXPECT_EQ(this->settingsFile(), expected);
    EXPECT_TRUE(this->shownExcluded(*screen, 1)); // a fresh cell, as after scrolling back

    this->flip(*screen, 1, false);
    // Turning the switch off removes the key again instead of storing false, so the file equals
    // current exactly.
    EXPECT_EQ(this->settingsFile(), current);
    EXPECT_FALSE(this->shownExcluded(*screen, 1));

    const std::string write = std::string("write ") + names::kSettingsPath;
    // One write per flip and nothing else. The journal also records Darwin posts and commands, so
    // their absence shows the daemon was not told.
    EXPECT_EQ(this->journal, (std::vector<std::string> { write, write }));
}

// Whatever the stored value, a key shows its row as excluded; the screen does not reread the file
// while it is shown.
TYPED_TEST(ExclusionScreens, SwitchesShowTheSettingsAsTheyWereWhenTheScreenOpened)
{
    // Key 0 is stored as false and key 2 as a string, yet both rows show as excluded: the key
    // being present is what counts.
    this->putSettings({ { this->keyOf(0), false }, { this->keyOf(2), "yes" } });
    auto screen = this->open();
    // This change comes after the screen opened, so row 1 still shows off.
    this->putSettings({ { this->keyOf(1), true } });
    EXPECT_TRUE(this->shownExcluded(*screen, 0));
    EXPECT_FALSE(this->shownExcluded(*screen, 1));
    EXPECT_TRUE(this->shownExcluded(*screen, 2));

    this->flip(*screen, 0, false);
    // The off flip works on the file as it is now, not on the screen's snapshot. Key 0 is removed,
    // key 2 is no longer there, and key 1 is kept.
    EXPECT_EQ(this->settingsFile(), (PlistValue::Dict { { this->keyOf(1), true } }));
}

// One bad settings file: its name is used for the trace and to spot the Missing case. Its content
// is the file's bytes, or the target path for a symlink. Its kind is the type of the filesystem
// entry.
struct HostileSettings {
    const char* name;
    std::string content;
    FakeFiles::Kind kind;
};

// A settings file the screen cannot read shows every switch off; the first flip writes a file
// with that one key after moving what was there aside (a symlink itself, its target never written).
TYPED_TEST(ExclusionScreens, UnreadableSettingsShowNothingExcludedAndTheFlipStartsAfresh)
{
    // The path the Symlink case points at. It is refilled with "precious" on every case, so the
    // check after the flip shows the target is never written.
    const std::string target = "/var/mobile/elsewhere.plist";
    // Huge is one byte over the settings size limit.
    const HostileSettings cases[] = {
        { "Missing", "", FakeFiles::Kind::Regular },
        { "Garbage", "\x01\x02<plist", FakeFiles::Kind::Regular },
        { "NotADictionary", "<plist><array><true/></array></plist>", FakeFiles::Kind::Regular },
        { "Fifo", "", FakeFiles::Kind::Fifo },
        { "Unreadable", "", FakeFiles::Kind::Unreadable },
        { "Huge", std::string(settings::kMaxSettingsBytes + 1, ' '), FakeFiles::Kind::Regular },
        { "Symlink", target, FakeFiles::Kind::Symlink },
    };
    for (const HostileSettings& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        // A fresh root list for each case, opened before the hostile file is put in place.
        this->m_root = this->openPane();
        this->fake.files.put(target, "precious");
        this->fake.files.put(this->kSettings, hostile.content, hostile.kind);
        // Put and then removed, so nothing at all exists at the settings path.
        if (std::string(hostile.name) == "Missing")
            this->fake.files.remove(this->kSettings);
        auto screen = this->open();
        for (NSInteger row = 0; row < 3; ++row)
            EXPECT_FALSE(this->shownExcluded(*screen, row));

        this->flip(*screen, 2, true);
        EXPECT_EQ(this->settingsFile(), (PlistValue::Dict { { this->keyOf(2), true } }));
        EXPECT_EQ(this->fake.files.content(target), "precious");
        // Files moved aside carry an ".unreadable-" suffix. Missing has nothing to move, so it
        // yields zero; every other case yields exactly one.
        auto aside = this->fake.files.pathsStartingWith(std::string(this->kSettings) + ".unreadable-");
        EXPECT_EQ(aside.size(), std::string(hostile.name) == "Missing" ? 0u : 1u) << "set aside, not overwritten";
        // Removed so the next case counts only its own set-aside file.
        for (const std::string& path : aside)
            this->fake.files.remove(path);
    }
}

TYPED_TEST(ExclusionScreens, FailedWriteKeepsTheShownStateAndStaysSilent)
{
    auto screen = this->open();
    const std::string before = this->fake.files.content(this->kSettings);
    this->fake.files.setFailWrites(true);
    this->flip(*screen, 0, true);
    EXPECT_EQ(this->fake.files.content(this->kSettings), before);
    // Nothing was saved, yet the screen keeps showing the flip.
    EXPECT_TRUE(this->shownExcluded(*screen, 0));
}

TYPED_TEST(ExclusionScreens, MissingOrHostileSourceGivesNoRows)
{
    // Each of these kinds at the source path gives an empty table, not an error.
    for (FakeFiles::Kind kind : { FakeFiles::Kind::Fifo, FakeFiles::Kind::Unreadable, FakeFiles::Kind::Directory, FakeFiles::Kind::Symlink }) {
        this->fake.files.put(TypeParam::kSourcePath, TypeParam::kSource, kind);
        auto screen = this->open();
        EXPECT_EQ(screen->numberOfRowsInSection(*screen->tableView(), 0), 0) << static_cast<int>(kind);
    }
    // With no source at all, the screen's list itself is also empty.
    this->fake.files.remove(TypeParam::kSourcePath);
    EXPECT_EQ(TypeParam::listSize(*this->open()), 0u);
}

// A switch of a screen that is gone, or whose row is no longer listed, changes nothing.
TYPED_TEST(ExclusionScreens, StaleSwitchesChangeNothing)
{
    auto screen = this->open();
    // Taken from row 0 now and flipped only after the screen is released.
    auto orphan = this->switchOf(this->cellAt(*screen, 0));
    // Row 7 is past the three listed rows.
    auto outOfRange = this->switchOf(this->cellAt(*screen, 7));
    // Counted after the cells are made, so only the switch changes below could add writes.
    const int writes = this->fake.files.writeCount(this->kSettings);
    outOfRange->userSetOn(true);
    auto negative = this->switchOf(this->cellAt(*screen, 1));
    negative->setTag(-1);
    negative->userSetOn(true);
    // The screen is released while the orphan switch is still held.
    screen.reset();
    orphan->userSetOn(true);
    EXPECT_EQ(this->fake.files.writeCount(this->kSettings), writes);
}

TYPED_TEST(ExclusionScreens, IPhoneTableTakesTheScreenViewAndIgnoresTurns)
{
    auto screen = this->open();
    UITableView& table = *screen->tableView();
    EXPECT_EQ(table.frame(), ExclusionTest::kIPhoneScreenFrame);
    EXPECT_EQ(table.style(), UITableViewStyle::Grouped);
    EXPECT_EQ(table.sectionHeaderHeight(), 10);
    EXPECT_EQ(table.sectionFooterHeight(), 10);
    EXPECT_EQ(table.delegate().get(), static_cast<UITableViewDelegate*>(screen.get()));
    EXPECT_EQ(table.dataSource().get(), static_cast<UITableViewDataSource*>(screen.get()));
    ASSERT_EQ(screen->view()->subviews().size(), 1u);
    EXPECT_EQ(screen->view()->subviews()[0], screen->tableView());

    // The device turns to landscape, but on an iPhone the frame stays the screen frame and the
    // shared orientation stays Portrait.
    this->fake.device.m_orientation = UIDeviceOrientationLandscapeLeft;
    screen->willAnimateRotationToInterfaceOrientation(UIDeviceOrientationLandscapeLeft, 0.3);
    EXPECT_EQ(table.frame(), ExclusionTest::kIPhoneScreenFrame);
    EXPECT_EQ(orientation, UIDeviceOrientationPortrait);
}

constexpr CGRect kIPadPortrait { 0, 0, 468, 1024 };
constexpr CGRect kIPadLandscape { 0, 0, 704, 768 };

TYPED_TEST(ExclusionScreens, IPadTableFollowsTheRecordedOrientation)
{
    this->fake.device.becomeIPad();
    // Walks raw orientation values 0 to 6. orientationIsPortrait picks which of the two frames is
    // expected.
    for (NSInteger held = 0; held <= 6; ++held) {
        this->fake.device.m_orientation = held;
        // The root list is reopened under each held orientation so that it records that value
        // before the screen opens.
        this->m_root = this->openPane();
        auto screen = this->open();
        EXPECT_EQ(screen->tableView()->frame(), orientationIsPortrait(held) ? kIPadPortrait : kIPadLandscape) << held;
    }
}

// A turn records the device's orientation, not the interface orientation passed in.
TYPED_TEST(ExclusionScreens, IPadTurnsRelayTheTable)
{
    this->fake.device.becomeIPad();
    auto screen = this->open();
    // Each entry pairs the device's orientation with the frame expected after the turn. The
    // interface orientation passed in is always Portrait, so the frame can only follow the device.
    const std::pair<NSInteger, CGRect> turns[] = {
        { UIDeviceOrientationLandscapeLeft, kIPadLandscape },
        { UIDeviceOrientationPortraitUpsideDown, kIPadPortrait },
        { UIDeviceOrientationFaceUp, kIPadLandscape },
        { UIDeviceOrientationPortrait, kIPadPortrait },
        { UIDeviceOrientationFaceDown, kIPadLandscape },
    };
    for (const auto& [held, frame] : turns) {
        this->fake.device.m_orientation = held;
        screen->willAnimateRotationToInterfaceOrientation(UIDeviceOrientationPortrait, 0.3);
        // The shared orientation takes the device's value on each turn.
        EXPECT_EQ(orientation, held);
        EXPECT_EQ(screen->tableView()->frame(), frame) << held;
    }
}

} // namespace
} // namespace tw::test
