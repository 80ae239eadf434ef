// Local notifications on the host: every scheduled notification for another app becomes a desktop
// notification (org.freedesktop.Notifications.Notify on the session bus), shown under that app.
#pragma once

#include "platform/notifications.h"

typedef struct sd_bus sd_bus;

namespace tw {

class RunLoop;

namespace dbus {
inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
inline constexpr const char* kNotifyMember = "Notify";
inline constexpr const char* kNotifySignature = "susssasa{sv}i";
// Hints of our own beside the standard ones: the badge count (int32, only when set) and the
// bundle identifier of the app the notification is shown for (string).
inline constexpr const char* kBadgeHint = "x-tidewatch-badge";
inline constexpr const char* kBundleHint = "x-tidewatch-bundle";
} // namespace dbus

// Loop thread only; the bus must be attached to the loop's event source.
class LinuxNotificationServices final : public NotificationServices {
public:
    // A null bus: no session bus, so neither framework opens.
    LinuxNotificationServices(sd_bus* bus, RunLoop& loop);

    LinuxNotificationServices(const LinuxNotificationServices&) = delete;
    LinuxNotificationServices& operator=(const LinuxNotificationServices&) = delete;

    // A handle while the bus connection is up.
    std::unique_ptr<FrameworkHandle> openUIKit() override;
    std::unique_ptr<FrameworkHandle> openUserNotificationServices() override;
    // Sends Notify and does not wait for its reply.
    bool scheduleLocalNotification(const LocalNotification& notification, const std::string& bundleIdentifier) override;
    // Sends Notify; its reply, success or error, posts the completion to the loop. Should the bus
    // go away first, the completion never runs and is freed with the pending call.
    bool addScheduledLocalNotification(const LocalNotification& notification, const std::string& bundleIdentifier,
        std::function<void()> completion) override;

private:
    bool isUp() const;
    bool notify(const LocalNotification& notification, const std::string& bundleIdentifier, std::function<void()> completion);

    sd_bus* m_bus;
    RunLoop& m_loop;
};

} // namespace tw
