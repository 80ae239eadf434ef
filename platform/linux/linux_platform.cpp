/*
 * Builds the host platform, run loop first since every other part is attached to it; create()
 * returns null only when the loop fails. The clock, device and time zone watch come without a bus,
 * and the bus-based services only when a session bus opens. platform() lends raw pointers owned by
 * this object, null for services that were not built.
 */
#include "platform/linux/linux_platform.h"

namespace tw {

std::unique_ptr<LinuxPlatform> LinuxPlatform::create()
{
    std::unique_ptr<LinuxPlatform> platform(new LinuxPlatform);
    platform->m_runLoop = LinuxRunLoop::create();
    if (!platform->m_runLoop)
        return nullptr;
    platform->m_timeZoneWatch = TimeZoneWatch::create(*platform->m_runLoop, platform->m_clock);
    platform->m_device = std::make_unique<LinuxDevice>();
    platform->m_bus = LinuxBus::openSession(*platform->m_runLoop);
    // Without a session bus these three stay null.
    if (platform->m_bus) {
        platform->m_distributedCenter = std::make_unique<LinuxDistributedCenter>(*platform->m_runLoop, *platform->m_bus);
        platform->m_darwinNotify = std::make_unique<LinuxDarwinNotify>(*platform->m_runLoop, *platform->m_bus);
        platform->m_springBoard = std::make_unique<LinuxSpringBoard>(*platform->m_bus);
    }
    return platform;
}

Platform LinuxPlatform::platform()
{
    Platform p;
    p.clock = &m_clock;
    p.runLoop = m_runLoop.get();
    p.distributedCenter = m_distributedCenter.get();
    p.darwinNotify = m_darwinNotify.get();
    p.device = m_device.get();
    p.springBoard = m_springBoard.get();
    return p;
}

} // namespace tw
