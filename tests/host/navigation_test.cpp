// The settings host's navigation stack and sessions, without HTTP: screens made from a small
// bundle of test controllers, the services the host gives a bundle recording what it presents.
#include "platform/fake/fake_pane.h"
#include "settings-host/sessions.h"
#include "settings-host/wire_format.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <set>

namespace tw::host {
namespace {

// What the test bundle's controllers use and leave behind.
struct World {
    // Effects collects what the bundle presents. The alert presenter and mail composer both write
    // into it, and a session's adopt takes those entries back out (w.effects.alerts is empty after
    // each adopt below).
    Effects effects;
    EffectAlertPresenter alerts { effects };
    EffectMailComposer mail { effects };
    // Stored values by each row's "key" property, read and written by TestList's getter and
    // setter. A key never stored reads as an empty PlistValue.
    std::map<std::string, PlistValue> settings;
    // Table rows whose switch is on. cellForRowAtIndexPath reads it to set each switch, and the
    // switch target inserts or erases the row.
    std::set<NSInteger> flipped;
    // Counts of controllers built and rotations delivered, so a test can tell a reused screen from
    // a rebuilt one.
    int tablesMade = 0;
    int listsMade = 0;
    int rotationsHeard = 0;
    // Button indexes the alert delegate received, in order.
    std::vector<NSInteger> alertButtons;
};
// Global because the bundle's factory lambdas take no arguments. The fixture sets it in its
// constructor and clears it in its destructor, so controllers may only be built while a test runs.
World* world = nullptr;

// The property dictionary starts empty; target is the controller whose getter, setter and action
// the row's edits reach.
std::shared_ptr<PSSpecifier> row(PSCellType type, const char* name, PSListController* target)
{
    auto specifier = std::make_shared<PSSpecifier>(type, PlistValue::Dict {});
    specifier->setName(std::string(name));
    specifier->setTarget(target);
    return specifier;
}

// The list: a switch, a chooser, a link to a table, two buttons, a link to another list.
class TestList final : public PSListController, public UIAlertViewDelegate, public MFMailComposeViewControllerDelegate {
public:
    TestList() : PSListController(nullptr, "/Library/PreferenceBundles/Test.bundle")
    {
        // Counting each construction lets a test see that opening an entry again builds a new
        // list.
        ++world->listsMade;
        // Index 0 is the group header, read back as groups[0].header, so the row constants below
        // start at 1.
        _specifiers.push_back(row(PSCellType::Group, "Settings", this));
        auto toggle = row(PSCellType::Switch, "Wi-Fi", this);
        toggle->setProperty(std::string("wifi"), "key");
        _specifiers.push_back(toggle);
        auto chooser = row(PSCellType::LinkList, "Interval", this);
        chooser->setProperty(std::string("interval"), "key");
        // Values and titles pair up: choose(chooser, 1) stores the second value, 2, and a stored 3
        // is shown as "Three".
        chooser->setValues({ PlistValue(std::int64_t(1)), PlistValue(std::int64_t(2)), PlistValue(std::int64_t(3)) });
        chooser->setTitleDictionary(TitleDictionary { { PlistValue(std::int64_t(1)), "One" }, { PlistValue(std::int64_t(2)), "Two" }, { PlistValue(std::int64_t(3)), "Three" } });
        _specifiers.push_back(chooser);
        auto table = row(PSCellType::Link, "Packages", this);
        // The detail names the bundle class this link opens.
        table->setDetail("TestTable");
        _specifiers.push_back(table);
        auto donate = row(PSCellType::Button, "Donate", this);
        donate->setAction("donate");
        _specifiers.push_back(donate);
        auto contact = row(PSCellType::Button, "Contact", this);
        contact->setAction("contact");
        _specifiers.push_back(contact);
        auto more = row(PSCellType::Link, "More", this);
        // A link to TestList itself lets tests push lists on lists to any depth.
        more->setDetail("TestList");
        _specifiers.push_back(more);
        // A row with no key and no detail: select refuses it with NotSelectable.
        _specifiers.push_back(row(PSCellType::StaticText, "Note", this));
        // Stored as minutes of the day under "from"; setTime takes 0 to 1439.
        auto from = row(PSCellType::TimePicker, "From", this);
        from->setProperty(std::string("from"), "key");
        _specifiers.push_back(from);
    }
    // Indexes into _specifiers in the order pushed above; 9 is past the end and gives NoSuchRow.
    static constexpr std::size_t kWifi = 1, kInterval = 2, kPackages = 3, kDonate = 4, kContact = 5, kMore = 6, kNote = 7, kFrom = 8;

