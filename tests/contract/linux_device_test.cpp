// The host's device facts, the SpringBoard stand-in and the composed platform.
#include "contract/private_bus.h"
#include "platform/linux/linux_platform.h"
#include "support/hang_guard.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <systemd/sd-event.h>
#include <sys/utsname.h>

namespace tw::test {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    // Captures any earlier value before overwriting so the destructor can put it back; a null
    // value unsets the variable instead of setting it, which is how the no-bus test removes the
    // session address.
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restores the captured value, or unsets the variable when there was none, so a variable
    // absent before the test is absent again after it.
    ~ScopedEnvironment() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    // Holds the caller's pointer, not a copy, so the name must outlive this object; every use here
    // passes a string literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Gives each test a fresh temporary device root. m_device is constructed before SetUp points the
// environment variable at that root, so these tests expect the device to look the root up on each
// call, not at construction.
class LinuxDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/tidewatch-root-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        // Kept in an optional so the variable is set only once the directory exists, and is
        // restored when the fixture is destroyed, after TearDown has removed the root.
        m_environment.emplace("TIDEWATCH_DEVICE_ROOT", m_root.c_str());
        // The output stream in writeSystemVersion does not create directories, so the parent path
        // must exist before any file is written.
        std::filesystem::create_directories(m_root + "/System/Library/CoreServices");
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }
    void writeSystemVersion(const std::string& bytes)
    {
        // Binary and truncating, so each case's bytes replace the previous case's file exactly as
        // given, including the deliberately broken ones.
        std::ofstream(m_root + "/System/Library/CoreServices/SystemVersion.plist", std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string plist(const std::string& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
    }

    std::string m_root;
    std::optional<ScopedEnvironment> m_environment;
    LinuxDevice m_device;
};

// Every case that lacks a non-empty ProductVersion string inside a top-level dict, or whose file
// is absent or malformed, must fall back to 16.0.
TEST_F(LinuxDeviceTest, SystemVersionIsProductVersionUnderTheDeviceRootOrAModernDefault)
{
    struct Case {
        const char* what;
        std::optional<std::string> file;
        const char* expected;
    };
    const Case cases[] = {
        { "present", plist("<key>ProductName</key><string>iPhone OS</string><key>ProductVersion</key><string>9.3.5</string>"), "9.3.5" },
        { "missing file", std::nullopt, "16.0" },
        { "no such key", plist("<key>ProductName</key><string>iPhone OS</string>"), "16.0" },
        { "not text", plist("<key>ProductVersion</key><integer>10</integer>"), "16.0" },
        { "empty text", plist("<key>ProductVersion</key><string></string>"), "16.0" },
        { "broken file", std::string("<?xml version=\"1.0\"?><plist><dict><key>ProductVersion</key>"), "16.0" },
        { "not a dictionary", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>9.0</string></plist>"), "16.0" },
    };
    for (const auto& c : cases) {
        // Removes the previous case's file first, so the missing-file case really finds nothing;
        // removing a path that does not exist just returns false.
        std::filesystem::remove(m_root + "/System/Library/CoreServices/SystemVersion.plist");
        if (c.file)
            writeSystemVersion(*c.file);
        // Streaming the case name labels which row of the table failed.
        EXPECT_EQ(m_device.systemVersion(), c.expected) << c.what;
    }
}

TEST_F(LinuxDeviceTest, SystemVersionIgnoresWhatIsNotARegularFile)
{
    const std::string path = m_root + "/System/Library/CoreServices/SystemVersion.plist";
    const std::string elsewhere = m_root + "/elsewhere.plist";
    std::ofstream(elsewhere) << plist("<key>ProductVersion</key><string>7.1</string>");
    // The link target holds a valid plist with 7.1, so getting 16.0 shows the link was refused,
    // not that its contents were unreadable.
    std::filesystem::create_symlink(elsewhere, path);
    EXPECT_EQ(m_device.systemVersion(), "16.0") << "a symlink is not followed";
    std::filesystem::remove(path);
    // Opening a FIFO for reading blocks until a writer appears, so a reader that opened it would
    // hang here instead of returning the default.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(m_device.systemVersion(), "16.0") << "a FIFO neither blocks nor reads";
}

TEST_F(LinuxDeviceTest, ModelIsTheMachineOfUname)
{
    utsname name {};
    ASSERT_EQ(::uname(&name), 0);
    // The machine field is a C array, compared as text against the returned string.
    EXPECT_EQ(m_device.model(), name.machine);
    EXPECT_FALSE(m_device.model().empty());
}

TEST(LinuxPlatformTest, FillsItsServicesAndSpringBoardIsUpWithTheBus)
{
    // An empty result means there is no bus to run against, so the test stops here.
    ASSERT_FALSE(privateSessionBus().empty());
    auto host = LinuxPlatform::create();
    ASSERT_TRUE(host);
    // The Platform copy holds pointers into the host, so its clock and loop fields are expected to
    // be the host's own objects and the host must outlive it.
    const Platform p = host->platform();
    EXPECT_EQ(p.clock, &host->clock());
    EXPECT_EQ(p.runLoop, &host->runLoop());
    ASSERT_NE(p.distributedCenter, nullptr);
    ASSERT_NE(p.darwinNotify, nullptr);
    ASSERT_NE(p.device, nullptr);
    ASSERT_NE(p.springBoard, nullptr);
    EXPECT_TRUE(p.springBoard->serverPortUp());
}

TEST(LinuxPlatformTest, WithoutASessionBusTheBusServicesAreMissing)
{
    // A null value unsets the address, so creation must still succeed but leave every bus-backed
    // service and the bus itself null.
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    auto host = LinuxPlatform::create();
    ASSERT_TRUE(host);
    const Platform p = host->platform();
    EXPECT_NE(p.clock, nullptr);
    EXPECT_NE(p.runLoop, nullptr);
    EXPECT_NE(p.device, nullptr);
    EXPECT_EQ(p.distributedCenter, nullptr);
    EXPECT_EQ(p.darwinNotify, nullptr);
    EXPECT_EQ(p.springBoard, nullptr) << "no SpringBoard to wait for";
    EXPECT_EQ(host->bus(), nullptr);
}

TEST(LinuxBusTest, AnAddressWhereNoBusListensGivesNoBus)
{
    // The socket path does not exist, so connecting fails and openSession must return null rather
    // than a half-open bus.
    ScopedEnvironment deadBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tidewatch-bus");
    auto loop = LinuxRunLoop::create();
    ASSERT_TRUE(loop);
    EXPECT_EQ(LinuxBus::openSession(*loop), nullptr);
}

TEST(LinuxBusTest, ABusThatGoesAwayLeavesTheLoopQuietAndSpringBoardDown)
{
    // Held by pointer so the daemon can be torn down in the middle of the test.
    auto bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->address().empty());
    ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
    auto host = LinuxPlatform::create();
    ASSERT_TRUE(host && host->bus());
    Platform p = host->platform();
    int observer = 0;
    // Registers an observer and a watch so the connection has live subscriptions when it dies; the
    // int's address serves only as the observer token.
    p.distributedCenter->addObserver(&observer, "n", "o", [](const auto&) { });
    p.darwinNotify->observe("n", [] { });
    EXPECT_TRUE(p.springBoard->serverPortUp());

    bus.reset(); // the bus daemon exits
    // The loop notices the dead connection (however long that takes on a busy machine), then stays
    // quiet over a further 0.3 s.
    auto& loop = host->runLoop();
    // Bounds the polling: if the dead connection is never noticed, the loop still stops and the
    // check below fails instead of hanging.
    const double giveUp = host->clock().now() + kHangGuardSeconds;
    // Polls every 10 ms from now until the server-port check reports down.
    auto noticed = loop.scheduleTimer(host->clock().now(), 0.01, [&] {
        if (!p.springBoard->serverPortUp() || host->clock().now() > giveUp)
            loop.stop();
    });
    loop.run();
    // Invalidated so the polling timer does not fire during the quiet-period run below.
    noticed->invalidate();
    EXPECT_FALSE(p.springBoard->serverPortUp());
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    // The loop's iteration count before and after a 0.3 s run; a connection that kept waking the
    // loop would add far more than 10.
    sd_event_get_iteration(loop.event(), &before);
    loop.scheduleTimer(host->clock().now() + 0.3, 0, [&] { loop.stop(); });
    loop.run();
    sd_event_get_iteration(loop.event(), &after);
    EXPECT_LE(after - before, 10u) << "the dead connection must not make the loop spin";
    // Posting into the closed connection is a silent no-op.
    p.distributedCenter->post("n", "o", {});
    p.darwinNotify->post("n");
    // Removal after the connection died must also complete without error.
    p.distributedCenter->removeObserver(&observer);
}

} // namespace
} // namespace tw::test
