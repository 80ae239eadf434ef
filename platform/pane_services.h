// Every service the preference bundle uses, gathered for its entry point. A null pointer is a
// service this device does not have; the step that needs it is then skipped.
#pragma once

#include "platform/alerts.h"
#include "platform/clock.h"
#include "platform/darwin_notify.h"
#include "platform/distributed_center.h"
#include "platform/files.h"
#include "platform/mail_compose.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "platform/system_sound.h"
#include "platform/ui_device.h"
#include "platform/url_opener.h"

namespace tw {

struct PaneServices {
    Files* files = nullptr;
    DistributedCenter* distributedCenter = nullptr;
    DarwinNotify* darwinNotify = nullptr;
    SystemSound* systemSound = nullptr; // linked directly by the pane: no framework to open
    UIDevice* device = nullptr;
    UrlOpener* urlOpener = nullptr;
    AlertPresenter* alertPresenter = nullptr;
    MailComposer* mailComposer = nullptr;
    NotificationCenter* notificationCenter = nullptr;
    // The host's event loop and its clock, for work that must wait (a settings write that finds
    // the file locked is tried again later). Without them such work waits in place.
    RunLoop* runLoop = nullptr;
    Clock* clock = nullptr;
};

} // namespace tw