    PlistValue performGetter(PSSpecifier& specifier) override
    {
        // Dereferences the row's "key", so only rows that carry a key may be read through here.
        auto it = world->settings.find(*specifier.stringProperty("key"));
        return it == world->settings.end() ? PlistValue() : it->second;
    }
    bool performSetter(PSSpecifier& specifier, const PlistValue& value) override
    {
        // Accepts every value and always reports success.
        world->settings[*specifier.stringProperty("key")] = value;
        return true;
    }
    bool performAction(PSSpecifier& specifier) override
    {
        // Any action other than "donate" opens a mail sheet; in this list that is only "contact".
        if (specifier.action() == "donate") {
            // One cancel button, "Back", and one other, "EUR"; the session test presses index 1
            // and has index 2 refused.
            auto alert = std::make_shared<UIAlertView>("Donate", "Choose", weakSelfAs<UIAlertViewDelegate>(this), "Back", std::vector<std::string> { "EUR" });
            // The presenter records the alert in effects, where it waits until a session adopts
            // it.
            alert->show(&world->alerts);
        } else {
            auto sheet = std::make_shared<MFMailComposeViewController>();
            sheet->setMailComposeDelegate(weakSelfAs<MFMailComposeViewControllerDelegate>(this));
            world->mail.presentViewController(sheet, true);
        }
        return true;
    }
    void clickedButtonAtIndex(UIAlertView&, NSInteger buttonIndex) override { world->alertButtons.push_back(buttonIndex); }
    void didFinishWithResult(MFMailComposeViewController& sheet, MFMailComposeResult, const std::string&) override
    {
        // Dismissing through world->mail records the dismissal, so the session's next adopt lets
        // the sheet go.
        world->mail.dismissViewController(sheet, true);
    }
    // Only iPad navigation is expected to deliver this.
    void willAnimateRotationToInterfaceOrientation(NSInteger, double) override { ++world->rotationsHeard; }
};

// A table of 1,000 rows with a switch each; a flip records the row.
class TestTable final : public PSViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    void viewDidLoad() override
    {
        // Counted here and not in a constructor: the test expects one table after 21 selects of
        // its row, so the view loads once.
        ++world->tablesMade;
        // This frame, together with the header and row heights below, decides how many rows an
        // answer carries at once (17 in the answer test).
        auto table = std::make_shared<UITableView>(CGRect { 0, 0, 375, 667 }, UITableViewStyle::Grouped);
        table->setDataSource(weakSelfAs<UITableViewDataSource>(this));
        table->setDelegate(weakSelfAs<UITableViewDelegate>(this));
        view()->addSubview(table);
    }
    NSInteger numberOfSectionsInTableView(UITableView&) override { return 1; }
    // Row 999 is the last; a flip of row 1000 is refused with NoSuchRow.
    NSInteger numberOfRowsInSection(UITableView&, NSInteger) override { return 1000; }
    double heightForHeaderInSection(UITableView&, NSInteger) override { return 10; }
    double heightForRowAtIndexPath(UITableView&, NSIndexPath) override { return 44; }
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath path) override
    {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1, "cell");
        cell->textLabel()->setText("Row " + std::to_string(path.row));
        cell->textLabel()->setBackgroundColor(UIColor::greenColor());
        auto toggle = std::make_shared<UISwitch>(CGRect {});
        // The switch takes its state from flipped, so a cell built again shows the last flip.
        toggle->setOn(world->flipped.count(path.row) != 0);
        // Copied out so the lambda captures the row number by value.
        const NSInteger r = path.row;
        // The callback mirrors the switch into flipped; a flip to the state the switch already has
        // reaches it no more, as the test at 278 expects.
        toggle->addTarget(weakSelfAs<PSViewController>(this), "switchChanged:", [r](UISwitch& sender) {
            if (sender.isOn())
                world->flipped.insert(r);
            else
                world->flipped.erase(r);
        });
        // Row 1's switch is disabled: a flip of it is accepted but changes nothing, and the answer
        // shows enabled false plus the red detail.
        if (path.row == 1) { // a row the user may not change, with a mark beside its name
            cell->detailTextLabel()->setText("Unreadable");
            cell->detailTextLabel()->setTextColor(UIColor::redColor());
            toggle->setEnabled(false);
        }
        cell->setAccessoryView(toggle);
        return cell;
    }
    void willAnimateRotationToInterfaceOrientation(NSInteger, double) override { ++world->rotationsHeard; }
};

