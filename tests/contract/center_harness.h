// Notification centers for the contract suites: the fakes on the fake loop, the host centers on a
// private session bus.
#pragma once

#include "contract/loop_harness.h"
#include "contract/private_bus.h"
#include "platform/fake/fake_notification_centers.h"
#include "platform/linux/linux_bus.h"
#include "platform/linux/linux_darwin_notify.h"
#include "platform/linux/linux_distributed_center.h"

#include <gtest/gtest.h>

namespace tw::test {

struct FakeCenters : FakeLoop {
    FakeDistributedCenter center { loop };
    FakeDarwinNotify darwin { loop };
    bool ready() const { return true; }
};

struct LinuxCenters : LinuxLoop {
    LinuxCenters()
    {
        privateSessionBus();
        bus = LinuxBus::openSession(loop);
        if (bus) {
            center = std::make_unique<LinuxDistributedCenter>(loop, *bus);
            // No system bus answers at this address: the power-state notification comes only from posts.
            darwin = std::make_unique<LinuxDarwinNotify>(loop, *bus, "unix:path=/nonexistent/tidewatch-system-bus");
        }
    }
    bool ready() const { return bus != nullptr; }
    std::unique_ptr<LinuxBus> bus;
    std::unique_ptr<LinuxDistributedCenter> center;
    std::unique_ptr<LinuxDarwinNotify> darwin;
};

inline DistributedCenter& centerOf(FakeCenters& c) { return c.center; }
inline DistributedCenter& centerOf(LinuxCenters& c) { return *c.center; }
inline DarwinNotify& darwinOf(FakeCenters& c) { return c.darwin; }
inline DarwinNotify& darwinOf(LinuxCenters& c) { return *c.darwin; }

} // namespace tw::test
