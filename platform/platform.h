// Every service the daemon uses, gathered in one place. A null pointer is a service this device
// does not have; the step that needs it is then skipped.
#pragma once

#include "platform/clock.h"
#include "platform/darwin_notify.h"
#include "platform/device.h"
#include "platform/distributed_center.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/journal.h"
#include "platform/notifications.h"
#include "platform/power_management.h"
#include "platform/random.h"
#include "platform/reachability.h"
#include "platform/run_loop.h"
#include "platform/system_sound.h"

namespace tw {

struct Platform {
    Clock* clock = nullptr;
    RunLoop* runLoop = nullptr;
    DistributedCenter* distributedCenter = nullptr;
    DarwinNotify* darwinNotify = nullptr;
    Files* files = nullptr;
    Device* device = nullptr;
    SpringBoard* springBoard = nullptr;
    PowerManagement* powerManagement = nullptr;
    Reachability* reachability = nullptr;
    HttpTransport* http = nullptr;
    NotificationServices* notifications = nullptr;
    AudioFramework* audio = nullptr;
    Random* random = nullptr; // none: retry waits without spread
    Journal* journal = nullptr; // none: nothing is logged
};

} // namespace tw
