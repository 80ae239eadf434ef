// A connection to the session bus (DBUS_SESSION_BUS_ADDRESS) attached to the run loop's sd-event,
// so every reply, match and signal callback runs on the loop thread.
#pragma once

#include <memory>

typedef struct sd_bus sd_bus;

namespace tw {

class LinuxRunLoop;

class LinuxBus {
public:
    // Null when the session bus cannot be reached.
    static std::unique_ptr<LinuxBus> openSession(LinuxRunLoop& loop);
    ~LinuxBus();

    LinuxBus(const LinuxBus&) = delete;
    LinuxBus& operator=(const LinuxBus&) = delete;

    // For D-Bus calls and signals of other services; use it on the loop thread only.
    sd_bus* bus() const { return m_bus; }
    // Our unique name on the bus (":1.42").
    const char* uniqueName() const;
    // Connected and greeted by the bus; false once the bus has gone away.
    bool isUp() const;

private:
    explicit LinuxBus(sd_bus* bus) : m_bus(bus) { }
    sd_bus* m_bus;
};

} // namespace tw
