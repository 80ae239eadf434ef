// Random commands, answers and connectivity changes: the schedule never multiplies.
#include "unit/daemon/daemon_fixture.h"

#include <random>

namespace tw {
namespace {

// Runs 1000 steps, each picking one of nine actions at random; after each step at most one request
// is in flight, at most one update timer plus a valid retry timer is pending, and the daemon's
// in-flight flag matches the fake transport.
TEST_F(DaemonTest, CommandStormKeepsOneTimerOneRequestOneRetry)
{
    fake.files.put(names::kPackageDatabasePath, "Package: a\nStatus: install ok installed\nVersion: 1\n\n");
    writeSettings({ { "enabled", true } });
    start();
    run();
    // A fixed seed replays the same sequence on every run, so a failing step can be reproduced.
    std::mt19937 random(20261216);
    bool enabled = true;
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

    for (int step = 0; step < 1000; ++step) {
        SCOPED_TRACE(step);
        bool justDisabled = false;
        switch (pick(9)) {
        case 0: // the pane's on/off row: file, then "Load Settings", then the command
            enabled = !enabled;
            writeSettings({ { "enabled", enabled }, { "updateInterval", 1 + pick(3) } });
            command("Load Settings");
            command(enabled ? "Enable" : "Disable");
            justDisabled = !enabled;
            break;
        case 1:
            writeSettings({ { "enabled", enabled }, { "updateInterval", 1 + pick(24) } });
            command("Load Settings");
            command("Set Interval");
            break;
        case 2:
            command("Manual Refresh");
            break;
        case 3:
            command("Load Settings");
            break;
        case 4:
            // pick(3) - 1 gives counts of -1, 0 or 1, so negative answers are mixed in with zero
            // and one.
            fake.http.answer(200, "{\"updateCount\":" + std::to_string(pick(3) - 1) + "}");
            run();
            break;
        case 5:
            pick(2) ? fake.http.fail() : fake.http.answer(503, "busy");
            run();
            break;
        case 6:
            report(static_cast<Path>(pick(3)));
            break;
        case 7:
            // Moves virtual time by 0 to 3999 seconds, running any timers that fall due, retries
            // included.
            fake.loop.advanceBy(pick(4000));
            break;
        case 8:
            fake.darwin.post(names::kPowerStateNotification);
            run();
            break;
        }
        const int retry = daemon->retryTimer() && daemon->retryTimer()->isValid() ? 1 : 0;
        ASSERT_LE(fake.http.inFlight(), 1u);
        ASSERT_LE(fake.loop.pendingTimerCount(), 1 + retry);
        // Right after Disable, no update timer may remain; only a retry that is already pending
        // may.
        if (justDisabled) {
            ASSERT_EQ(fake.loop.pendingTimerCount(), retry);
        }
        ASSERT_EQ(daemon->checkInFlight(), fake.http.inFlight() == 1);
    }
}

} // namespace
} // namespace tw
