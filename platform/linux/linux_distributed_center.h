// Distributed notifications as a broadcast D-Bus signal on the session bus:
// org.tidewatch.DistributedNotificationCenter.Posted(s name, s object, a{sv} userInfo) on
// /org/tidewatch/DistributedNotificationCenter. Every process on the bus, this one included, receives
// the posts it subscribed to; the bus delivers only the exact name and object (match on arg0, arg1).
//
// userInfo travels as a{sv} (see linux_plist_variant.h). D-Bus cannot tell "no dictionary" from an
// empty one: a null userInfo is sent as an empty a{sv}, and an empty a{sv} arrives as null, so the
// common case of a command without userInfo arrives as it was posted. A date arrives as a real.
#pragma once

#include "platform/distributed_center.h"
#include "platform/linux/linux_match_rule.h"

#include <memory>
#include <vector>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;

namespace tw {

class LinuxBus;
class RunLoop;

namespace dbus {
inline constexpr const char* kDistributedCenterPath = "/org/tidewatch/DistributedNotificationCenter";
inline constexpr const char* kDistributedCenterInterface = "org.tidewatch.DistributedNotificationCenter";
inline constexpr const char* kPostedMember = "Posted";
} // namespace dbus

// Loop thread only. Handlers run as tasks of their own on the loop, never inside the bus's dispatch,
// so a handler may subscribe and unsubscribe freely; subscriptions are matched when the task runs.
class LinuxDistributedCenter final : public DistributedCenter {
public:
    LinuxDistributedCenter(RunLoop& loop, LinuxBus& bus);
    ~LinuxDistributedCenter() override;

    LinuxDistributedCenter(const LinuxDistributedCenter&) = delete;
    LinuxDistributedCenter& operator=(const LinuxDistributedCenter&) = delete;

    void addObserver(const void* observer, const std::string& name, const std::string& object, Handler handler) override;
    void removeObserver(const void* observer) override;
    void removeObserver(const void* observer, const std::string& name, const std::string& object) override;
    // A post whose texts cannot travel over D-Bus (a zero byte, not UTF-8, nested too deep) is
    // not sent at all rather than sent altered; the call reports nothing, as the seam reports nothing.
    void post(const std::string& name, const std::string& object, const PlistValue& userInfo) override;
    // The same, telling whether the signal was queued on the bus.
    bool postSignal(const std::string& name, const std::string& object, const PlistValue& userInfo);

private:
    friend struct LinuxDistributedCenterCallbacks; // the bus's C callbacks
    struct Subscription {
        const void* observer;
        std::string name;
        std::string object;
        std::shared_ptr<Handler> handler;
        std::string rule; // the bus rule it holds; empty when the bus refused every rule
    };
    using Subscriptions = std::vector<Subscription>;
    // Drops the matching subscriptions and releases their bus rules.
    template<typename Predicate>
    void removeWhere(Predicate matches);

    RunLoop& m_loop;
    sd_bus* m_bus;
    BusMatchRules m_rules;
    sd_bus_slot* m_filter = nullptr;
    // Shared with deliveries in flight: a center destroyed meanwhile delivers nothing.
    std::shared_ptr<Subscriptions> m_subscriptions = std::make_shared<Subscriptions>();
};

} // namespace tw
