#include "platform/linux/linux_bus.h"

#include "platform/linux/linux_run_loop.h"

#include <cstdlib>
#include <systemd/sd-bus.h>

namespace tw {

std::unique_ptr<LinuxBus> LinuxBus::openSession(LinuxRunLoop& loop)
{
    // The standard variable alone names the session bus; nothing is guessed when it is unset.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address)
        return nullptr;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    std::unique_ptr<LinuxBus> result(new LinuxBus(bus));
    if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return nullptr;
    // Waits for the bus's answer to Hello, so a bus that is not really there fails here.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0)
        return nullptr;
    if (sd_bus_attach_event(bus, loop.event(), SD_EVENT_PRIORITY_NORMAL) < 0)
        return nullptr;
    return result;
}

LinuxBus::~LinuxBus()
{
    // Queued signals (a last post) still leave before the connection closes.
    sd_bus_detach_event(m_bus);
    sd_bus_flush_close_unref(m_bus);
}

const char* LinuxBus::uniqueName() const
{
    const char* unique = nullptr;
    return sd_bus_get_unique_name(m_bus, &unique) < 0 ? "" : unique;
}

bool LinuxBus::isUp() const
{
    return sd_bus_is_ready(m_bus) > 0;
}

} // namespace tw