// Names here are what setDetail and the bundle's root class refer to; each factory builds a fresh
// controller.
const BundleClass kTestClasses[] = {
    { "TestList", [] { return std::shared_ptr<PSViewController>(std::make_shared<TestList>()); }, nullptr },
    { "TestTable", [] { return std::shared_ptr<PSViewController>(std::make_shared<TestTable>()); }, nullptr },
};
// The count comes from std::size, so adding a class needs no other change.
const BundleClasses kTestBundleClasses { kTestClasses, std::size(kTestClasses) };
// Same path as TestList passes to its base, with TestList as the class open builds first.
const LoadedBundle kTestBundle { "/Library/PreferenceBundles/Test.bundle", "TestList", &kTestBundleClasses };

class NavigationTest : public ::testing::Test {
protected:
    // Runs before any controller exists, so every factory sees this test's World.
    NavigationTest() { world = &w; }
    ~NavigationTest() override { world = nullptr; }

    // Screen ids from bottom to top of the stack.
    std::vector<std::uint64_t> ids(const Navigation& n) const
    {
        std::vector<std::uint64_t> out;
        for (const auto& s : n.stack())
            out.push_back(s->id());
        return out;
    }
    Screen* selected(Navigation& n, Screen& on, std::size_t rowIndex)
    {
        // select returns either the screen now on top or a Refusal.
        auto outcome = n.select(on, static_cast<std::int64_t>(rowIndex));
        // A refusal fails the test without stopping it and yields nullptr, so callers can
        // ASSERT_TRUE on the result.
        EXPECT_TRUE(std::holds_alternative<Screen*>(outcome));
        return std::holds_alternative<Screen*>(outcome) ? std::get<Screen*>(outcome) : nullptr;
    }

    World w;
    // Dereferences the lookup, so a profile named "iphone" must exist.
    DeviceProfile profile = *deviceProfileNamed("iphone");
    SessionLimits limits;
};

TEST_F(NavigationTest, OpeningAnEntryMakesANewListAndClosesEveryScreenBefore)
{
    Navigation navigation(profile, limits.screens);
    // A bundle entry opens as a list titled by the entry's name.
    Screen& first = navigation.open("Test", &kTestBundle);
    EXPECT_EQ(first.kind(), ScreenKind::List);
    EXPECT_EQ(first.title(), "Test");
    const std::uint64_t firstId = first.id();
    ASSERT_TRUE(selected(navigation, first, TestList::kPackages));
    EXPECT_EQ(navigation.stack().size(), 2u);
    const std::uint64_t oldTop = navigation.top()->id();
    // Opening an entry clears the whole stack, so neither the table nor the old root can be found
    // by id.
    Screen& second = navigation.open("Test", &kTestBundle);
    EXPECT_EQ(w.listsMade, 2);
    EXPECT_EQ(ids(navigation), std::vector<std::uint64_t> { second.id() });
    EXPECT_FALSE(navigation.find(oldTop));
    EXPECT_FALSE(navigation.find(firstId));
    // An entry without a bundle opens as a message screen carrying the given text.
    Screen& message = navigation.open("Ghost", std::string("The bundle is missing."));
    EXPECT_EQ(message.kind(), ScreenKind::Message);
    EXPECT_EQ(message.message(), "The bundle is missing.");
}

