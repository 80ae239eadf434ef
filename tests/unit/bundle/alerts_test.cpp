// The buttons that explain or open something: the donation choice and its two pages, the
// alert-style explanation by system version, and the credits and maker's pages.
#include "bundle/pane_endpoints.h"
#include "pane_fixture.h"
#include "root_rows.h"

namespace tw::test {
namespace {

const std::string kEuroPage = "https://www.paypal.com/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=TWDONATEEUR01";
const std::string kDollarPage = "https://www.paypal.com/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=TWDONATEUSD01";

class AlertsTest : public PaneTest {
protected:
    // Returns the single alert the pane showed. The size check fails the test when none or several
    // were shown. It still returns a blank alert when there are none, or the last one when there
    // are several, so callers can dereference the result without touching an empty vector.
    std::shared_ptr<UIAlertView> onlyAlertShown()
    {
        EXPECT_EQ(fake.alerts.m_shown.size(), 1u);
        return fake.alerts.m_shown.empty() ? std::make_shared<UIAlertView>("", "", std::weak_ptr<UIAlertViewDelegate>(), "", std::vector<std::string> {})
                                           : fake.alerts.m_shown.back();
    }
};

// Pressing the donate row only asks for a currency. It opens no URL and writes no journal entry.
TEST_F(AlertsTest, DonationOffersTwoCurrencies)
{
    auto controller = openPane();
    // Opening the pane writes the defaults. Clearing the journal here keeps those writes out of
    // the empty-journal check at the end.
    journal.clear();
    ASSERT_TRUE(pressButton(*controller, "donate"));

    auto alert = onlyAlertShown();
    EXPECT_EQ(alert->title(), "Donate");
    EXPECT_EQ(alert->message(), "Choose your preferred currency. Thanks for donating!");
    // Back is the cancel button at index 0, so the currency buttons are indices 1 and 2. The
    // AlertButtons table presses those indices.
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string> { "Back", "€ (EUR)", "$ (USD)" }));
    // The tag is how the controller tells its alerts apart when a press comes back. The
    // AlertButtons cases show that only tag 2 leads to a donation page.
    EXPECT_EQ(alert->tag(), 2);
    // The controller is the alert's delegate, so each button press is handed back to it.
    EXPECT_EQ(alert->delegate().get(), static_cast<UIAlertViewDelegate*>(controller.get()));
    EXPECT_TRUE(fake.urlOpener.m_opened.empty());
    EXPECT_TRUE(journal.empty());
}

// One row of the button table: the alert's tag, the pressed index, and the URLs expected to open,
// in order. An empty list means nothing opens.
struct ButtonCase {
    const char* name;
    NSInteger tag;
    NSInteger index;
    std::vector<std::string> opened;
};

class AlertButtons : public AlertsTest, public ::testing::WithParamInterface<ButtonCase> { };

// Only the donation alert's currency buttons open anything, each its own page.
TEST_P(AlertButtons, OpenOnlyTheChosenDonationPage)
{
    auto controller = openPane();
    // The alert is built directly rather than through donate, so any tag can be tried. Its
    // arguments are title, message, delegate, cancel title and other titles.
    UIAlertView alert("", "", controller, "Back", { "€ (EUR)", "$ (USD)" });
    alert.setTag(GetParam().tag);
    alert.pressButton(GetParam().index);
    EXPECT_EQ(fake.urlOpener.m_opened, GetParam().opened);
    // A press never leads to a second alert.
    EXPECT_TRUE(fake.alerts.m_shown.empty());
}

