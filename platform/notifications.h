// Local notifications shown on behalf of another app, through the frameworks of each system
// generation. Each framework may be missing; the calls then fail and the step is skipped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw {

struct LocalNotification {
    std::string alertBody;
    std::optional<int> applicationIconBadgeNumber; // unset: the badge is left alone
};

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
};

} // namespace tw
