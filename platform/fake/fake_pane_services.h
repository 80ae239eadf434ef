// Deterministic stand-ins for the services of the preference bundle. Each records what the pane
// asked of it; the test decides every answer and plays the user (buttons, mail results, rotations).
#pragma once

#include "platform/alerts.h"
#include "platform/mail_compose.h"
#include "platform/ui_device.h"
#include "platform/url_opener.h"

#include <memory>
#include <string>
#include <vector>

namespace tw {

class FakeUIDevice final : public UIDevice {
public:
    std::optional<std::string> machine() override { return m_machine; }
    std::string systemVersion() override { return m_systemVersion; }
    NSInteger orientation() override { return m_orientation; }
    CGRect mainScreenBounds() override { return m_mainScreenBounds; }

    // An iPhone 375 points wide, held upright, unless the test says otherwise.
    std::optional<std::string> m_machine = "iPhone9,1";
    std::string m_systemVersion = "10.2";
    NSInteger m_orientation = UIDeviceOrientationPortrait;
    CGRect m_mainScreenBounds { 0, 0, 375, 667 };

    void becomeIPad()
    {
        m_machine = "iPad6,11";
        m_mainScreenBounds = { 0, 0, 768, 1024 };
    }
};

class FakeUrlOpener final : public UrlOpener {
public:
    bool openURL(const std::string& url) override
    {
        m_opened.push_back(url);
        return m_canOpen;
    }
    std::vector<std::string> m_opened;
    bool m_canOpen = true;
};

// Keeps every alert shown; the test presses their buttons.
class FakeAlertPresenter final : public AlertPresenter {
public:
    void present(std::shared_ptr<UIAlertView> alert) override { m_shown.push_back(std::move(alert)); }
    std::vector<std::shared_ptr<UIAlertView>> m_shown;
};

class FakeMailComposer final : public MailComposer {
public:
    bool canSendMail() override { return m_canSendMail; }
    void presentViewController(std::shared_ptr<MFMailComposeViewController> sheet, bool animated) override
    {
        m_presented.push_back(std::move(sheet));
        m_lastPresentAnimated = animated;
    }
    void dismissViewController(MFMailComposeViewController& sheet, bool animated) override
    {
        m_dismissed.push_back(&sheet);
        m_lastDismissAnimated = animated;
    }

    bool m_canSendMail = true;
    std::vector<std::shared_ptr<MFMailComposeViewController>> m_presented;
    std::vector<const MFMailComposeViewController*> m_dismissed;
    bool m_lastPresentAnimated = false;
    bool m_lastDismissAnimated = false;
};

} // namespace tw