// Index 3 and index -1 fall outside the three donation buttons. Tags 3 and 4 are the two
// alert-style tags from the version table, and tag 0 is an untagged alert. Each of these cases
// opens nothing. The last argument turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Tags, AlertButtons,
    ::testing::Values(
        ButtonCase { "DonationBack", 2, 0, {} },
        ButtonCase { "DonationEuro", 2, 1, { kEuroPage } },
        ButtonCase { "DonationDollar", 2, 2, { kDollarPage } },
        ButtonCase { "DonationNoSuchButton", 2, 3, {} },
        ButtonCase { "DonationNegativeIndex", 2, -1, {} },
        ButtonCase { "AlertStyle", 3, 1, {} },
        ButtonCase { "AlertStyleUnavailable", 4, 2, {} },
        ButtonCase { "Untagged", 0, 1, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// The alert receives its delegate as a weak pointer. Once the only owner resets the controller,
// pressing the euro button reaches no controller and must open nothing.
TEST_F(AlertsTest, DonationAlertOfAClosedPaneOpensNothing)
{
    auto controller = openPane();
    controller->donate();
    auto alert = onlyAlertShown();
    controller.reset();
    alert->pressButton(1);
    EXPECT_TRUE(fake.urlOpener.m_opened.empty());
}

// The system version given to the fake device, and the tag and message the alert-style alert is
// expected to carry for it.
struct VersionCase {
    const char* name;
    const char* version;
    NSInteger tag;
    const char* message;
};

// The message for version 8 and later, shown with tag 3. Versions below 8 get kCannotSetIt with
// tag 4.
const char* const kSetItThere = "Please set your preferred style (None, Banner or Alert) in the notification settings at:\n"
                                "Settings -> Notifications -> Cydia";
const char* const kCannotSetIt = "You can't change the notification settings on versions older than iOS 8.";

class AlertStyleVersions : public AlertsTest, public ::testing::WithParamInterface<VersionCase> { };

TEST_P(AlertStyleVersions, ExplainWhereTheStyleIsSet)
{
    // Set before the pane opens, so the controller sees this version whenever it reads it.
    fake.device.m_systemVersion = GetParam().version;
    auto controller = openPane();
    ASSERT_TRUE(pressButton(*controller, "setAlertStyle"));

    auto alert = onlyAlertShown();
    EXPECT_EQ(alert->title(), "Alert Style");
    EXPECT_EQ(alert->message(), GetParam().message);
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string> { "Back" });
    EXPECT_EQ(alert->tag(), GetParam().tag);
    EXPECT_EQ(alert->delegate().get(), static_cast<UIAlertViewDelegate*>(controller.get()));
    // Back is the only button, and pressing it opens nothing under either tag.
    alert->pressButton(0);
    EXPECT_TRUE(fake.urlOpener.m_opened.empty());
}

// The versions trace the comparison. "7.1.2" is below 8, so it gets tag 4. "8.0" sits on the
// boundary and "8.4.1" lies inside it. "10.3" checks that the major version is compared as a
// number, since as text it would sort before "8".
INSTANTIATE_TEST_SUITE_P(Versions, AlertStyleVersions,
    ::testing::Values(
        VersionCase { "Below8", "7.1.2", 4, kCannotSetIt },
        VersionCase { "Exactly8", "8.0", 3, kSetItThere },
        VersionCase { "Within8", "8.4.1", 3, kSetItThere },
        VersionCase { "TwoDigitMajor", "10.3", 3, kSetItThere }),
    [](const auto& info) { return std::string(info.param.name); });

// Each page button opens exactly one URL, in the order pressed. Neither writes to the journal or
// shows an alert.
TEST_F(AlertsTest, CreditsAndMakerOpenTheirPagesOnly)
{
    auto controller = openPane();
    journal.clear();
    ASSERT_TRUE(pressButton(*controller, "openCredits"));
    ASSERT_TRUE(pressButton(*controller, "openTweaks"));
    EXPECT_EQ(fake.urlOpener.m_opened, (std::vector<std::string> { "https://tidewatch.org/credits.html", "https://www.quillmoor.com/" }));
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(fake.alerts.m_shown.empty());
}

// The addresses are settings: a usable stored one replaces the built-in one, anything else
// (another scheme, blanks, not text) falls back to it.
TEST_F(AlertsTest, PagesComeFromTheSettingsWhenUsable)
{
    // openPane has already written the defaults, so the settings file exists and the dereference
    // below has a dictionary to copy.
    auto controller = openPane();
    auto settings = *settingsFile();
    settings["donationPageEuro"] = "https://pay.example.org/eur";
    // A scheme other than http or https is not usable, so the dollar press falls back to
    // kDollarPage.
    settings["donationPageDollar"] = "javascript:alert(1)";
    // A plain http address is accepted, so the stored credits page replaces the built-in one.
    settings["creditsPage"] = "http://example.org/credits.html";
    // An address containing a blank is rejected, so the maker button opens the built-in site.
    settings["makerSite"] = "https://example.org/ with blank";
    putSettings(settings);

    // The alert has no currency buttons. The controller routes the press by tag and index alone,
    // so pressing 1 and 2 still reaches it.
    UIAlertView donation("", "", controller, "Back", {});
    donation.setTag(2);
    donation.pressButton(1);
    donation.pressButton(2);
    controller->openCredits();
    controller->openTweaks();
    // A number in place of text is also unusable. The second openTweaks sees this change, so the
    // setting is read again on each press.
    settings["makerSite"] = 7;
    putSettings(settings);
    controller->openTweaks();

    EXPECT_EQ(fake.urlOpener.m_opened,
        (std::vector<std::string> { "https://pay.example.org/eur", kDollarPage, "http://example.org/credits.html",
            "https://www.quillmoor.com/", "https://www.quillmoor.com/" }));
}

TEST_F(AlertsTest, BuiltInPagesAreSecure)
{
    for (PaneEndpoint page : { PaneEndpoint::EuroDonationPage, PaneEndpoint::DollarDonationPage, PaneEndpoint::CreditsPage, PaneEndpoint::MakerSite })
        EXPECT_TRUE(defaultPaneEndpoint(page).starts_with("https://")) << paneEndpointKey(page);
}

// A services bundle with only files set. Each action must still return quietly when the alert,
// URL-opening and other services are absent.
TEST_F(AlertsTest, MissingServicesAreSilent)
{
    PaneServices none;
    none.files = &fake.files;
    auto controller = std::make_shared<tidewatchController>(none);
    controller->init();
    controller->donate();
    controller->setAlertStyle();
    controller->openCredits();
    controller->openTweaks();
    controller->contact();
    controller->updateNow();
    controller->resetAll();
    UIAlertView donation("", "", controller, "Back", {});
    donation.setTag(2);
    donation.pressButton(1);
    EXPECT_TRUE(fake.alerts.m_shown.empty());
    EXPECT_TRUE(fake.urlOpener.m_opened.empty());
}

} // namespace
} // namespace tw::test
