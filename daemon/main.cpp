// The composition root: the host's services, the one autoUpdater, the keep-alive timer, the loop.
#include "daemon/auto_updater.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_http.h"
#include "platform/linux/linux_journal.h"
#include "platform/linux/linux_notifications.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_power_management.h"
#include "platform/linux/linux_random.h"
#include "platform/linux/linux_reachability.h"
#include "platform/linux/linux_system_sound.h"
#include "shared/names.h"

#include <malloc.h>
#include <memory>

int main()
{
    using namespace tw;
    // One allocator arena for every thread: the daemon's threads seldom allocate at the same time,
    // and a check's worker thread then reuses the pages the loop has already touched instead of
    // faulting in an arena of its own that keeps its free memory after the check.
    mallopt(M_ARENA_MAX, 1);
    auto host = LinuxPlatform::create();
    if (!host)
        return 1;
    // Before any other thread starts, so that SIGTERM reaches the loop and ends it cleanly.
    host->runLoop().stopOnSignals();

    sd_bus* bus = host->bus() ? host->bus()->bus() : nullptr;
    LinuxFiles files;
    LinuxHttpTransport http(host->runLoop());
    LinuxNotificationServices notifications(bus, host->runLoop());
    LinuxAudioFramework audio(bus);
    LinuxPowerManagement power(files);
    LinuxReachability reachability;
    LinuxRandom random;
    LinuxJournal journal(names::kJournalIdentifier); // outlives the updater, which logs its stop

    Platform platform = host->platform();
    platform.files = &files;
    platform.http = &http;
    platform.notifications = &notifications;
    platform.audio = &audio;
    platform.powerManagement = &power;
    platform.reachability = &reachability;
    platform.random = &random;
    platform.journal = &journal;

    autoUpdater updater(platform);
    if (!updater.init())
        return 1;

    // Keeps the loop alive; it does nothing else.
    std::shared_ptr<Timer> keepAlive;
    keepAlive = platform.runLoop->scheduleTimer(platform.clock->now(), autoUpdater::kKeepAliveSeconds,
        [&updater, &keepAlive] { updater.keepApplicationRunning(*keepAlive); });
    host->runLoop().run();
    keepAlive->invalidate();
    return 0;
}
