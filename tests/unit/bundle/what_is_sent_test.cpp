// "What Is Sent" on the fake device: the summary, every repository and package the request would
// carry, the excluded ones marked as left out, the pane's own queued changes counted, and never the
// device's hash or the request key's salts.
#include "bundle/what_is_sent_controller.h"
#include "pane_fixture.h"
#include "shared/digest.h"

namespace tw::test {
namespace {

using Row = whatIsSentController::SentRow;

constexpr const char* kDatabase = "Package: com.example.gamma\nStatus: install ok installed\nVersion: 3.0\n\n"
                                  "Package: com.example.removed\nStatus: deinstall ok config-files\nVersion: 9\n\n"
                                  "Package: enabled\nStatus: install ok installed\nVersion: 2\n\n"
                                  "Package: com.example.alpha\nStatus: install ok installed\nVersion: 1.0-1\n";
constexpr const char* kSources = "deb https://one.example/ ./\ndeb https://two.example/ stable main\ndeb https://three.example/ ./\n";
constexpr const char* kHash = "the-device-hash";
constexpr const char* kSalt1 = "AAAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kSalt2 = "BBBBBBBBBBBBBBBBBBBBBBBB";

class WhatIsSentTest : public PaneTest {
protected:
    WhatIsSentTest()
    {
        fake.files.put(names::kPackageDatabasePath, kDatabase);
        fake.files.put(names::kSourcesListPath, kSources);
    }

    std::shared_ptr<whatIsSentController> openScreen()
    {
        auto screen = std::make_shared<whatIsSentController>(services());
        screen->view()->setFrame({ 0, 64, 375, 603 });
        screen->loadViewIfNeeded();
        return screen;
    }
};

TEST_F(WhatIsSentTest, ListsWhatTheRequestCarriesWithExclusionsLeftOut)
{
    putSettings({ { "hash", kHash }, { "serviceKeySalt1", kSalt1 }, { "serviceKeySalt2", kSalt2 }, { "serviceURL", "https://svc.example/" },
        { "helpImprove", true }, { "com.example.gamma", false }, { "https://two.example/", true } });
    auto screen = openScreen();
    const std::string id = MD5String(kHash);
    const std::vector<Row> expected {
        { "Service", "https://svc.example" },
        { "Key", MD5String(std::string(kSalt1) + id + kSalt2) },
        { "ID", id },
        { "Help Improve", "TRUE" },
        { "Repositories", "2 sent, 1 left out" },
        { "Packages", "2 sent, 1 left out" },
        { "https://one.example/", "" },
        { "https://three.example/", "" },
        { "https://two.example/", "Left Out", true },
        { "com.example.alpha", "1.0-1" },
        { "com.example.gamma", "Left Out", true },
        // A package that spells a setting's key is never left out by it.
        { "enabled", "2" },
    };
    EXPECT_EQ(screen->rows(), expected);
    ASSERT_EQ(screen->numberOfRowsInSection(*screen->tableView(), 0), static_cast<NSInteger>(expected.size()));
    auto leftOut = screen->cellForRowAtIndexPath(*screen->tableView(), { 0, 8 });
    EXPECT_EQ(leftOut->detailTextLabel()->text(), "Left Out");
    EXPECT_EQ(leftOut->detailTextLabel()->textColor(), UIColor::redColor());
    EXPECT_FALSE(leftOut->accessoryView()) << "the screen changes nothing";
    for (const Row& row : screen->rows()) {
        for (const char* secret : { kHash, kSalt1, kSalt2 }) {
            EXPECT_EQ(row.text.find(secret), std::string::npos) << row.text;
            EXPECT_EQ(row.detail.find(secret), std::string::npos) << row.detail;
        }
    }
}

// Without a readable settings file nothing is left out and the built-in service applies; the help
// flag the pane has just set shows as the next request would send it.
TEST_F(WhatIsSentTest, UnreadableSettingsLeaveNothingOutAndQueuedChangesCount)
{
    fake.files.put(kSettings, "not a property list");
    auto screen = openScreen();
    ASSERT_GE(screen->rows().size(), 6u);
    EXPECT_EQ(screen->rows()[0], (Row { "Service", names::kDefaultServiceURL }));
    EXPECT_EQ(screen->rows()[2], (Row { "ID", MD5String(names::kUnhashedClient) }));
    EXPECT_EQ(screen->rows()[3], (Row { "Help Improve", "FALSE" }));
    EXPECT_EQ(screen->rows()[4], (Row { "Repositories", "3 sent, 0 left out" }));
    EXPECT_EQ(screen->rows()[5], (Row { "Packages", "3 sent, 0 left out" }));

    putSettings({});
    auto root = openPane();
    root->setHelpImprove(PlistValue(true), *rowForKey(*root, "helpImprove"));
    EXPECT_EQ(openScreen()->rows()[3], (Row { "Help Improve", "TRUE" }));
}

} // namespace
} // namespace tw::test
