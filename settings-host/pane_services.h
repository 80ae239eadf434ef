// The services the settings host gives a preference bundle: the device of the chosen profile,
// alerts and the mail sheet handed to the page, sounds that the page plays too. What the bundle
// presents during a request is gathered as that request's effects; the session that made the
// request keeps the alerts and sheets until its user closes them.
#pragma once

#include "platform/alerts.h"
#include "platform/in_process_center.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_system_sound.h"
#include "platform/linux/linux_url_opener.h"
#include "platform/mail_compose.h"
#include "platform/pane_services.h"
#include "platform/platform.h"
#include "platform/ui_device.h"
#include "settings-host/device_profile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;

namespace tw::host {

// What the bundle presented or played during one request.
struct Effects {
    std::vector<std::shared_ptr<UIAlertView>> alerts;
    std::vector<std::shared_ptr<MFMailComposeViewController>> sheets;
    std::vector<const MFMailComposeViewController*> dismissedSheets;
    std::vector<std::uint64_t> sounds; // numbers for /api/sounds/N.wav
};

// UIDevice as the chosen profile stands: its model, screen and orientation, and the device root's
// system version.
class ProfileUIDevice final : public UIDevice {
public:
    explicit ProfileUIDevice(const DeviceProfile& profile) : m_profile(profile) { }
    std::optional<std::string> machine() override { return m_profile.model; }
    std::string systemVersion() override { return m_linuxDevice.systemVersion(); }
    NSInteger orientation() override { return static_cast<NSInteger>(m_profile.orientation); }
    CGRect mainScreenBounds() override { return { 0, 0, m_profile.width(), m_profile.height() }; }

private:
    const DeviceProfile& m_profile;
    LinuxDevice m_linuxDevice;
};

class EffectAlertPresenter final : public AlertPresenter {
public:
    explicit EffectAlertPresenter(Effects& effects) : m_effects(effects) { }
    void present(std::shared_ptr<UIAlertView> alert) override { m_effects.alerts.push_back(std::move(alert)); }

private:
    Effects& m_effects;
};

// The host can always send mail: Send hands a mailto: address to the URL opener.
class EffectMailComposer final : public MailComposer {
public:
    explicit EffectMailComposer(Effects& effects) : m_effects(effects) { }
    bool canSendMail() override { return true; }
    void presentViewController(std::shared_ptr<MFMailComposeViewController> sheet, bool) override { m_effects.sheets.push_back(std::move(sheet)); }
    void dismissViewController(MFMailComposeViewController& sheet, bool) override { m_effects.dismissedSheets.push_back(&sheet); }

private:
    Effects& m_effects;
};

// The system's sounds as the daemon's host plays them (announced as Played on the bus), and each
// file sound played is kept by number, so the page can fetch it and play it in the browser.
class HostSystemSound final : public SystemSound {
public:
    HostSystemSound(sd_bus* bus, Effects& effects) : m_sound(bus), m_effects(effects) { }
    SystemSoundID createSystemSound(const std::string& path) override;
    void playSystemSound(SystemSoundID sound) override;
    // The device path of a played sound, or null.
    const std::string* playedPath(std::uint64_t number) const;

private:
    LinuxSystemSound m_sound;
    Effects& m_effects;
    std::map<SystemSoundID, std::string> m_paths;
    std::vector<std::string> m_played; // by number - 1, one entry per distinct path
};

// Everything the host hands a bundle, in one place. The bus and the two notification centers
// may be null (no session bus): sounds and opened addresses are then not announced. The loop and
// clock are the host's, for the pane's writes that must wait.
class HostPaneServices {
public:
    HostPaneServices(sd_bus* bus, const Platform& platform, const DeviceProfile& profile);
    HostPaneServices(const HostPaneServices&) = delete;
    HostPaneServices& operator=(const HostPaneServices&) = delete;

    const PaneServices& services() const { return m_services; }
    // What the bundle presents or plays is recorded here, request by request.
    Effects& effects() { return m_effects; }
    Files& files() { return m_files; }
    HostSystemSound& sound() { return m_sound; }
    UrlOpener& urlOpener() { return m_urlOpener; }
    NotificationCenter& notificationCenter() { return m_notificationCenter; }

private:
    Effects m_effects;
    LinuxFiles m_files;
    ProfileUIDevice m_uiDevice;
    InProcessNotificationCenter m_notificationCenter;
    EffectAlertPresenter m_alerts;
    EffectMailComposer m_mail;
    HostSystemSound m_sound;
    LinuxUrlOpener m_urlOpener;
    PaneServices m_services;
};

// A mailto: address for a sheet: its recipients, subject and body, percent-encoded.
std::string mailtoAddress(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body);

} // namespace tw::host
