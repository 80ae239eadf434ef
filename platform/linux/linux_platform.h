// The host platform in one object: the composition roots (the daemon's main, the tools) build it
// and hand its Platform to the logic. Members are destroyed in reverse order, so the services go
// before the bus and the bus before the loop it is attached to.
#pragma once

#include "platform/linux/linux_bus.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_darwin_notify.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/linux_distributed_center.h"
#include "platform/linux/linux_run_loop.h"
#include "platform/linux/time_zone_watch.h"
#include "platform/platform.h"

#include <memory>

namespace tw {

class LinuxPlatform {
public:
    // Null only when the run loop cannot be set up. Without a session bus the notification
    // centers and SpringBoard are missing (null in platform()), and their steps are skipped.
    static std::unique_ptr<LinuxPlatform> create();

    Platform platform();

    LinuxClock& clock() { return m_clock; }
    LinuxRunLoop& runLoop() { return *m_runLoop; }
    // Null without a session bus.
    LinuxBus* bus() const { return m_bus.get(); }

private:
    LinuxPlatform() = default;

    LinuxClock m_clock;
    std::unique_ptr<LinuxRunLoop> m_runLoop;
    std::unique_ptr<TimeZoneWatch> m_timeZoneWatch; // null where the zone file's directory cannot be watched
    std::unique_ptr<LinuxBus> m_bus;
    std::unique_ptr<LinuxDistributedCenter> m_distributedCenter;
    std::unique_ptr<LinuxDarwinNotify> m_darwinNotify;
    std::unique_ptr<LinuxDevice> m_device;
    std::unique_ptr<LinuxSpringBoard> m_springBoard;
    // Files, power management, reachability, HTTP, notifications and audio join here.
};

} // namespace tw
