// Every service the preference bundle uses, gathered for its entry point. A null pointer is a
// service this device does not have; the step that needs it is then skipped.
#pragma once

#include "platform/alerts.h"
#include "platform/darwin_notify.h"
#include "platform/distributed_center.h"
#include "platform/files.h"
#include "platform/mail_compose.h"
#include "platform/notification_center.h"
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
};

} // namespace tw
