// The loops a contract suite runs against: the fake on virtual time, the host loop on real time.
#pragma once

#include "platform/fake/fake_run_loop.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_run_loop.h"
#include "support/hang_guard.h"

#include <memory>

namespace tw::test {

struct FakeLoop {
    static constexpr const char* kName = "Fake";
    FakeClock clock;
    FakeRunLoop loop { clock };
};

struct LinuxLoop {
    static constexpr const char* kName = "Linux";
    LinuxClock clock;
    std::unique_ptr<LinuxRunLoop> owned = LinuxRunLoop::create();
    LinuxRunLoop& loop = *owned;
};

// Runs the loop until a task stops it. False when `bound` seconds passed first (virtual seconds on
// the fake loop, real ones on the host loop), which fails the test instead of hanging it.
inline bool runUntilStopped(RunLoop& loop, Clock& clock, double bound = kHangGuardSeconds)
{
    bool timedOut = false;
    auto watchdog = loop.scheduleTimer(clock.now() + bound, 0, [&] {
        timedOut = true;
        loop.stop();
    });
    loop.run();
    watchdog->invalidate();
    return !timedOut;
}

struct HarnessName {
    template<typename T>
    static std::string GetName(int) { return T::kName; }
};

} // namespace tw::test
