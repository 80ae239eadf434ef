// The root list's rows: the bundle's specifier plist binds every row to its operation, the loader
// leaves out rows it cannot build, and texts are translated with the text itself as fallback.
#include "bundle/selector_table.h"
#include "pane_fixture.h"

#include <set>

namespace tw::test {
namespace {

using Dict = PlistValue::Dict;
using Array = PlistValue::Array;

struct SettingsRow {
    const char* key;
    PlistValue defaultValue;
    const char* setter;
};

TEST_F(PaneTest, EverySettingsRowIsBoundToItsGetterAndSetter)
{
    auto controller = openPane();
    const SettingsRow rows[] = {
        { "enabled", false, "setEnabled:specifier:" },
        { "updateInterval", 12, "setInterval:specifier:" },
        { "onlyWIFI", false, "setWiFiOnly:specifier:" },
        { "showBadge", true, "setBadge:specifier:" },
        { "helpImprove", false, "setHelpImprove:specifier:" },
        { "notificationSound", 1, "setSound:specifier:" },
        { "notify0Updates", true, "setPreferenceValue:specifier:" },
        { "remindSameUpdates", true, "setPreferenceValue:specifier:" },
    };
    for (const SettingsRow& expected : rows) {
        SCOPED_TRACE(expected.key);
        auto row = rowForKey(*controller, expected.key);
        EXPECT_EQ(row->getter(), "readPreferenceValue:");
        EXPECT_EQ(row->setter(), expected.setter);
        ASSERT_TRUE(row->propertyForKey("default"));
        EXPECT_EQ(*row->propertyForKey("default"), expected.defaultValue);
        EXPECT_EQ(row->target(), controller.get());
        EXPECT_TRUE(row->name() && !row->name()->empty());
    }
}

TEST_F(PaneTest, StatusRowsButtonsLinksAndHeaderAreBound)
{
    auto controller = openPane();
    std::multiset<std::string> getters, actions, details, cellClasses;
    for (const auto& row : controller->specifiers()) {
        if (row->cellType() == PSCellType::TitleValue)
            getters.insert(row->getter());
        if (row->cellType() == PSCellType::Button)
            actions.insert(row->action());
        if (row->cellType() == PSCellType::Link)
            details.insert(row->detail());
        if (row->cellType() == PSCellType::Custom)
            cellClasses.insert(row->cellClass());
        // Every selector a row names is an operation of the controller.
        for (const std::string* selector : { &row->getter(), &row->setter(), &row->action() }) {
            if (!selector->empty()) {
                EXPECT_TRUE(findControllerOperation(*selector)) << *selector;
            }
        }
    }
    EXPECT_EQ(getters, (std::multiset<std::string> { "lastUpdateForSpecifier:", "nextUpdateForSpecifier:", "lastAttemptForSpecifier:", "reminderForSpecifier:", "valueForSpecifier:" }));
    EXPECT_EQ(actions, (std::multiset<std::string> { "updateNow", "endReminder", "resetAll", "donate", "setAlertStyle", "contact", "openCredits", "openTweaks" }));
    EXPECT_EQ(details,
        (std::multiset<std::string> { "excludePackagesController", "excludeReposController", "skippedUpdatesController", "whatIsSentController" }));
    EXPECT_EQ(cellClasses, (std::multiset<std::string> { "tidewatchCustomCell" }));
    EXPECT_EQ(controller->specifiers().at(1)->cellType(), PSCellType::Custom); // the header comes first
}

TEST_F(PaneTest, SoundListOffersEveryIndexOnceWithATitle)
{
    auto controller = openPane();
    auto row = rowForKey(*controller, "notificationSound");
    ASSERT_EQ(row->cellType(), PSCellType::LinkList);
    ASSERT_TRUE(row->titleDictionary());
    std::set<std::int64_t> indexes;
    std::set<std::string> titles;
    for (const auto& [value, title] : *row->titleDictionary()) {
        ASSERT_TRUE(value.integer());
        indexes.insert(*value.integer());
        EXPECT_FALSE(title.empty());
        titles.insert(title);
    }
    EXPECT_EQ(indexes.size(), 45u);
    EXPECT_EQ(*indexes.begin(), 0);
    EXPECT_EQ(*indexes.rbegin(), 44);
    EXPECT_EQ(titles.size(), 45u);
}

TEST_F(PaneTest, FootersOfTheBundleAreTranslatedByItsTable)
{
    auto controller = openPane();
    int footers = 0;
    for (const auto& row : controller->specifiers()) {
        if (const std::string* footer = row->stringProperty("footerText")) {
            ++footers;
            EXPECT_EQ(footer->find("_FOOTER"), std::string::npos) << *footer;
        }
    }
    EXPECT_GE(footers, 3);
}

TEST_F(PaneTest, RowsAreLoadedOnceAndCached)
{
    auto controller = openPane();
    const SpecifierArray& first = controller->specifiers();
    ASSERT_FALSE(first.empty());
    auto firstRow = first.front();
    fake.files.remove(std::string(bundle_names::kBundlePath) + "/tidewatch.plist");
    EXPECT_EQ(controller->specifiers().front(), firstRow);
}

// Translation: a text found in the table is replaced; anything else stays as written.
TEST_F(PaneTest, TranslationFallsBackToTheTextItself)
{
    fake.files.put(std::string(bundle_names::kBundlePath) + "/Localizable.strings",
        serializePropertyListXml(PlistValue(Dict { { "Sound", "Ton" }, { "FOOT", "Fußzeile" }, { "One", "Eins" }, { "Bad", 5 } })));
    fake.files.put(std::string(bundle_names::kBundlePath) + "/tidewatch.plist",
        serializePropertyListXml(PlistValue(Dict { { "items", Array {
            Dict { { "cell", "PSGroupCell" }, { "label", "Group" }, { "footerText", "FOOT" } },
            Dict { { "cell", "PSGroupCell" }, { "label", "Bad" }, { "footerText", 3 } },
            Dict { { "cell", "PSLinkListCell" }, { "label", "Sound" }, { "key", "notificationSound" }, { "get", "g" }, { "set", "s" },
                { "validValues", Array { 1, 2 } }, { "validTitles", Array { "One", "Two" } } },
        } } })));
    auto controller = openPane();
    const SpecifierArray& rows = controller->specifiers();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->name(), "Group");
    EXPECT_EQ(*rows[0]->stringProperty("footerText"), "Fußzeile");
    EXPECT_EQ(rows[1]->name(), "Bad"); // a translation that is not text does not count
    EXPECT_EQ(*rows[1]->propertyForKey("footerText"), PlistValue(3));
    EXPECT_EQ(rows[2]->name(), "Ton");
    EXPECT_EQ(rows[2]->titleDictionary(), (TitleDictionary { { 1, "Eins" }, { 2, "Two" } }));
}

TEST_F(PaneTest, WithoutLocalizationTableTextsStayAsWritten)
{
    fake.files.put(std::string(bundle_names::kBundlePath) + "/Localizable.strings", "", FakeFiles::Kind::Fifo);
    auto controller = openPane();
    EXPECT_EQ(rowForKey(*controller, "enabled")->name(), "Check for Updates");
}

struct LoaderCase {
    const char* name;
    Dict row;
    bool kept;
};

class SpecifierLoader : public ::testing::TestWithParam<LoaderCase> { };

TEST_P(SpecifierLoader, KeepsOnlyRowsItCanBuild)
{
    Dict plist { { "items", Array { Dict { { "cell", "PSGroupCell" } }, GetParam().row, Dict { { "cell", "PSGroupCell" } } } } };
    SpecifierArray rows = specifiersFromPlist(plist, nullptr);
    EXPECT_EQ(rows.size(), GetParam().kept ? 3u : 2u);
}

const Dict kSwitch { { "cell", "PSSwitchCell" }, { "key", "k" }, { "get", "g" }, { "set", "s" } };

Dict without(Dict row, const char* key)
{
    row.erase(key);
    return row;
}

Dict with(Dict row, const char* key, PlistValue value)
{
    row[key] = std::move(value);
    return row;
}

const Dict kList = with(with(with(kSwitch, "cell", "PSLinkListCell"), "validValues", Array { 0, 1 }), "validTitles", Array { "a", "b" });

INSTANTIATE_TEST_SUITE_P(Rows, SpecifierLoader,
    ::testing::Values(
        LoaderCase { "Switch", kSwitch, true },
        LoaderCase { "SwitchWithoutKey", without(kSwitch, "key"), false },
        LoaderCase { "SwitchWithKeyNotText", with(kSwitch, "key", 3), false },
        LoaderCase { "SwitchWithoutGetter", without(kSwitch, "get"), false },
        LoaderCase { "SwitchWithoutSetter", without(kSwitch, "set"), false },
        LoaderCase { "UnknownCellKind", with(kSwitch, "cell", "PSSliderCell"), false },
        LoaderCase { "CellKindNotText", with(kSwitch, "cell", 1), false },
        LoaderCase { "NoCellKind", without(kSwitch, "cell"), false },
        LoaderCase { "List", kList, true },
        LoaderCase { "ListWithoutTitles", without(kList, "validTitles"), false },
        LoaderCase { "ListWithFewerTitles", with(kList, "validTitles", Array { "a" }), false },
        LoaderCase { "ListWithTitleNotText", with(kList, "validTitles", Array { "a", 2 }), false },
        LoaderCase { "ListWithNoValues", with(with(kList, "validValues", Array {}), "validTitles", Array {}), false },
        LoaderCase { "TitleValue", Dict { { "cell", "PSTitleValueCell" }, { "get", "g" } }, true },
        LoaderCase { "TitleValueWithoutGetter", Dict { { "cell", "PSTitleValueCell" } }, false },
        LoaderCase { "Button", Dict { { "cell", "PSButtonCell" }, { "action", "a" } }, true },
        LoaderCase { "ButtonWithoutAction", Dict { { "cell", "PSButtonCell" }, { "label", "x" } }, false },
        LoaderCase { "Link", Dict { { "cell", "PSLinkCell" }, { "detail", "d" } }, true },
        LoaderCase { "LinkWithoutDetail", Dict { { "cell", "PSLinkCell" } }, false },
        LoaderCase { "CustomCell", Dict { { "cell", "PSStaticTextCell" }, { "cellClass", "c" } }, true },
        LoaderCase { "TimePicker", with(kSwitch, "cell", "PSTimePickerCell"), true },
        LoaderCase { "TimePickerWithoutKey", without(with(kSwitch, "cell", "PSTimePickerCell"), "key"), false },
        LoaderCase { "TimePickerWithoutSetter", without(with(kSwitch, "cell", "PSTimePickerCell"), "set"), false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpecifierLoaderPlist, ItemsThatAreMissingOrOfAnotherKindGiveNoRows)
{
    EXPECT_TRUE(specifiersFromPlist(Dict {}, nullptr).empty());
    EXPECT_TRUE(specifiersFromPlist(Dict { { "items", "x" } }, nullptr).empty());
    EXPECT_TRUE(specifiersFromPlist(Dict { { "items", Array { 1, "x", Array {} } } }, nullptr).empty());
}

TEST_F(PaneTest, UnreadableSpecifierPlistGivesNoRows)
{
    fake.files.put(std::string(bundle_names::kBundlePath) + "/tidewatch.plist", "not a plist");
    auto controller = openPane();
    EXPECT_TRUE(controller->specifiers().empty());
}

TEST_F(PaneTest, UnknownSelectorsAreNotRun)
{
    auto controller = openPane();
    PSSpecifier row(PSCellType::Button, { { "key", "enabled" } });
    row.setGetter("removeAllFiles:");
    row.setSetter("readPreferenceValue:"); // a getter named as setter does not run
    row.setAction("setEnabled:specifier:");
    journal.clear();
    EXPECT_TRUE(controller->performGetter(row).isNull());
    EXPECT_FALSE(controller->performSetter(row, true));
    EXPECT_FALSE(controller->performAction(row));
    EXPECT_TRUE(journal.empty());
}

} // namespace
} // namespace tw::test
