// The whole fake platform, wired to one virtual time, for daemon tests.
#pragma once

#include "platform/fake/fake_files.h"
#include "platform/fake/fake_journal.h"
#include "platform/fake/fake_notification_centers.h"
#include "platform/fake/fake_run_loop.h"
#include "platform/fake/fake_services.h"
#include "platform/platform.h"

namespace tw {

struct FakePlatform {
    // A try for a lock held elsewhere takes its wait in virtual time.
    FakePlatform() { files.setClock(&clock); }

    FakeClock clock;
    FakeRunLoop loop { clock };
    FakeDistributedCenter center { loop };
    FakeDarwinNotify darwin { loop };
    FakeFiles files;
    FakeDevice device;
    FakeSpringBoard springBoard;
    FakePowerManagement power;
    FakeReachability reachability;
    FakeHttp http { loop };
    FakeNotificationServices notifications { loop };
    FakeAudioFramework audio;
    FakeRandom random;
    FakeJournal journal;

    Platform platform()
    {
        Platform p;
        p.clock = &clock;
        p.runLoop = &loop;
        p.distributedCenter = &center;
        p.darwinNotify = &darwin;
        p.files = &files;
        p.device = &device;
        p.springBoard = &springBoard;
        p.powerManagement = &power;
        p.reachability = &reachability;
        p.http = &http;
        p.notifications = &notifications;
        p.audio = &audio;
        p.random = &random;
        p.journal = &journal;
        return p;
    }
};

} // namespace tw
