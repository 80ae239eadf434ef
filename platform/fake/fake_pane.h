// The preference bundle's whole fake world: one device, its files and notification centers.
#pragma once

#include "platform/fake/fake_files.h"
#include "platform/fake/fake_notification_centers.h"
#include "platform/fake/fake_pane_services.h"
#include "platform/fake/fake_run_loop.h"
#include "platform/fake/fake_services.h"
#include "platform/in_process_center.h"
#include "platform/pane_services.h"

namespace tw {

struct FakePane {
    // A try for a lock held elsewhere takes its wait in virtual time.
    FakePane() { files.setClock(&clock); }

    FakeClock clock;
    FakeRunLoop loop { clock };
    FakeFiles files;
    FakeDistributedCenter center { loop };
    FakeDarwinNotify darwin { loop };
    FakeSystemSound sound;
    FakeUIDevice device;
    FakeUrlOpener urlOpener;
    FakeAlertPresenter alerts;
    FakeMailComposer mail;
    InProcessNotificationCenter notificationCenter; // the one every host gives the pane

    PaneServices services()
    {
        PaneServices s;
        s.files = &files;
        s.distributedCenter = &center;
        s.darwinNotify = &darwin;
        s.systemSound = &sound;
        s.device = &device;
        s.urlOpener = &urlOpener;
        s.alertPresenter = &alerts;
        s.mailComposer = &mail;
        s.notificationCenter = &notificationCenter;
        s.runLoop = &loop;
        s.clock = &clock;
        return s;
    }
};

} // namespace tw
