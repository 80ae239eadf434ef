// The rtnetlink reachability monitor in a network namespace of the test's own: routes to a
// benchmarking address (never contacted) come and go, and the monitor reports each change.
#include "platform/linux/linux_reachability.h"
#include "platform/linux/linux_route_query.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <net/if_arp.h>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatchedAddress = "198.18.0.1";

// Moves the calling thread into a fresh network namespace, and back on destruction. Commands run
// with run() are forked from this thread and so act on the same namespace.
class PrivateNetwork {
public:
    PrivateNetwork()
    {
        m_original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        m_entered = m_original >= 0 && ::unshare(CLONE_NEWNET) == 0;
    }
    ~PrivateNetwork()
    {
        if (m_entered)
            ::setns(m_original, CLONE_NEWNET);
        if (m_original >= 0)
            ::close(m_original);
    }
    bool entered() const { return m_entered; }

private:
    int m_original = -1;
    bool m_entered = false;
};

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Reports as the monitor's thread delivers them.
class Reports {
public:
    void add(bool reachable)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(reachable);
        m_arrived.notify_all();
    }
    // The next report, or nullopt when none came (the wait only ends a hung test).
    std::optional<bool> next()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_arrived.wait_for(lock, test::kHangGuard, [&] { return !m_reports.empty(); }))
            return std::nullopt;
        bool reachable = m_reports.front();
        m_reports.pop_front();
        return reachable;
    }
    std::size_t waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<bool> m_reports;
};

// Context switches of the monitor's thread so far: it only wakes for a network change.
long wakeupsOfMonitorThread()
{
    DIR* tasks = ::opendir("/proc/self/task");
    long wakeups = -1;
    while (dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name != "tw-reachability")
            continue;
        std::ifstream status(task + "/status");
        std::string line;
        wakeups = 0;
        while (std::getline(status, line)) {
            if (line.find("ctxt_switches:") != std::string::npos)
                wakeups += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    if (tasks)
        ::closedir(tasks);
    return wakeups;
}

class ReachabilityTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_network.entered())
            GTEST_SKIP() << "cannot create a network namespace (needs CAP_SYS_ADMIN)";
        if (!run("ip link show lo"))
            GTEST_SKIP() << "the ip tool (iproute2) is missing";
        // No IPv6 on new links: no duplicate-address detection finishing later and waking the monitor.
        ASSERT_TRUE(run("sysctl -qw net.ipv6.conf.default.disable_ipv6=1"));
    }
    std::unique_ptr<ReachabilityMonitor> startMonitor(const std::string& host, bool reachableOnWWAN = true)
    {
        LinuxReachability reachability;
        auto monitor = reachability.monitorForHost(host);
        if (!monitor)
            return nullptr;
        monitor->setReachableOnWWAN(reachableOnWWAN);
        monitor->setCallbacks([this] { m_reports.add(true); }, [this] { m_reports.add(false); });
        EXPECT_TRUE(monitor->start());
        return monitor;
    }

    // True once the monitor's thread was not woken for 500 ms in a row.
    static bool settles()
    {
        const auto giveUp = std::chrono::steady_clock::now() + test::kHangGuard;
        long last = wakeupsOfMonitorThread();
        while (std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(500ms);
            const long now = wakeupsOfMonitorThread();
            if (now == last)
                return true;
            last = now;
        }
        return false;
    }

    PrivateNetwork m_network;
    Reports m_reports;
};

