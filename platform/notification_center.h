// The in-process notification center (NSNotificationCenter): the pane observes the device's
// orientation changes through it. Delivery is synchronous, in the poster's call.
#pragma once

#include <functional>
#include <string>

namespace tw {

inline constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

class NotificationCenter {
public:
    using Handler = std::function<void()>;
    virtual ~NotificationCenter() = default;
    // Calls the handler for every post of the name, from any sender, until the observer is removed.
    virtual void addObserver(const void* observer, const std::string& name, Handler handler) = 0;
    // Ends every observation of the observer. An observer must call it before it is destroyed.
    virtual void removeObserver(const void* observer) = 0;
    virtual void postNotificationName(const std::string& name) = 0;
};

} // namespace tw
