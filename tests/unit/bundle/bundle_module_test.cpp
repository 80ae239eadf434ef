// The built tidewatch.bundle as a host meets it: its plists name the pane, its module loads with
// dlopen, and its one entry point hands out working classes over the host's services.
#include "platform/fake/fake_pane.h"
#include "platform/preference_bundle.h"
#include "shared/names.h"
#include "shared/property_list.h"
#include "pane_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace tw::test {
namespace {

// The directory of the built bundle, supplied by the build.
const std::string kBuiltBundle = TW_BUNDLE_DIR;

// Reads a plist from disk and returns its top-level dictionary. It gives nullopt when the text
// does not parse or the root is not a dictionary.
std::optional<PlistValue::Dict> builtPlist(const std::string& path)
{
    auto value = parsePropertyList(readSourceFile(path));
    if (!value || !value->dict())
        return std::nullopt;
    return *value->dict();
}

class BundleModuleTest : public ::testing::Test {
protected:
    // Loads the module as a host would. It reads the executable and principal-class names from
    // Info.plist, opens the executable with dlopen, and calls the entry symbol for the class
    // table.
    void SetUp() override
    {
        auto info = builtPlist(kBuiltBundle + "/Info.plist");
        ASSERT_TRUE(info);
        executable = *info->at("CFBundleExecutable").string();
        principalClass = *info->at("NSPrincipalClass").string();
        // RTLD_NOW makes unresolved symbols fail here instead of at their first use.
        handle = dlopen((kBuiltBundle + "/" + executable).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(handle) << dlerror();
        // The symbol's name comes from the shared preference-bundle header, so the module and this
        // host agree on it.
        auto entry = reinterpret_cast<PreferenceBundleEntry>(dlsym(handle, kPreferenceBundleEntrySymbol));
        ASSERT_TRUE(entry);
        // The host's files: the bundle's resources where the device keeps them.
        for (const char* resource : { "tidewatch.plist", "Localizable.strings" })
            fake.files.put(std::string("/Library/PreferenceBundles/tidewatch.bundle/") + resource, readSourceFile(kBuiltBundle + "/" + resource));
        PaneServices services = fake.services();
        classes = entry(&services); // the services struct is copied; its pointees outlive the test
        ASSERT_TRUE(classes);
    }
    // The host's world goes first: its loop and centers may still hold work the module queued
    // (an idle task, a retry), whose code leaves with the module.
    void TearDown() override
    {
        world.reset();
        if (handle)
            dlclose(handle);
    }

    // The fakes live behind a unique_ptr so TearDown can destroy them before dlclose. The
    // reference fake points into world and must not be used after it is reset.
    std::unique_ptr<FakePane> world = std::make_unique<FakePane>();
    FakePane& fake = *world;
    void* handle = nullptr;
    // The table returned by the entry point belongs to the module, so it is used only while handle
    // stays open.
    const BundleClasses* classes = nullptr;
    std::string executable;
    std::string principalClass;
};

TEST_F(BundleModuleTest, PrincipalClassIsTheRootListAndItDrivesTheDaemon)
{
    EXPECT_EQ(principalClass, "tidewatchController");
    const BundleClass* rootClass = classes->find(principalClass);
    ASSERT_TRUE(rootClass && rootClass->newController);
    // The device becomes an iPad before the controller is made, because init records the model as
    // the controller is created.
    fake.device.becomeIPad();

    auto controller = rootClass->newController();
    PSListController* list = controller->asListController();
    ASSERT_TRUE(list);
    // init ran: defaults written and the exported globals set.
    EXPECT_EQ(settings::read(fake.files, names::kSettingsPath)->at("updateInterval"), PlistValue(std::int64_t(12)));
    // The globals are looked up through the handle, so the values checked are the ones the loaded
    // module set.
    auto* device = static_cast<std::optional<std::string>*>(dlsym(handle, "deviceString"));
    auto* deviceOrientation = static_cast<NSInteger*>(dlsym(handle, "orientation"));
    ASSERT_TRUE(device && deviceOrientation);
    EXPECT_EQ(*device, std::optional<std::string>("iPad6,11"));
    EXPECT_EQ(*deviceOrientation, UIDeviceOrientationPortrait);

    std::shared_ptr<PSSpecifier> enabledRow;
    for (const auto& row : list->specifiers()) {
        if (const std::string* key = row->stringProperty("key"); key && *key == "enabled")
            enabledRow = row;
    }
    ASSERT_TRUE(enabledRow);
    // Freshly written defaults leave enabled off.
    EXPECT_EQ(list->performGetter(*enabledRow), PlistValue(false));
    EXPECT_TRUE(list->performSetter(*enabledRow, true));
    // Turning it on posts two notifications in this order: the settings reload first, then the
    // enable command.
    ASSERT_EQ(fake.center.posted().size(), 2u);
    EXPECT_EQ(fake.center.posted()[0].name, "Load Settings");
    EXPECT_EQ(fake.center.posted()[1].name, "Enable");
    EXPECT_EQ(list->performGetter(*enabledRow), PlistValue(true));
}

// Each detail class and cell class that a root row names must be found in the table and be
// constructible.
TEST_F(BundleModuleTest, EveryClassTheRowsNameCanBeMade)
{
    auto root = classes->find("tidewatchController")->newController();
    for (const auto& row : root->asListController()->specifiers()) {
        if (!row->detail().empty()) {
            const BundleClass* detail = classes->find(row->detail());
            ASSERT_TRUE(detail && detail->newController) << row->detail();
            auto screen = detail->newController();
            // Detail screens are plain controllers, not list controllers, and they are attached to
            // the root list.
            EXPECT_FALSE(screen->asListController());
            screen->setRootController(root->asListController());
        }
        if (!row->cellClass().empty()) {
            const BundleClass* cellClass = classes->find(row->cellClass());
            ASSERT_TRUE(cellClass && cellClass->initWithSpecifier) << row->cellClass();
            auto cell = cellClass->initWithSpecifier(*row);
            ASSERT_TRUE(cell);
            // Each cell class built from a row reports a height of 75 at a width of 320.
            EXPECT_EQ(cell->preferredHeightForWidth(320), 75);
        }
    }
    // A name the bundle does not provide gives null rather than some other class.
    EXPECT_FALSE(classes->find("NSObject"));
}

TEST_F(BundleModuleTest, EntryListsThePaneAndTheBundleHoldsItsSounds)
{
    // The loader's entry plist sits two directories above the bundle in the build tree. Its
    // "entry" dictionary names the bundle in its "bundle" key.
    auto entry = builtPlist(kBuiltBundle + "/../../PreferenceLoader/Preferences/tidewatch.plist");
    ASSERT_TRUE(entry);
    const PlistValue entryPlist(*entry);
    const PlistValue* bundle = entryPlist.find("entry");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(*bundle->find("bundle"), PlistValue("tidewatch"));
    // The sound files must be regular files inside the bundle.
    for (const char* sound : { "Kraftwerk.caf", "Winner Winner Chicken Dinner.caf", "Woohoo.caf" })
        EXPECT_TRUE(std::filesystem::is_regular_file(kBuiltBundle + "/" + sound)) << sound;
}

} // namespace
} // namespace tw::test