TEST_F(ReachabilityTest, FollowsRoutesToTheHostAndCountsCellularOnlyWhenAllowed)
{
    // Two veth pairs: tw0 stands for Wi-Fi, wwan0 for the cellular link; each peer end keeps its
    // link running.
    ASSERT_TRUE(run("ip link add tw0 type veth peer name tw0peer && ip link set tw0peer up && ip link set tw0 up"));
    ASSERT_TRUE(run("ip link add wwan0 type veth peer name wwan0peer && ip link set wwan0peer up && ip link set wwan0 up"));
    ASSERT_TRUE(run("ip address add 10.9.0.1/24 dev tw0"));
    auto monitor = startMonitor(kWatchedAddress, false);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(m_reports.next(), false) << "the state found at start";

    ASSERT_TRUE(run("ip route add 198.18.0.1/32 dev tw0"));
    EXPECT_EQ(m_reports.next(), true);
    ASSERT_TRUE(run("ip route del 198.18.0.1/32 dev tw0"));
    EXPECT_EQ(m_reports.next(), false);

    // The route stays while tw0 loses its carrier, but a link that is not running carries nothing.
    ASSERT_TRUE(run("ip route add 198.18.0.1/32 dev tw0"));
    EXPECT_EQ(m_reports.next(), true);
    ASSERT_TRUE(run("ip link set tw0peer down"));
    EXPECT_EQ(m_reports.next(), false);
    ASSERT_TRUE(run("ip link set tw0peer up"));
    EXPECT_EQ(m_reports.next(), true);
    ASSERT_TRUE(run("ip route del 198.18.0.1/32 dev tw0"));
    EXPECT_EQ(m_reports.next(), false);

    // A wider route over tw0, then a narrower one over the cellular link that takes precedence.
    ASSERT_TRUE(run("ip route add 198.18.0.0/24 dev tw0"));
    EXPECT_EQ(m_reports.next(), true);
    ASSERT_TRUE(run("ip route add 198.18.0.1/32 dev wwan0"));
    EXPECT_EQ(m_reports.next(), false) << "a cellular path does not count";

    // The flag applies from the next change on.
    monitor->setReachableOnWWAN(true);
    ASSERT_TRUE(run("ip address add 10.8.0.1/24 dev wwan0"));
    EXPECT_EQ(m_reports.next(), true) << "a cellular path counts once allowed";

    // The cellular link goes down: its routes go with it and the path falls back to tw0.
    ASSERT_TRUE(run("ip link set wwan0 down"));
    ASSERT_TRUE(run("ip route del 198.18.0.0/24 dev tw0"));
    EXPECT_EQ(m_reports.next(), false);
    EXPECT_EQ(m_reports.waiting(), 0u) << "a report without a change";

    // Idle, the monitor's thread sleeps: it is woken by changes only, never by a timer. It settles
    // once the last changes are handled (later on a busy machine), then stays asleep.
    ASSERT_GE(wakeupsOfMonitorThread(), 0);
    EXPECT_TRUE(settles()) << "the monitor's thread never stays asleep for 500 ms";
    const long settled = wakeupsOfMonitorThread();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(wakeupsOfMonitorThread(), settled);
}

TEST_F(ReachabilityTest, LoopbackComingUpMakesALocalAddressReachable)
{
    auto monitor = startMonitor("::1");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(m_reports.next(), false);
    ASSERT_TRUE(run("ip link set lo up"));
    EXPECT_EQ(m_reports.next(), true);
}

TEST_F(ReachabilityTest, HostThatDoesNotResolveIsUnreachable)
{
    ASSERT_TRUE(run("ip link set lo up"));
    auto monitor = startMonitor("no-such-host.invalid");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(m_reports.next(), false);
}

TEST_F(ReachabilityTest, MonitorStopsCleanlyWithoutStartOrMidway)
{
    LinuxReachability reachability;
    EXPECT_TRUE(reachability.monitorForHost(kWatchedAddress));
    auto monitor = startMonitor(kWatchedAddress);
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(monitor->start()) << "a monitor starts once";
    monitor.reset();
    EXPECT_EQ(wakeupsOfMonitorThread(), -1) << "the thread is gone";
}

TEST(RouteQueryTest, CellularLinksByNameHardwareOrDriver)
{
    struct Case {
        const char* name;
        unsigned short type;
        const char* kind;
        bool cellular;
    };
    const Case cases[] = {
        { "wwan0", ARPHRD_ETHER, "", true }, { "rmnet_data0", ARPHRD_RAWIP, "", true }, { "mhi0", ARPHRD_NONE, "wwan", true },
        { "rmnet0", ARPHRD_ETHER, "rmnet", true }, { "eth0", ARPHRD_ETHER, "", false }, { "wlan0", ARPHRD_ETHER, "", false },
        { "lo", ARPHRD_LOOPBACK, "", false }, { "mywwan", ARPHRD_ETHER, "dummy", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RouteQuery::isCellular(c.name, c.type, c.kind), c.cellular) << c.name;
}

} // namespace
} // namespace tw