// Opening the table again while it is open goes back to it: no second controller, no second copy
// of what it lists, however often the row is chosen.
TEST_F(NavigationTest, ChoosingARowWhoseScreenIsOpenGoesBackToIt)
{
    Navigation navigation(profile, limits.screens);
    Screen& root = navigation.open("Test", &kTestBundle);
    Screen* table = selected(navigation, root, TestList::kPackages);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind(), ScreenKind::Table);
    // Each reselect returns the same screen pointer, and tablesMade stays at 1.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(selected(navigation, root, TestList::kPackages), table);
    EXPECT_EQ(w.tablesMade, 1);
    const std::uint64_t tableId = table->id();
    EXPECT_EQ(ids(navigation), (std::vector<std::uint64_t> { root.id(), tableId }));
    // Another row of the list below: what was above it closes, and its own screen opens.
    Screen* chooser = selected(navigation, root, TestList::kInterval);
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->kind(), ScreenKind::Choice);
    EXPECT_EQ(ids(navigation), (std::vector<std::uint64_t> { root.id(), chooser->id() }));
    EXPECT_FALSE(navigation.find(tableId));
    // A list pushed over a list, then the row of the root again: back to the root's own screen.
    Screen* more = selected(navigation, root, TestList::kMore);
    Screen* deeper = selected(navigation, *more, TestList::kMore);
    ASSERT_TRUE(deeper);
    // Selecting root's row again closes deeper and returns the existing more screen, not a new
    // one.
    EXPECT_EQ(selected(navigation, root, TestList::kMore), more);
    EXPECT_EQ(ids(navigation), (std::vector<std::uint64_t> { root.id(), more->id() }));
}

TEST_F(NavigationTest, AStackHoldsABoundedNumberOfScreens)
{
    // A limit of four screens.
    Navigation navigation(profile, 4);
    Screen* top = &navigation.open("Test", &kTestBundle);
    // Three pushes, at depths 2 to 4, fill the stack.
    for (int depth = 2; depth <= 4; ++depth)
        top = selected(navigation, *top, TestList::kMore);
    EXPECT_EQ(navigation.stack().size(), 4u);
    const int made = w.listsMade;
    // The fifth push is refused before any controller is built, so listsMade stays unchanged.
    auto refused = navigation.select(*top, TestList::kMore);
    ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
    EXPECT_EQ(std::get<Refusal>(refused), Refusal::TooManyScreens);
    EXPECT_EQ(w.listsMade, made);
    EXPECT_EQ(navigation.stack().size(), 4u);
    // Back to the second screen: it and the ones above close, top first.
    navigation.close(*navigation.stack()[1]);
    EXPECT_EQ(navigation.stack().size(), 1u);
}

