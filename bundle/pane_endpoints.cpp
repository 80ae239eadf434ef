/*
 * Resolves each button endpoint from the settings file and validates it by kind. A stored value
 * that is missing or fails its check falls back to the built-in address.
 */
#include "bundle/pane_endpoints.h"

#include "shared/names.h"
#include "shared/settings_file.h"

#include <algorithm>
#include <string_view>

namespace tw {

namespace {

constexpr std::string_view kPaymentSite = "https://www.paypal.com";
constexpr std::string_view kHostedButtonPage = "/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=";
// The product's own donation buttons at the payment site.
constexpr std::string_view kEuroButton = "TWDONATEEUR01";
constexpr std::string_view kDollarButton = "TWDONATEUSD01";
constexpr std::string_view kCreditsPage = "https://tidewatch.org/credits.html";
constexpr std::string_view kMakerSite = "https://www.quillmoor.com/";
constexpr std::string_view kSupportAddress = "support@tidewatch.org";

bool hasNoBlanksOrControls(std::string_view text)
{
    // Rejects space, every byte below it, and DEL. The unsigned cast lets bytes of 0x80 and above,
    // such as UTF-8 text, pass.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; });
}

bool isPageAddress(std::string_view text)
{
    bool web = text.starts_with("https://") || text.starts_with("http://");
    return web && text.size() > std::string_view("https://").size() && hasNoBlanksOrControls(text);
}

bool isMailAddress(std::string_view text)
{
    auto at = text.find('@');
    // Only the first '@' is checked, and it must be neither first nor last: "a@b" passes, while
    // "@b" and "a@" fail.
    return at != std::string_view::npos && at > 0 && at + 1 < text.size() && hasNoBlanksOrControls(text);
}

} // namespace

const char* paneEndpointKey(PaneEndpoint endpoint)
{
    switch (endpoint) {
    case PaneEndpoint::EuroDonationPage:
        return names::kDonationPageEuro;
    case PaneEndpoint::DollarDonationPage:
        return names::kDonationPageDollar;
    case PaneEndpoint::CreditsPage:
        return names::kCreditsPage;
    case PaneEndpoint::MakerSite:
        return names::kMakerSite;
    case PaneEndpoint::SupportAddress:
        return names::kSupportAddress;
    }
    // Reached only for a value outside the enum, giving an empty key.
    return "";
}

std::string defaultPaneEndpoint(PaneEndpoint endpoint)
{
    switch (endpoint) {
    case PaneEndpoint::EuroDonationPage:
        return std::string(kPaymentSite).append(kHostedButtonPage).append(kEuroButton);
    case PaneEndpoint::DollarDonationPage:
        return std::string(kPaymentSite).append(kHostedButtonPage).append(kDollarButton);
    case PaneEndpoint::CreditsPage:
        return std::string(kCreditsPage);
    case PaneEndpoint::MakerSite:
        return std::string(kMakerSite);
    case PaneEndpoint::SupportAddress:
        return std::string(kSupportAddress);
    }
    return {};
}

std::string paneEndpoint(Files* files, PaneEndpoint endpoint)
{
    if (files) {
        if (auto dict = settings::read(*files, names::kSettingsPath)) {
            const PlistValue* stored = valueFor(*dict, paneEndpointKey(endpoint));
            const std::string* value = stored ? stored->string() : nullptr;
            // The support address is checked as a mail address; every other endpoint is checked as
            // a page.
            bool usable = value
                && (endpoint == PaneEndpoint::SupportAddress ? isMailAddress(*value) : isPageAddress(*value));
            if (usable)
                return *value;
        }
    }
    // Reached with no files, an unreadable file, or a missing, non-text or unusable value.
    return defaultPaneEndpoint(endpoint);
}

} // namespace tw
