// tidewatchController: the pane's root list. It fills in the settings file's defaults when it is
// made, shows and writes the settings rows, tells the daemon about every change, shows the status
// rows, runs the buttons and previews the chosen sound. It keeps no state of its own beyond the
// cached rows: every value shown is read from the settings file when it is drawn.
#pragma once

#include "bundle/pane_settings.h"
#include "platform/alerts.h"
#include "platform/mail_compose.h"
#include "platform/pane_services.h"
#include "platform/preferences.h"

#include <memory>
#include <string>
#include <string_view>

namespace tw {

class tidewatchController final : public PSListController, public UIAlertViewDelegate, public MFMailComposeViewControllerDelegate {
public:
    explicit tidewatchController(const PaneServices& services);

    // Made once per opening of the pane: records the device in the globals and fills in the
    // settings file's defaults. Returns the controller.
    tidewatchController* init();

    // Rows
    std::string platform();
    const SpecifierArray& specifiers() override;
    SpecifierArray loadSpecifiersFromPlistName(const std::string& plistName, PSListController* target) override;
    SpecifierArray& localizedSpecifiersWithSpecifiers(SpecifierArray& specifiers);

    // Settings rows
    PlistValue readPreferenceValue(PSSpecifier& specifier);
    void setPreferenceValue(const PlistValue& value, PSSpecifier& specifier);
    void setEnabled(const PlistValue& value, PSSpecifier& specifier);
    void setInterval(const PlistValue& value, PSSpecifier& specifier);
    void setWiFiOnly(const PlistValue& value, PSSpecifier& specifier);
    void setBadge(const PlistValue& value, PSSpecifier& specifier);
    void setHelpImprove(const PlistValue& value, PSSpecifier& specifier);
    // The sound row: previews the chosen sound, then stores it (sound_preview.cpp).
    void setSound(const PlistValue& value, PSSpecifier& specifier);

    void willAnimateRotationToInterfaceOrientation(NSInteger toInterfaceOrientation, double duration) override;

    // Status rows and buttons (status_rows.cpp, actions.cpp)
    std::string lastUpdateForSpecifier(PSSpecifier& specifier);
    std::string nextUpdateForSpecifier(PSSpecifier& specifier);
    std::string lastAttemptForSpecifier(PSSpecifier& specifier);
    std::string valueForSpecifier(PSSpecifier& specifier);
    // The hold "Remind Me Tomorrow" put on the notices, and the button that lifts it.
    std::string reminderForSpecifier(PSSpecifier& specifier);
    void endReminder();
    void updateNow();
    void resetAll();
    void donate();
    void clickedButtonAtIndex(UIAlertView& alertView, NSInteger buttonIndex) override;
    void setAlertStyle();
    void contact();
    void didFinishWithResult(MFMailComposeViewController& controller, MFMailComposeResult result, const std::string& error) override;
    std::string MD5String(std::string_view text);
    void openCredits();
    void openTweaks();

    // The host's calls on a row, dispatched by the row's selectors (selector_table.cpp).
    PlistValue performGetter(PSSpecifier& specifier) override;
    bool performSetter(PSSpecifier& specifier, const PlistValue& value) override;
    bool performAction(PSSpecifier& specifier) override;

    const PaneServices& services() const { return m_services; }

private:
    // Writes the row's value, then posts the row's notifications and `command`; false when the row
    // has no key or no value was given, and then nothing is written or posted.
    bool storePreferenceValue(const PlistValue& value, PSSpecifier& specifier, const char* command = nullptr);
    static void postCommand(const PaneServices& services, const char* name);

    PaneServices m_services;
    std::shared_ptr<settings::ChangeQueue> m_settings; // the process's one write path to the file
};

} // namespace tw
