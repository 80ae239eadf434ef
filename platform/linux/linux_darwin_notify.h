// Name-only notifications as a broadcast D-Bus signal on the session bus:
// org.tidewatch.DarwinNotifyCenter.Posted(s name) on /org/tidewatch/DarwinNotifyCenter, matched on
// arg0 so only the exact name is delivered. Where logind is on the system bus, its
// PrepareForSleep(false) (the machine has resumed) is delivered as the power-state notification.
#pragma once

#include "platform/darwin_notify.h"
#include "platform/linux/linux_match_rule.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;

namespace tw {

class LinuxBus;
class LinuxRunLoop;

namespace dbus {
inline constexpr const char* kDarwinNotifyPath = "/org/tidewatch/DarwinNotifyCenter";
inline constexpr const char* kDarwinNotifyInterface = "org.tidewatch.DarwinNotifyCenter";
inline constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
inline constexpr const char* kLogindName = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kPrepareForSleepMember = "PrepareForSleep";
} // namespace dbus

// Loop thread only. Handlers run as tasks of their own on the loop, observers matched when the
// task runs.
class LinuxDarwinNotify final : public DarwinNotify {
public:
    // systemBusAddress: where logind is looked for; connected when the power-state notification is
    // first observed. Nothing happens when nobody answers there.
    LinuxDarwinNotify(LinuxRunLoop& loop, LinuxBus& bus, std::string systemBusAddress = dbus::kSystemBusAddress);
    ~LinuxDarwinNotify() override;

    LinuxDarwinNotify(const LinuxDarwinNotify&) = delete;
    LinuxDarwinNotify& operator=(const LinuxDarwinNotify&) = delete;

    // A name that cannot travel over D-Bus (a zero byte, not UTF-8) is not sent.
    void post(const std::string& name) override;
    void observe(const std::string& name, std::function<void()> handler) override;

private:
    friend struct LinuxDarwinNotifyCallbacks; // the bus's C callbacks
    using Observers = std::vector<std::pair<std::string, std::shared_ptr<std::function<void()>>>>;
    void deliver(const std::string& name);
    void watchLogind();

    LinuxRunLoop& m_loop;
    sd_bus* m_bus;
    BusMatchRules m_rules;
    sd_bus_slot* m_filter = nullptr;
    std::string m_systemBusAddress;
    sd_bus* m_systemBus = nullptr;
    sd_bus_slot* m_sleepSlot = nullptr;
    // Shared with deliveries in flight: a notifier destroyed meanwhile delivers nothing.
    std::shared_ptr<Observers> m_observers = std::make_shared<Observers>();
};

} // namespace tw
