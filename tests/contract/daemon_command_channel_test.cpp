// The daemon's command channel on the real bus. Changing the set of subscriptions ("Enable",
// "Disable") must never drop a command subscribed before and after: on D-Bus a post is routed by
// the match rules the bus holds at that moment, so a rule removed and added back loses every post
// the bus routes in between.
#include "contract/loop_harness.h"
#include "contract/private_bus.h"
#include "daemon/auto_updater.h"
#include "platform/fake/fake_files.h"
#include "platform/fake/fake_services.h"
#include "platform/fake/forwarding_files.h"
#include "platform/linux/linux_bus.h"
#include "platform/linux/linux_distributed_center.h"
#include "shared/names.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

namespace tw::test {
namespace {

// Counts the daemon's reads of Cydia's Info.plist: one per "Respring" it handles.
struct FakeFilesHolder {
    FakeFiles m_files;
};

class CountingFiles final : private FakeFilesHolder, public ForwardingFiles {
public:
    CountingFiles() : ForwardingFiles(m_files) { }
    std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes) override
    {
        if (path == names::kCydiaInfoPlistPath)
            ++infoPlistReads;
        return m_files.readRegular(path, maxBytes);
    }

    int infoPlistReads = 0;
};

// One command as the pane or the companion posts it, from a connection of its own.
bool postCommand(sd_bus* bus, const char* name, std::optional<std::int64_t> dndEnabled = std::nullopt)
{
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_signal(bus, &message, dbus::kDistributedCenterPath, dbus::kDistributedCenterInterface,
            dbus::kPostedMember) < 0)
        return false;
    int result = sd_bus_message_append(message, "ss", name, names::kCommandObject);
    if (result >= 0 && dndEnabled)
        result = sd_bus_message_append(message, "a{sv}", 1, names::kDndEnabled, "x", *dndEnabled);
    else if (result >= 0)
        result = sd_bus_message_append(message, "a{sv}", 0);
    if (result >= 0)
        result = sd_bus_send(bus, message, nullptr);
    sd_bus_message_unref(message);
    return result >= 0;
}

TEST(DaemonCommandChannel, EnableAndDisableLoseNoPostOfACommandSubscribedThroughout)
{
    ASSERT_FALSE(privateSessionBus().empty()) << "no private session bus";
    LinuxLoop host;
    auto bus = LinuxBus::openSession(host.loop);
    ASSERT_TRUE(bus);
    LinuxDistributedCenter center(host.loop, *bus);
    CountingFiles files;
    FakeDevice device; // a system that observes "Respring"
    Platform platform;
    platform.clock = &host.clock;
    platform.runLoop = &host.loop;
    platform.distributedCenter = &center;
    platform.files = &files;
    platform.device = &device;
    autoUpdater daemon(platform);
    ASSERT_TRUE(daemon.init());

    // Another process posts "Respring" without pause and switches checks on and off now and then;
    // then "checkDND" as the sentinel, again and again until the daemon has handled one. Posts of
    // one connection arrive in order, so by then every "Respring" that was delivered was handled.
    constexpr int kPosts = 2000;
    constexpr int kSwitchEvery = 20;
    std::atomic<bool> sentinelSeen = false;
    std::atomic<bool> posted = false;
    std::thread poster([&] {
        sd_bus* other = nullptr;
        if (sd_bus_open_user(&other) < 0)
            return;
        bool ok = true;
        for (int i = 0; i < kPosts && ok; ++i) {
            if (i % kSwitchEvery == 0)
                ok = postCommand(other, (i / kSwitchEvery) % 2 ? names::kDisable : names::kEnable);
            ok = ok && postCommand(other, names::kRespring);
        }
        posted = ok && sd_bus_flush(other) >= 0;
        while (posted && !sentinelSeen) {
            postCommand(other, names::kCheckDND, 1);
            sd_bus_flush(other);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sd_bus_flush_close_unref(other);
    });
    auto watch = host.loop.scheduleTimer(host.clock.now(), 0.005, [&] {
        if (daemon.dndEnabled() || !poster.joinable()) {
            sentinelSeen = true;
            host.loop.stop();
        }
    });
    const bool finished = runUntilStopped(host.loop, host.clock);
    sentinelSeen = true;
    poster.join();
    watch->invalidate();
    ASSERT_TRUE(posted) << "the other connection could not post";
    ASSERT_TRUE(finished) << "the sentinel never arrived";

    const int lost = kPosts - files.infoPlistReads;
    std::printf("commands lost during re-subscription: %d of %d\n", lost, kPosts);
    EXPECT_EQ(lost, 0);
}

} // namespace
} // namespace tw::test