TEST_F(NavigationTest, ActionsAreCheckedAgainstTheScreenAndItsRows)
{
    Navigation navigation(profile, limits.screens);
    Screen& root = navigation.open("Test", &kTestBundle);
    // nullopt means accepted; the value goes through performSetter into settings.
    EXPECT_EQ(navigation.setSwitch(root, TestList::kWifi, true), std::nullopt);
    EXPECT_EQ(w.settings["wifi"], PlistValue(true));
    // 1439 is 23 × 60 + 59, the last minute of a day; 1440 is refused below.
    EXPECT_EQ(navigation.setTime(root, TestList::kFrom, 1439), std::nullopt);
    EXPECT_EQ(w.settings["from"], PlistValue(std::int64_t(1439)));
    // Every call is made while the array is built; each one is refused, and 281–282 check that
    // none of them changed anything.
    const struct {
        std::optional<Refusal> got;
        Refusal expected;
    } list[] = {
        { navigation.setSwitch(root, TestList::kInterval, true), Refusal::NotASwitchRow },
        { navigation.setSwitch(root, 99, true), Refusal::NoSuchRow },
        { navigation.setSwitch(root, -1, true), Refusal::NoSuchRow },
        { navigation.setSwitch(root, TestList::kFrom, true), Refusal::NotASwitchRow },
        { navigation.setTime(root, TestList::kWifi, 0), Refusal::NotATimeRow },
        { navigation.setTime(root, TestList::kFrom, 1440), Refusal::NoSuchTime },
        { navigation.setTime(root, TestList::kFrom, -1), Refusal::NoSuchTime },
        { navigation.choose(root, 0), Refusal::NotAChooser },
        { navigation.flip(root, 0, true), Refusal::NotATable },
    };
    for (const auto& c : list)
        EXPECT_EQ(c.got, c.expected) << describe(c.expected);
    auto notSelectable = navigation.select(root, TestList::kNote);
    EXPECT_EQ(std::get<Refusal>(notSelectable), Refusal::NotSelectable);
    // A time row is edited only through setTime, never opened.
    EXPECT_EQ(std::get<Refusal>(navigation.select(root, TestList::kFrom)), Refusal::NotSelectable);
    EXPECT_EQ(std::get<Refusal>(navigation.select(root, 9)), Refusal::NoSuchRow);

    Screen* chooser = selected(navigation, root, TestList::kInterval);
    // Three values means choice indexes 0 to 2; index 1 stores the value 2.
    EXPECT_EQ(navigation.choose(*chooser, 3), Refusal::NoSuchChoice);
    EXPECT_EQ(navigation.choose(*chooser, 1), std::nullopt);
    EXPECT_EQ(w.settings["interval"], PlistValue(std::int64_t(2)));

    Screen* table = selected(navigation, root, TestList::kPackages);
    EXPECT_EQ(navigation.flip(*table, 1000, true), Refusal::NoSuchRow);
    EXPECT_EQ(navigation.flip(*table, 1, true), std::nullopt); // a disabled switch takes no flip
    EXPECT_EQ(navigation.flip(*table, 999, true), std::nullopt);
    EXPECT_EQ(w.flipped, std::set<NSInteger> { 999 });
    EXPECT_EQ(navigation.flip(*table, 999, true), std::nullopt); // already on: nothing to tell
    EXPECT_EQ(navigation.flip(*table, 999, false), std::nullopt);
    EXPECT_TRUE(w.flipped.empty());
    // Only wifi, from and interval were ever stored; flips write only to flipped.
    EXPECT_EQ(w.settings.size(), 3u);
    EXPECT_EQ(w.settings["from"], PlistValue(std::int64_t(1439))) << "refused times change nothing";
}

TEST_F(NavigationTest, ATurnReachesTheScreenOnTopOfAnIPadOnly)
{
    Navigation phone(profile, limits.screens);
    phone.open("Test", &kTestBundle);
    // On the phone profile a rotation reaches no controller.
    phone.rotated();
    EXPECT_EQ(w.rotationsHeard, 0);
    DeviceProfile pad = *deviceProfileNamed("ipad");
    Navigation navigation(pad, limits.screens);
    Screen& root = navigation.open("Test", &kTestBundle);
    // The root list hears this one (count 1).
    navigation.rotated();
    selected(navigation, root, TestList::kInterval);
    navigation.rotated(); // a chooser is no controller of its own
    selected(navigation, root, TestList::kPackages);
    // The table on top hears this one (count 2).
    navigation.rotated();
    EXPECT_EQ(w.rotationsHeard, 2);
}

