// Local notifications shown on behalf of another app, through the frameworks of each system
// generation. Each framework may be missing; the calls then fail and the step is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// A button of a notification. kDefaultAction stands for a press on the notification itself.
struct NotificationAction {
    std::string identifier;
    std::string title;
};
inline constexpr const char* kDefaultAction = "default";

struct LocalNotification {
    std::string alertBody;
    std::optional<int> applicationIconBadgeNumber; // unset: the badge is left alone
    // Offered where the system shows actions; elsewhere the notification has none.
    std::vector<NotificationAction> actions;
    // The poster's own number for it, handed back with a press on one of its actions.
    std::uint64_t tag = 0;
};

// A press on an action of a notification scheduled through these services: its tag and the
// action's identifier.
using NotificationActionHandler = std::function<void(std::uint64_t tag, const std::string& action)>;

// An opened framework; destroying it closes the framework again.
class FrameworkHandle {
public:
    virtual ~FrameworkHandle() = default;
};

class NotificationServices {
public:
    virtual ~NotificationServices() = default;
    // Null when the framework cannot be opened.
    virtual std::unique_ptr<FrameworkHandle> openUIKit() = 0;
    virtual std::unique_ptr<FrameworkHandle> openUserNotificationServices() = 0;
    // Systems 8.x: fire and forget. False when the scheduling class cannot be found.
    virtual bool scheduleLocalNotification(const LocalNotification& notification, const std::string& bundleIdentifier) = 0;
    // Systems 9.0 and later: the completion runs on the run loop once the scheduler has handled
    // the request. False (and no completion) when the scheduling class cannot be found.
    virtual bool addScheduledLocalNotification(const LocalNotification& notification, const std::string& bundleIdentifier,
        std::function<void()> completion) = 0;
    // Receives, on the run loop, the presses on actions these services offered; presses on other
    // notifications, unknown actions and closed notifications never arrive. Services that show no
    // actions ignore it.
    virtual void setActionHandler(NotificationActionHandler) { }
};

} // namespace tw
