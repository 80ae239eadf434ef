// Local notifications on the host: every scheduled notification for another app becomes a desktop
// notification (org.freedesktop.Notifications.Notify on the session bus), shown under that app.
#pragma once

#include "platform/notifications.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;

namespace tw {

class RunLoop;

namespace dbus {
inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
inline constexpr const char* kNotifyMember = "Notify";
inline constexpr const char* kNotifySignature = "susssasa{sv}i";
inline constexpr const char* kGetCapabilitiesMember = "GetCapabilities";
inline constexpr const char* kActionsCapability = "actions";
inline constexpr const char* kActionInvokedMember = "ActionInvoked";         // (u id, s action key)
inline constexpr const char* kNotificationClosedMember = "NotificationClosed"; // (u id, u reason)
// Offered by the stand-in server beside the standard interface: Press(u id, s action key) presses
// an action as the user would, so that scripts and tests can answer a notification.
inline constexpr const char* kPressInterface = "org.tidewatch.NotificationPress";
inline constexpr const char* kPressMember = "Press";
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

    // Actions are offered only where the server says it shows them (asked before each notification
    // that has some); presses arrive as the server's ActionInvoked signal, and only for notifications
    // shown here and the actions they offered.
    void setActionHandler(NotificationActionHandler handler) override;

    ~LinuxNotificationServices() override;

    // What the notifications shown here offered, by the server's id, and where presses go. Shared
    // with the calls still waiting for a reply, which the bus may hold past this object.
    struct State {
        sd_bus* bus;
        RunLoop* loop;
        NotificationActionHandler handler;
        struct Shown {
            std::uint64_t tag;
            std::vector<std::string> actions;
        };
        std::map<std::uint32_t, Shown> shown;
    };

private:
    bool isUp() const;
    bool notify(const LocalNotification& notification, const std::string& bundleIdentifier, std::function<void()> completion);

    sd_bus* m_bus;
    std::shared_ptr<State> m_state;
    sd_bus_slot* m_invokedSlot = nullptr;
    sd_bus_slot* m_closedSlot = nullptr;
};

} // namespace tw