// Alerts and mail sheets nobody answers do not pile up: a session keeps the newest few.
TEST_F(NavigationTest, ASessionKeepsABoundedNumberOfAlertsAndSheets)
{
    Session session("token", profile, limits);
    Screen& root = session.navigation().open("Test", &kTestBundle);
    std::vector<std::uint64_t> shown;
    for (int i = 0; i < 20; ++i) {
        session.navigation().select(root, TestList::kDonate);
        // Each adopt moves the new alert out of w.effects and gives it a session id.
        ShownEffects effects = session.adopt(w.effects);
        ASSERT_EQ(effects.alerts.size(), 1u);
        shown.push_back(effects.alerts[0].first);
        EXPECT_TRUE(w.effects.alerts.empty());
    }
    // Only the newest limits.alerts stay open, so the first alert shown is gone.
    EXPECT_EQ(session.openAlerts(), limits.alerts);
    EXPECT_FALSE(session.alert(shown.front()));
    EXPECT_FALSE(session.press(shown.front(), 1));
    EXPECT_FALSE(session.press(shown.back(), 2)); // no such button
    // A press delivers the button to the delegate and closes that alert.
    EXPECT_TRUE(session.press(shown.back(), 1));
    EXPECT_EQ(w.alertButtons, std::vector<NSInteger> { 1 });
    EXPECT_EQ(session.openAlerts(), limits.alerts - 1);

    for (int i = 0; i < 5; ++i) {
        session.navigation().select(root, TestList::kContact);
        session.adopt(w.effects);
    }
    EXPECT_EQ(session.openSheets(), limits.mailSheets);
    // A sheet the bundle dismisses when the user finishes it is let go.
    session.navigation().select(root, TestList::kContact);
    // The sheet's id comes from the adopt that follows its select.
    const std::uint64_t id = session.adopt(w.effects).sheets.at(0).first;
    // finish calls the delegate, which dismisses the sheet; the next adopt picks up that
    // dismissal.
    session.sheet(id)->finish(MFMailComposeResult::Cancelled);
    session.adopt(w.effects);
    EXPECT_FALSE(session.sheet(id));
    EXPECT_EQ(session.openSheets(), limits.mailSheets - 1);
}

TEST_F(NavigationTest, SessionsAreBoundedAndTheLeastRecentlyUsedGoesFirst)
{
    std::vector<const Session*> dropped;
    // A 32-character key, room for three sessions, and a callback told of each dropped session.
    SessionTable table(std::string(32, 'k'), profile, limits, 3, [&dropped](Session& s) { dropped.push_back(&s); });
    std::string a, b, c, d;
    // create fills its argument with the new session's token; a and b differ.
    Session* first = table.create(a);
    table.create(b);
    table.create(c);
    // A find marks the session as most recently used.
    EXPECT_EQ(table.find(a), first); // used: now the most recent
    // The fourth session drops b, now the least recently used, and the callback runs once.
    table.create(d);
    EXPECT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(table.find(a));
    EXPECT_FALSE(table.find(b));
    EXPECT_TRUE(table.find(c) && table.find(d));
    EXPECT_NE(a, b);
    EXPECT_TRUE(table.isKey(std::string(32, 'k')));
    // The whole key must match; a shorter one is rejected.
    EXPECT_FALSE(table.isKey(std::string(31, 'k')));
}

