// The support mail: a plain-text report under the user's message, with the digest of the stored
// `hash` when it is text; without a mail account, an alert instead.
#include "bundle/bundle_globals.h"
#include "pane_fixture.h"
#include "root_rows.h"

namespace tw::test {
namespace {

// Fixture for the support mail; the settings file and the fake mail, alert and device services
// come from PaneTest.
class SupportMailTest : public PaneTest {
protected:
    // Writes the given hash into the settings file, or removes the key when the value is null,
    // keeping every other key.
    void storeHash(const PlistValue& hash)
    {
        auto settings = *settingsFile();
        if (hash.isNull())
            settings.erase("hash");
        else
            settings["hash"] = hash;
        putSettings(settings);
    }
};

// The body every sheet must carry: three empty lines for the user's text, a separator, the
// version, device model and firmware, the digest line and a closing request. Only the digest line
// changes between cases.
std::string expectedBody(const std::string& digestLine)
{
    return "\n\n\n###############\nVersion: 1.1.4\nDevice: iPhone9,1\nFirmware: 10.2\n" + digestLine + "\nPlease write in English";
}

struct HashCase {
    const char* name;
    PlistValue hash; // null: absent
    // Uppercase hex digest expected in the body, or empty when the stored hash is not text.
    const char* digestLine;
};

class SupportMailHashes : public SupportMailTest, public ::testing::WithParamInterface<HashCase> { };

TEST_P(SupportMailHashes, ComposeThePlainReport)
{
    auto controller = openPane();
    storeHash(GetParam().hash);
    // Cleared after the pane opened, so the final check shows that composing the mail logs
    // nothing.
    journal.clear();
    // Pressing the button row takes the same path as a user's tap.
    ASSERT_TRUE(pressButton(*controller, "contact"));

    ASSERT_EQ(fake.mail.m_presented.size(), 1u);
    const auto& sheet = *fake.mail.m_presented[0];
    EXPECT_EQ(sheet.subject(), "Mooringbell: 1.1.4");
    EXPECT_EQ(sheet.messageBody(), expectedBody(GetParam().digestLine));
    EXPECT_FALSE(sheet.isHTML());
    EXPECT_EQ(sheet.toRecipients(), std::vector<std::string> { "support@tidewatch.org" });
    // The pane itself receives the sheet's result, which the dismissal test relies on.
    EXPECT_EQ(sheet.mailComposeDelegate().get(), static_cast<MFMailComposeViewControllerDelegate*>(controller.get()));
    EXPECT_TRUE(fake.mail.m_lastPresentAnimated);
    EXPECT_TRUE(fake.alerts.m_shown.empty());
    EXPECT_TRUE(journal.empty());
}

// Only text is hashed, and empty text too gives a full 32-digit digest. Numbers, booleans, dates,
// data and arrays give an empty digest line, even data holding the same bytes as the text case.
INSTANTIATE_TEST_SUITE_P(Hashes, SupportMailHashes,
    ::testing::Values(
        HashCase { "Absent", PlistValue(), "" },
        HashCase { "Text", "abc", "900150983CD24FB0D6963F7D28E17F72" },
        HashCase { "EmptyText", "", "D41D8CD98F00B204E9800998ECF8427E" },
        HashCase { "Number", 5, "" },
        HashCase { "Boolean", true, "" },
        HashCase { "Date", PlistValue::Date { 1 }, "" },
        HashCase { "Data", PlistValue::Data { "abc" }, "" },
        HashCase { "Array", PlistValue::Array { "abc" }, "" }),
    [](const auto& info) { return std::string(info.param.name); });

// A file that is not a property list gives the empty digest line, as an absent hash does, and the
// sheet is still shown.
TEST_F(SupportMailTest, UnreadableFileGivesTheEmptyDigestLine)
{
    auto controller = openPane();
    fake.files.put(kSettings, "garbage");
    controller->contact();
    ASSERT_EQ(fake.mail.m_presented.size(), 1u);
    EXPECT_EQ(fake.mail.m_presented[0]->messageBody(), expectedBody(""));
}

// A usable support address in the settings replaces the built-in recipient, and text that is not
// an address falls back to it. Both sheets come from one open pane, so the file is read at each
// contact.
TEST_F(SupportMailTest, RecipientComesFromTheSettingsWhenUsable)
{
    auto controller = openPane();
    auto settings = *settingsFile();
    settings["supportAddress"] = "help@example.org";
    putSettings(settings);
    controller->contact();
    settings["supportAddress"] = "no address";
    putSettings(settings);
    controller->contact();
    ASSERT_EQ(fake.mail.m_presented.size(), 2u);
    EXPECT_EQ(fake.mail.m_presented[0]->toRecipients(), std::vector<std::string> { "help@example.org" });
    EXPECT_EQ(fake.mail.m_presented[1]->toRecipients(), std::vector<std::string> { "support@tidewatch.org" });
}

// The device line carries the model the pane recorded; an unreadable model leaves it empty.
TEST_F(SupportMailTest, DeviceLineIsEmptyWithoutAModel)
{
    // Changed before openPane, so the pane records these values rather than the fixture's.
    fake.device.m_machine.reset();
    fake.device.m_systemVersion = "9.3.5";
    auto controller = openPane();
    controller->contact();
    ASSERT_EQ(fake.mail.m_presented.size(), 1u);
    // With no hash stored the digest line is empty too, hence the empty line before the closing
    // request.
    EXPECT_EQ(fake.mail.m_presented[0]->messageBody(),
        "\n\n\n###############\nVersion: 1.1.4\nDevice: \nFirmware: 9.3.5\n\nPlease write in English");
}

TEST_F(SupportMailTest, WithoutMailAccountAnAlertReplacesTheSheet)
{
    // Without a mail account no sheet is presented; instead one alert with a single OK button, no
    // delegate and tag 0.
    fake.mail.m_canSendMail = false;
    auto controller = openPane();
    controller->contact();

    EXPECT_TRUE(fake.mail.m_presented.empty());
    ASSERT_EQ(fake.alerts.m_shown.size(), 1u);
    const auto& alert = *fake.alerts.m_shown[0];
    EXPECT_EQ(alert.title(), "No mail accounts are set up.");
    EXPECT_EQ(alert.message(), "Please go to the Mail settings to add a new account.");
    EXPECT_EQ(alert.buttonTitles(), std::vector<std::string> { "OK" });
    EXPECT_FALSE(alert.hasDelegate());
    EXPECT_EQ(alert.tag(), 0);
}

// Each of the four results, each on a fresh sheet, must dismiss that very sheet with animation and
// raise no alert.
TEST_F(SupportMailTest, EveryResultDismissesTheSheetAnimated)
{
    auto controller = openPane();
    for (auto result : { MFMailComposeResult::Sent, MFMailComposeResult::Saved, MFMailComposeResult::Cancelled, MFMailComposeResult::Failed }) {
        controller->contact();
        auto sheet = fake.mail.m_presented.back();
        // Reset before each finish, so every result must set the animated flag by itself.
        fake.mail.m_lastDismissAnimated = false;
        // Only a failed result carries an error text.
        sheet->finish(result, result == MFMailComposeResult::Failed ? "no network" : "");
        ASSERT_FALSE(fake.mail.m_dismissed.empty());
        EXPECT_EQ(fake.mail.m_dismissed.back(), sheet.get());
        EXPECT_TRUE(fake.mail.m_lastDismissAnimated);
    }
    // One dismissal per result, none repeated.
    EXPECT_EQ(fake.mail.m_dismissed.size(), 4u);
    EXPECT_TRUE(fake.alerts.m_shown.empty());
}

// For each input here, including empty text and non-ASCII bytes, the digest helper gives 32
// uppercase hex digits.
TEST_F(SupportMailTest, DigestIsThirtyTwoUppercaseHexDigits)
{
    auto controller = openPane();
    for (std::string_view text : { "", "a", "The quick brown fox jumps over the lazy dog", "\xc3\xa9t\xc3\xa9" }) {
        std::string digest = controller->MD5String(text);
        EXPECT_EQ(digest.size(), 32u);
        EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digest;
    }
    // A known input pins the value itself, not just its shape.
    EXPECT_EQ(controller->MD5String("The quick brown fox jumps over the lazy dog"), "9E107D9D372BB6826BD81D3542A419D6");
    // The text ends at its first zero byte.
    EXPECT_EQ(controller->MD5String(std::string_view("a\0b", 3)), "0CC175B9C0F1B6A831C399E269772661");
}

} // namespace
} // namespace tw::test
