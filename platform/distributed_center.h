// System-wide broadcast notifications with a name, an object and a userInfo dictionary: the
// command channel between the pane, the companion and the daemon.
#pragma once

#include "platform/plist_value.h"

#include <functional>
#include <string>

namespace tw {

struct DistributedNotification {
    std::string name;
    std::string object;
    PlistValue userInfo; // a dictionary, or null when the poster sent none
};

class DistributedCenter {
public:
    using Handler = std::function<void(const DistributedNotification&)>;
    virtual ~DistributedCenter() = default;
    // Delivers, on the run loop, every notification with exactly this name and object.
    virtual void addObserver(const void* observer, const std::string& name, const std::string& object, Handler handler) = 0;
    // Removes every subscription of the observer.
    virtual void removeObserver(const void* observer) = 0;
    // Removes the observer's subscriptions of exactly this name and object; the others stay in place.
    virtual void removeObserver(const void* observer, const std::string& name, const std::string& object) = 0;
    virtual void post(const std::string& name, const std::string& object, const PlistValue& userInfo) = 0;
};

} // namespace tw
