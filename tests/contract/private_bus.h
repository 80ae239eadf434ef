// A private dbus-daemon for tests that use the real bus: started by the test process, killed when
// the process ends (also when it dies), never the machine's own buses.
#pragma once

#include <string>
#include <sys/types.h>

namespace tw::test {

class PrivateBus {
public:
    // Starts dbus-daemon with a minimal configuration in a fresh directory and waits (bounded) for
    // its address. address() is empty when it did not come up.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return m_address; }

private:
    std::string m_directory;
    std::string m_address;
    pid_t m_pid = -1;
};

// The session bus of this test process: started on first use, and DBUS_SESSION_BUS_ADDRESS set to
// it; stopped at exit. Empty when it could not start. Call before other threads start.
const std::string& privateSessionBus();

} // namespace tw::test
