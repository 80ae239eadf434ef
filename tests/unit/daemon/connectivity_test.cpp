/*
 * Checks how reachability reports gate the daemon's update checks. A check that comes due offline
 * waits, marked by updateDelayed, until a reachable report sends it once. A manual check made
 * offline is dropped, onlyWIFI makes a cellular report count as offline, and a daemon without a
 * monitor counts as online. Each test counts the requests the fake HTTP client sent.
 */
#include "unit/daemon/daemon_fixture.h"

namespace tw {
namespace {

TEST_F(DaemonTest, CheckAtStartWaitsForTheFirstReachableReport)
{
    writeSettings({ { "enabled", true } });
    start();
    run();
    EXPECT_EQ(fake.http.m_sent.size(), 0u);
    // Start-up wanted a check, but no report has arrived yet, so the check is held rather than
    // sent.
    EXPECT_TRUE(daemon->updateDelayed());
    report(Path::WiFi);
    EXPECT_EQ(fake.http.m_sent.size(), 1u);
    EXPECT_FALSE(daemon->updateDelayed());
    report(Path::WiFi);
    EXPECT_EQ(fake.http.m_sent.size(), 1u) << "a report while no check waits changes nothing else";
}

TEST_F(DaemonTest, OfflinePeriodicChecksLeaveOneWaitingCheck)
{
    writeSettings({ { "enabled", true }, { "lastStartTime", now() } });
    start();
    run();
    report(Path::None);
    // Moves virtual time far enough for a periodic check to come due while the last report said
    // None.
    fake.loop.advanceBy(43200);
    EXPECT_TRUE(daemon->updateDelayed());
    EXPECT_EQ(updateTimers(), 0) << "an offline periodic check leaves no timer";
    // Further checks made while offline do not queue up: the one reachable report below sends a
    // single request.
    daemon->retrieveUpdates();
    daemon->retrieveUpdates();
    report(Path::WiFi);
    EXPECT_EQ(fake.http.m_sent.size(), 1u);
}

TEST_F(DaemonTest, ManualCheckOfflineIsDroppedAndNotRetried)
{
    start();
    report(Path::None);
    command("Manual Refresh");
    EXPECT_FALSE(daemon->updateDelayed());
    EXPECT_EQ(daemon->mRefresh(), 1);
    report(Path::WiFi);
    EXPECT_EQ(fake.http.m_sent.size(), 0u);
}

TEST_F(DaemonTest, WiFiOnlyIgnoresCellularUntilWiFiReturns)
{
    writeSettings({ { "enabled", true }, { "onlyWIFI", true } });
    start();
    run();
    EXPECT_FALSE(fake.reachability.reachableOnWWAN());
    report(Path::Cellular);
    // With onlyWIFI set, the monitor does not count WWAN, so a cellular report leaves the daemon
    // offline.
    EXPECT_FALSE(daemon->internetReachable());
    EXPECT_EQ(fake.http.m_sent.size(), 0u);
    report(Path::WiFi);
    EXPECT_EQ(fake.http.m_sent.size(), 1u);
}

TEST_F(DaemonTest, SetWiFiChangesTheFlagButNotTheState)
{
    start();
    report(Path::Cellular);
    EXPECT_TRUE(daemon->internetReachable());
    writeSettings({ { "onlyWIFI", true } });
    command("Load Settings");
    // Set WiFi only reconfigures the monitor; the daemon's own state changes with the next report.
    command("Set WiFi");
    EXPECT_FALSE(fake.reachability.reachableOnWWAN());
    EXPECT_TRUE(daemon->internetReachable()) << "kept until the next report";
    report(Path::Cellular);
    EXPECT_FALSE(daemon->internetReachable());
}

TEST_F(DaemonTest, WithoutMonitorTheDaemonCountsAsOnline)
{
    fake.reachability.m_failCreate = true;
    start();
    command("Manual Refresh");
    EXPECT_EQ(fake.http.m_sent.size(), 1u);
}

TEST_F(DaemonTest, MonitorWatchesTheServiceHostUnlessSet)
{
    writeSettings({ { "serviceURL", "https://updates.example.org:8443/base/" } });
    start();
    // Without reachabilityHost, the monitor watches the host of serviceURL, with no scheme, port
    // or path.
    EXPECT_EQ(fake.reachability.m_lastHost, "updates.example.org");
    FakePlatform f;
    f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(Dict { { "reachabilityHost", "probe.example.net" } })));
    Platform p = f.platform();
    autoUpdater d(p);
    ASSERT_TRUE(d.init());
    EXPECT_EQ(f.reachability.m_lastHost, "probe.example.net");
}

} // namespace
} // namespace tw
