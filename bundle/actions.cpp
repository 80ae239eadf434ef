// The root list's buttons and the alerts and mail sheet they open.
#include "bundle/tidewatch_controller.h"

#include "bundle/bundle_globals.h"
#include "bundle/bundle_names.h"
#include "bundle/pane_endpoints.h"
#include "shared/digest.h"
#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/settings_keys.h"
#include "shared/system_version.h"

namespace tw {

namespace {

// Alerts are told apart by their tag when a button is pressed.
constexpr NSInteger kDonationAlertTag = 2;
constexpr NSInteger kAlertStyleAlertTag = 3;
constexpr NSInteger kAlertStyleUnavailableAlertTag = 4;
constexpr NSInteger kEuroButtonIndex = 1;
constexpr NSInteger kDollarButtonIndex = 2;

constexpr const char* kBack = "Back";
constexpr const char* kAlertStyleTitle = "Alert Style";
constexpr const char* kFirstVersionWithAlertStyles = "8.0";
constexpr const char* kMailSubjectPrefix = "Mooringbell: ";
constexpr const char* kMailSeparator = "###############";

} // namespace

// Whether a check runs is the daemon's decision; nothing is written here.
void tidewatchController::updateNow()
{
    postCommand(m_services, names::kManualRefresh);
}

// The whole file is replaced, behind every change queued before. "Load Settings" goes before
// "Disable" so the daemon drops the values it holds in memory: otherwise a later manual check
// would re-arm the periodic checks just turned off.
void tidewatchController::resetAll()
{
    auto notify = [services = m_services] {
        postCommand(services, names::kLoadSettings);
        postCommand(services, names::kDisable);
        if (services.darwinNotify)
            services.darwinNotify->post(names::kPreferencesChanged);
    };
    if (!m_settings) {
        notify();
        return;
    }
    m_settings->add([](settings::Dict& dict) { dict = settings::resetDictionary(); }, notify);
    m_settings->writeNow();
}

// Both keys go, whatever they hold: the next periodic check notifies as if no hold had been asked.
void tidewatchController::endReminder()
{
    if (!m_settings)
        return;
    m_settings->add([](settings::Dict& dict) {
        dict.erase(names::kRemindLaterUpdates);
        dict.erase(names::kRemindLaterUntil);
    });
    m_settings->writeNow();
}

void tidewatchController::donate()
{
    auto alert = std::make_shared<UIAlertView>("Donate", "Choose your preferred currency. Thanks for donating!",
        weakSelfAs<UIAlertViewDelegate>(this), kBack, std::vector<std::string> { "€ (EUR)", "$ (USD)" });
    alert->setTag(kDonationAlertTag);
    alert->show(m_services.alertPresenter);
}

void tidewatchController::clickedButtonAtIndex(UIAlertView& alertView, NSInteger buttonIndex)
{
    // "Back" and the buttons of the alert-style alerts only close their alert.
    if (alertView.tag() != kDonationAlertTag || !m_services.urlOpener)
        return;
    if (buttonIndex == kEuroButtonIndex)
        m_services.urlOpener->openURL(paneEndpoint(m_services.files, PaneEndpoint::EuroDonationPage));
    else if (buttonIndex == kDollarButtonIndex)
        m_services.urlOpener->openURL(paneEndpoint(m_services.files, PaneEndpoint::DollarDonationPage));
}

void tidewatchController::setAlertStyle()
{
    const std::string version = m_services.device ? m_services.device->systemVersion() : std::string();
    const bool unavailable = versionIsBelow(version, kFirstVersionWithAlertStyles);
    const char* message = unavailable
        ? "You can't change the notification settings on versions older than iOS 8."
        : "Please set your preferred style (None, Banner or Alert) in the notification settings at:\n"
          "Settings -> Notifications -> Cydia";
    auto alert = std::make_shared<UIAlertView>(kAlertStyleTitle, message, weakSelfAs<UIAlertViewDelegate>(this), kBack,
        std::vector<std::string> {});
    alert->setTag(unavailable ? kAlertStyleUnavailableAlertTag : kAlertStyleAlertTag);
    alert->show(m_services.alertPresenter);
}

void tidewatchController::contact()
{
    // Without the mail service there is no way to send either: the user is told as for no account.
    if (!m_services.mailComposer || !m_services.mailComposer->canSendMail()) {
        auto alert = std::make_shared<UIAlertView>("No mail accounts are set up.",
            "Please go to the Mail settings to add a new account.", std::weak_ptr<UIAlertViewDelegate>(), "OK",
            std::vector<std::string> {});
        alert->show(m_services.alertPresenter);
        return;
    }

    // The digest of `hash` identifies the device as the daemon's requests do. Anything but text
    // (or no `hash` at all) leaves the line empty.
    std::string digest;
    const settings::Dict& dict = pane_settings::current(m_settings);
    if (const PlistValue* hash = valueFor(dict, names::kHash); hash && hash->string())
        digest = MD5String(*hash->string());
    const std::string version = bundle_names::kVersion;
    const std::string firmware = m_services.device ? m_services.device->systemVersion() : std::string();
    // Three empty lines for the user's message, then the report below the separator.
    const std::string body = "\n\n\n" + std::string(kMailSeparator) + "\nVersion: " + version
        + "\nDevice: " + deviceString.value_or("") + "\nFirmware: " + firmware + "\n" + digest
        + "\nPlease write in English";

    auto sheet = std::make_shared<MFMailComposeViewController>();
    sheet->setMailComposeDelegate(weakSelfAs<MFMailComposeViewControllerDelegate>(this));
    sheet->setSubject(kMailSubjectPrefix + version);
    sheet->setMessageBody(body, false);
    sheet->setToRecipients({ paneEndpoint(m_services.files, PaneEndpoint::SupportAddress) });
    m_services.mailComposer->presentViewController(std::move(sheet), true);
}

// Sent, saved, cancelled or failed: the sheet goes away and nothing else is shown.
void tidewatchController::didFinishWithResult(MFMailComposeViewController& controller, MFMailComposeResult, const std::string&)
{
    if (m_services.mailComposer)
        m_services.mailComposer->dismissViewController(controller, true);
}

std::string tidewatchController::MD5String(std::string_view text)
{
    return tw::MD5String(text);
}

void tidewatchController::openCredits()
{
    if (m_services.urlOpener)
        m_services.urlOpener->openURL(paneEndpoint(m_services.files, PaneEndpoint::CreditsPage));
}

void tidewatchController::openTweaks()
{
    if (m_services.urlOpener)
        m_services.urlOpener->openURL(paneEndpoint(m_services.files, PaneEndpoint::MakerSite));
}

} // namespace tw
