// One operation of the pane on the settings file of the device root (TIDEWATCH_DEVICE_ROOT), timed
// in this process alone, as the settings host runs it in one turn of its loop, for settings_pane.sh:
//
//   pane_settings_bench open    a new root list as the host opens it: the default filling, the rows,
//                               every row's value drawn once
//   pane_settings_bench flip    the excluded-packages screen loaded (not timed), then the first
//                               row's switch turned (timed)
//
// Prints "wall_ms cpu_ms peak_rss_kb rss_growth_kb": the operation's wall and processor time, the
// process's peak resident memory, and how much the operation raised that peak.
#include "bundle/exclude_packages_controller.h"
#include "bundle/tidewatch_controller.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_run_loop.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

double cpuMs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long peakRssKb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template <typename Operation>
void measure(Operation operation)
{
    const long peakBefore = peakRssKb();
    const double cpuBefore = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    operation();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.2f %.2f %ld %ld\n", wall, cpuMs() - cpuBefore, peakRssKb(), peakRssKb() - peakBefore);
}

} // namespace

int main(int argc, char** argv)
{
    tw::LinuxFiles files;
    tw::PaneServices services;
    services.files = &files;
    // The host's loop and clock, where the pane takes them (its reading then lasts the loop's turn).
    auto loop = tw::LinuxRunLoop::create();
    tw::LinuxClock clock;
    [&](auto& s) {
        if constexpr (requires { s.runLoop = loop.get(); s.clock = &clock; }) {
            s.runLoop = loop.get();
            s.clock = &clock;
        }
    }(services);
    if (argc == 2 && !std::strcmp(argv[1], "open")) {
        measure([&] {
            auto controller = std::make_shared<tw::tidewatchController>(services);
            controller->init();
            for (const auto& row : controller->specifiers())
                controller->performGetter(*row);
        });
        return 0;
    }
    if (argc == 2 && !std::strcmp(argv[1], "flip")) {
        auto screen = std::make_shared<tw::excludePackagesController>(services);
        screen->view()->setFrame({ 0, 64, 375, 603 });
        screen->loadViewIfNeeded();
        auto cell = screen->cellForRowAtIndexPath(*screen->tableView(), { 0, 0 });
        auto toggle = std::static_pointer_cast<tw::UISwitch>(cell->accessoryView());
        measure([&] { toggle->userSetOn(!toggle->isOn()); });
        return 0;
    }
    std::fputs("usage: pane_settings_bench open|flip\n", stderr);
    return 2;
}
