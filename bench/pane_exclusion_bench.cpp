// The excluded-packages screen on a device root whose package database has many packages (run by
// pane_exclusion.sh under TIDEWATCH_DEVICE_ROOT): loading the screen against the daemon's
// inventory read of the same file, the memory the loaded screen holds, one screenful of cells, and
// a flip written and synced to disk.
#include "bundle/bundle_globals.h"
#include "bundle/exclude_packages_controller.h"
#include "platform/linux/device_root.h"
#include "platform/linux/linux_files.h"
#include "shared/names.h"
#include "shared/package_database.h"
#include "shared/settings_file.h"

#include <benchmark/benchmark.h>
#include <limits>
#include <malloc.h>
#include <string_view>
#include <sys/stat.h>

namespace tw {
namespace {

constexpr NSInteger kScreenfulRows = 12;

double statusFileBytes()
{
    struct stat status;
    return stat(hostPath(names::kPackageDatabasePath).c_str(), &status) == 0 ? static_cast<double>(status.st_size) : 0;
}

PaneServices paneServices(LinuxFiles& files)
{
    PaneServices services;
    services.files = &files;
    return services;
}

std::shared_ptr<excludePackagesController> loadedScreen(LinuxFiles& files)
{
    auto screen = std::make_shared<excludePackagesController>(paneServices(files));
    screen->view()->setFrame({ 0, 64, 375, 603 });
    screen->loadViewIfNeeded();
    return screen;
}

// Bytes in use on the heap, small and mapped allocations alike.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// What a check does first: the settings, then the inventory of the database without exclusions.
void BM_DaemonInventoryRead(benchmark::State& state)
{
    LinuxFiles files;
    std::size_t packages = 0;
    for (auto _ : state) {
        const auto dict = settings::read(files, names::kSettingsPath);
        const auto inventory = readInstalledPackageInventory(files, dict ? &*dict : nullptr);
        packages = inventory.size();
        benchmark::DoNotOptimize(inventory.data());
    }
    state.counters["packages"] = static_cast<double>(packages);
}
BENCHMARK(BM_DaemonInventoryRead)->Unit(benchmark::kMillisecond)->MinTime(2);

// Listing, sort in the user's collation, the settings copy and the table.
void BM_ViewDidLoad(benchmark::State& state)
{
    LinuxFiles files;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto screen = loadedScreen(files);
        rows = screen->rows().size();
        benchmark::DoNotOptimize(screen.get());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ViewDidLoad)->Unit(benchmark::kMillisecond)->MinTime(2);

// What the loaded screen keeps on the heap while it is shown, against the file's size.
void BM_HeldMemory(benchmark::State& state)
{
    LinuxFiles files;
    double held = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const double before = heapInUse();
        auto screen = loadedScreen(files);
        held = heapInUse() - before;
        benchmark::DoNotOptimize(screen.get());
    }
    state.counters["held_MB"] = held / 1e6;
    state.counters["file_MB"] = statusFileBytes() / 1e6;
    state.counters["held_x_file"] = held / statusFileBytes();
}
BENCHMARK(BM_HeldMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The host asks for the rows in view only; a dozen from the middle of the list.
void BM_ScreenfulOfCells(benchmark::State& state)
{
    LinuxFiles files;
    auto screen = loadedScreen(files);
    UITableView& table = *screen->tableView();
    const NSInteger first = screen->numberOfRowsInSection(table, 0) / 2;
    for (auto _ : state) {
        for (NSInteger row = first; row < first + kScreenfulRows; ++row)
            benchmark::DoNotOptimize(screen->cellForRowAtIndexPath(table, { 0, row }).get());
    }
}
BENCHMARK(BM_ScreenfulOfCells)->Unit(benchmark::kMicrosecond)->MinTime(1);

// One switch turned, alternately on and off: lock, re-read, one key changed, written, synced.
void BM_Flip(benchmark::State& state)
{
    LinuxFiles files;
    auto screen = loadedScreen(files);
    auto cell = screen->cellForRowAtIndexPath(*screen->tableView(), { 0, 0 });
    auto toggle = std::static_pointer_cast<UISwitch>(cell->accessoryView());
    bool on = false;
    for (auto _ : state) {
        on = !on;
        toggle->userSetOn(on);
    }
    state.counters["settings_bytes"] = static_cast<double>(files.readRegular(names::kSettingsPath, settings::kMaxSettingsBytes).value_or("").size());
}
BENCHMARK(BM_Flip)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
} // namespace tw

// "--cold-heap": every large buffer lands on fresh pages, as on the first opening of the screen.
// Otherwise the heap keeps what is freed, so repeated runs measure the computation alone (glibc
// would keep buffers under its mapping threshold warm and map larger ones afresh, which makes
// small and large databases incomparable).
int main(int argc, char** argv)
{
    bool coldHeap = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--cold-heap")
            coldHeap = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (coldHeap) {
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    } else {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
