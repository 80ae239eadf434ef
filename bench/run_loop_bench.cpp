// The host loop's costs: handing tasks over from another thread, how late timers fire, and a
// distributed notification's round trip through the session bus (run under dbus-run-session).
#include "platform/linux/linux_bus.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_distributed_center.h"
#include "platform/linux/linux_run_loop.h"

#include <benchmark/benchmark.h>
#include <thread>

namespace tw {
namespace {

// ran is changed only by tasks running on the loop's thread. The task that brings it to the count
// stops the loop, so run returns only after every posted task has run.
void BM_PostFromAnotherThread(benchmark::State& state)
{
    auto loop = LinuxRunLoop::create();
    const int tasks = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int ran = 0;
        std::thread poster([&] {
            for (int i = 0; i < tasks; ++i) {
                loop->post([&] {
                    if (++ran == tasks)
                        loop->stop();
                });
            }
        });
        loop->run();
        // join is needed even though every task has run, because the poster may still be returning
        // from its last post.
        poster.join();
    }
    state.SetItemsProcessed(state.iterations() * tasks);
}
BENCHMARK(BM_PostFromAnotherThread)->Arg(1000)->Unit(benchmark::kMillisecond);

// Each iteration arms a single timer 1 ms ahead and records how long after its fire date the
// callback ran.
void BM_TimerLateness(benchmark::State& state)
{
    auto loop = LinuxRunLoop::create();
    LinuxClock clock;
    double lateness = 0;
    double worst = 0;
    for (auto _ : state) {
        const double fireDate = clock.now() + 0.001;
        loop->scheduleTimer(fireDate, 0, [&] {
            const double late = clock.now() - fireDate;
            lateness += late;
            worst = std::max(worst, late);
            loop->stop();
        });
        loop->run();
    }
    // Mean lateness in microseconds: a total of 0.02 s over 200 iterations gives 100.
    state.counters["mean_late_us"] = lateness / static_cast<double>(state.iterations()) * 1e6;
    state.counters["worst_late_us"] = worst * 1e6;
}
BENCHMARK(BM_TimerLateness)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_DistributedRoundTrip(benchmark::State& state)
{
    auto loop = LinuxRunLoop::create();
    auto bus = LinuxBus::openSession(*loop);
    if (!bus) {
        state.SkipWithError("no session bus (run under dbus-run-session)");
        return;
    }
    LinuxDistributedCenter center(*loop, *bus);
    // Only its address is passed, as the observer's identity.
    int observer = 0;
    center.addObserver(&observer, "Load Settings", "com.quillmoor.tidewatch", [&](const auto&) { loop->stop(); });
    const PlistValue userInfo(PlistValue::Dict { { "dndEnabled", 1 } });
    // Each iteration posts on the bus and runs the loop until this process's own observer receives
    // the notification and stops it, so one iteration is one full round trip.
    for (auto _ : state) {
        center.post("Load Settings", "com.quillmoor.tidewatch", userInfo);
        loop->run();
    }
}
BENCHMARK(BM_DistributedRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tw

BENCHMARK_MAIN();
