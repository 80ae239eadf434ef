// The services the settings host gives a preference bundle: the device of the chosen profile,
// alerts and the mail sheet kept for the page to show, sounds that the page plays too, and the
// in-process notification center. Each records what the page must be told after a request.
#pragma once

#include "platform/alerts.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/linux_system_sound.h"
#include "platform/mail_compose.h"
#include "platform/notification_center.h"
#include "platform/ui_device.h"
#include "settings-host/device_profile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tw::host {

// What the page must show after a request: alerts, a mail sheet, sounds to play (by number).
struct Effects {
    std::vector<std::uint64_t> alerts;
    std::uint64_t mail = 0;
    std::vector<std::uint64_t> sounds;
};

class HostDevice final : public UIDevice {
public:
    explicit HostDevice(DeviceProfile& profile) : m_profile(profile) { }
    std::optional<std::string> machine() override { return m_profile.model; }
    // The device root's system version, as the daemon reads it.
    std::string systemVersion() override { return m_device.systemVersion(); }
    NSInteger orientation() override { return static_cast<NSInteger>(m_profile.orientation); }
    CGRect mainScreenBounds() override { return { 0, 0, m_profile.width(), m_profile.height() }; }

private:
    DeviceProfile& m_profile;
    LinuxDevice m_device;
};

// Synchronous delivery, in the poster's call; an observer may remove itself while it is called.
class HostNotificationCenter final : public NotificationCenter {
public:
    void addObserver(const void* observer, const std::string& name, Handler handler) override;
    void removeObserver(const void* observer) override;
    void postNotificationName(const std::string& name) override;

private:
    struct Observation {
        const void* observer;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::vector<Observation> m_observations;
};

class HostAlertPresenter final : public AlertPresenter {
public:
    explicit HostAlertPresenter(Effects& effects) : m_effects(effects) { }
    void present(std::shared_ptr<UIAlertView> alert) override;
    // Null when no alert of that number is open.
    std::shared_ptr<UIAlertView> alert(std::uint64_t id) const;
    // The user pressed a button: the alert closes, then its delegate hears of it.
    bool press(std::uint64_t id, NSInteger buttonIndex);

private:
    Effects& m_effects;
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<UIAlertView>> m_open;
};

// The host can always send mail: Send hands a mailto: address to the URL opener.
class HostMailComposer final : public MailComposer {
public:
    explicit HostMailComposer(Effects& effects) : m_effects(effects) { }
    bool canSendMail() override { return true; }
    void presentViewController(std::shared_ptr<MFMailComposeViewController> sheet, bool animated) override;
    void dismissViewController(MFMailComposeViewController& sheet, bool animated) override;
    std::shared_ptr<MFMailComposeViewController> sheet(std::uint64_t id) const;

private:
    Effects& m_effects;
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<MFMailComposeViewController>> m_open;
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

// A mailto: address for a sheet: its recipients, subject and body, percent-encoded.
std::string mailtoAddress(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body);

} // namespace tw::host