rapidjson::Document parsed(const std::string& text)
{
    rapidjson::Document document;
    // On a parse error the test fails, but the document is still returned.
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// The answer the page reads for a list, a table and a navigation, as WIRE_FORMAT.md describes it.
TEST_F(NavigationTest, AnswersCarryWhatThePageDraws)
{
    Navigation navigation(profile, limits.screens);
    Screen& root = navigation.open("Test", &kTestBundle);
    w.settings["wifi"] = PlistValue(true);
    // Stored as the double 3.0; the "Three" detail below shows it matched the integer value 3.
    w.settings["interval"] = PlistValue(3.0);
    Answer list;
    list.screen = &root;
    // The answer echoes the generation it was given.
    list.generation = 7;
    auto doc = parsed(answerJson(list, profile));
    EXPECT_EQ(doc["generation"].GetUint64(), 7u);
    const auto& screen = doc["screen"];
    EXPECT_STREQ(screen["kind"].GetString(), "list");
    // The group's rows leave out the header, so rows[i] is specifier i + 1; that is why 390 reads
    // kFrom - 1.
    const auto& rows = screen["groups"][0]["rows"];
    EXPECT_STREQ(screen["groups"][0]["header"].GetString(), "Settings");
    EXPECT_STREQ(rows[0]["cell"].GetString(), "switch");
    EXPECT_TRUE(rows[0]["on"].GetBool());
    EXPECT_EQ(rows[0]["row"].GetUint64(), TestList::kWifi);
    EXPECT_STREQ(rows[1]["detail"].GetString(), "Three"); // a stored 3.0 is the value 3
    EXPECT_STREQ(rows[2]["cell"].GetString(), "link");
    // An answer that carries only a screen has no stack member.
    EXPECT_FALSE(doc.HasMember("stack"));
    // A time row carries its minutes; a stored value that is no time of day carries null.
    const auto timeRowMinutes = [&](PlistValue stored) {
        w.settings["from"] = std::move(stored);
        auto answer = parsed(answerJson(list, profile));
        const auto& row = answer["screen"]["groups"][0]["rows"][TestList::kFrom - 1];
        EXPECT_STREQ(row["cell"].GetString(), "time");
        return row["minutes"].IsNull() ? std::int64_t(-1) : row["minutes"].GetInt64();
    };
    // A whole double counts as minutes; 1440, a string and an empty value all give null.
    EXPECT_EQ(timeRowMinutes(PlistValue(1320.0)), 1320);
    EXPECT_EQ(timeRowMinutes(PlistValue(std::int64_t(0))), 0);
    EXPECT_EQ(timeRowMinutes(PlistValue(std::int64_t(1440))), -1);
    EXPECT_EQ(timeRowMinutes(PlistValue("22:00")), -1);
    EXPECT_EQ(timeRowMinutes(PlistValue()), -1);

    selected(navigation, root, TestList::kPackages);
    Answer pushed;
    // An answer built from a navigation carries the stack and the screen on top.
    pushed.navigation = &navigation;
    doc = parsed(answerJson(pushed, profile));
    ASSERT_EQ(doc["stack"].Size(), 2u);
    EXPECT_STREQ(doc["stack"][1]["title"].GetString(), "Packages");
    const auto& table = doc["screen"];
    EXPECT_STREQ(table["kind"].GetString(), "table");
    EXPECT_EQ(table["table"]["rowCount"].GetInt64(), 1000);
    // The rows that fill the 667-point frame come with the screen: 16 of 44 points, and one more.
    ASSERT_EQ(table["rows"].Size(), 17u);
    EXPECT_STREQ(table["rows"][16]["text"].GetString(), "Row 16");
    EXPECT_FALSE(table["rows"][0]["on"].GetBool());
    // Colours come out as rgba strings; greenColor gives 0,255,0.
    EXPECT_STREQ(table["rows"][0]["background"].GetString(), "rgba(0,255,0,1)");
    EXPECT_TRUE(table["rows"][0]["enabled"].GetBool());
    EXPECT_FALSE(table["rows"][0].HasMember("detail"));
    EXPECT_FALSE(table["rows"][1]["enabled"].GetBool());
    EXPECT_STREQ(table["rows"][1]["detail"].GetString(), "Unreadable");
    EXPECT_STREQ(table["rows"][1]["detailColor"].GetString(), "rgba(255,0,0,1)");

    // Closing the bottom screen empties the stack, so the answer's stack is empty and its screen
    // is null.
    navigation.close(*navigation.stack()[0]);
    doc = parsed(answerJson(pushed, profile));
    EXPECT_EQ(doc["stack"].Size(), 0u);
    EXPECT_TRUE(doc["screen"].IsNull());
}

} // namespace
} // namespace tw::host
