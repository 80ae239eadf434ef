// Wake events: one suite over the fake and the host registry, then what only the host registry
// promises (sharing between instances and processes, whole seconds, an unreadable registry).
#include "contract/stand_in_process.h"
#include "platform/fake/fake_services.h"
#include "platform/linux/device_root.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_power_management.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

namespace tw {
namespace {

constexpr const char* kDaemon = "com.quillmoor.tidewatchDaemon";
constexpr const char* kOther = "com.example.alarmclock";

// Every test gets a device root of its own.
class DeviceRootTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* root = std::getenv("TIDEWATCH_DEVICE_ROOT"))
            m_savedRoot = root;
        ASSERT_FALSE(m_root.path().empty());
        ::setenv("TIDEWATCH_DEVICE_ROOT", m_root.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_savedRoot)
            ::setenv("TIDEWATCH_DEVICE_ROOT", m_savedRoot->c_str(), 1);
        else
            ::unsetenv("TIDEWATCH_DEVICE_ROOT");
    }
    test::TemporaryDirectory m_root;
    std::optional<std::string> m_savedRoot;
};

struct FakeSubject {
    FakePowerManagement power;
};
struct LinuxSubject {
    LinuxFiles files;
    LinuxPowerManagement power { files };
};

template<typename Subject> class PowerManagementContract : public DeviceRootTest {
protected:
    void SetUp() override
    {
        DeviceRootTest::SetUp();
        m_subject = std::make_unique<Subject>();
    }
    PowerManagement& power() { return m_subject->power; }
    std::vector<PowerEvent> events()
    {
        auto list = power().scheduledPowerEvents();
        EXPECT_TRUE(list);
        return list.value_or(std::vector<PowerEvent> {});
    }
    std::unique_ptr<Subject> m_subject;
};

using Subjects = testing::Types<FakeSubject, LinuxSubject>;
TYPED_TEST_SUITE(PowerManagementContract, Subjects);

bool has(const std::vector<PowerEvent>& events, double time, const std::string& by, const std::string& type)
{
    return std::any_of(events.begin(), events.end(), [&](const PowerEvent& e) {
        return e.time == time && e.scheduledBy == by && e.eventType == type;
    });
}

TYPED_TEST(PowerManagementContract, CancelRemovesOnlyTheEventMatchingAllThreeValues)
{
    EXPECT_TRUE(this->events().empty());
    ASSERT_TRUE(this->power().schedulePowerEvent(800000100, kDaemon, "wake"));
    ASSERT_TRUE(this->power().schedulePowerEvent(800000200, kDaemon, "poweron"));
    ASSERT_TRUE(this->power().schedulePowerEvent(800000100, kOther, "wake"));
    ASSERT_EQ(this->events().size(), 3u);

    // Near misses in one value each leave everything in place.
    this->power().cancelPowerEvent(800000101, kDaemon, "wake");
    this->power().cancelPowerEvent(800000100, kDaemon, "poweron");
    this->power().cancelPowerEvent(800000100, "com.quillmoor.tidewatch", "wake");
    EXPECT_EQ(this->events().size(), 3u);

    this->power().cancelPowerEvent(800000100, kDaemon, "wake");
    auto left = this->events();
    EXPECT_EQ(left.size(), 2u);
    EXPECT_FALSE(has(left, 800000100, kDaemon, "wake"));
    EXPECT_TRUE(has(left, 800000200, kDaemon, "poweron"));
    EXPECT_TRUE(has(left, 800000100, kOther, "wake"));
}

class LinuxPowerManagementTest : public DeviceRootTest {
protected:
    std::string registryHostPath() { return hostPath(LinuxPowerManagement::kRegistryPath); }
    LinuxFiles m_files;
};

TEST_F(LinuxPowerManagementTest, InstancesShareOneRegistry)
{
    LinuxPowerManagement daemon(m_files);
    LinuxPowerManagement other(m_files);
    ASSERT_TRUE(other.schedulePowerEvent(800000100, kOther, "wake"));
    ASSERT_TRUE(daemon.schedulePowerEvent(800000200, kDaemon, "wake"));
    auto seen = other.scheduledPowerEvents();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(has(*seen, 800000200, kDaemon, "wake"));

    // The daemon cancels its own events as it finds them listed; the other scheduler's stay.
    auto listed = daemon.scheduledPowerEvents();
    ASSERT_TRUE(listed);
    for (const PowerEvent& event : *listed) {
        if (event.scheduledBy == kDaemon && event.time)
            daemon.cancelPowerEvent(*event.time, kDaemon, event.eventType);
    }
    seen = other.scheduledPowerEvents();
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_TRUE(has(*seen, 800000100, kOther, "wake"));
}

TEST_F(LinuxPowerManagementTest, ProcessesSchedulingAtOnceLoseNoEvent)
{
    // Each child process schedules its own events while the others do the same. On a busy machine
    // another writer may hold the lock past a change's wait, and the change is then refused (by
    // design), so a child asks again until it is made; what must never happen is an event lost
    // after it was reported scheduled.
    constexpr int kProcesses = 4;
    constexpr int kEventsEach = 10;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            LinuxFiles files;
            LinuxPowerManagement power(files);
            const auto giveUp = std::chrono::steady_clock::now() + test::kHangGuard;
            bool ok = true;
            for (int i = 0; i < kEventsEach && ok; ++i) {
                while (!power.schedulePowerEvent(800000000 + p * 1000 + i, kOther, "wake") && ok) {
                    ok = std::chrono::steady_clock::now() < giveUp;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    LinuxPowerManagement power(m_files);
    auto events = power.scheduledPowerEvents();
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), static_cast<std::size_t>(kProcesses * kEventsEach));
}

// Another process of the same user holds the registry's lock (no other user can open it): changes
// wait for it a bounded time, then are not made, and the registry stays as it was.
TEST_F(LinuxPowerManagementTest, LockHeldElsewhereLeavesTheRegistryAsItWas)
{
    LinuxPowerManagement power(m_files);
    ASSERT_TRUE(power.schedulePowerEvent(800000000, kOther, "wake"));
    const std::string lockPath = m_root.path() + LinuxPowerManagement::kLockPath;
    struct stat status;
    ASSERT_EQ(::stat(lockPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    const int other = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
    EXPECT_FALSE(power.schedulePowerEvent(800000100, kDaemon, "wake"));
    power.cancelPowerEvent(800000000, kOther, "wake");
    ::close(other);

    auto events = power.scheduledPowerEvents();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().scheduledBy, kOther);
    EXPECT_TRUE(power.schedulePowerEvent(800000100, kDaemon, "wake")) << "scheduled once the lock is free";
}

TEST_F(LinuxPowerManagementTest, DatesAreKeptToTheWholeSecond)
{
    LinuxPowerManagement power(m_files);
    ASSERT_TRUE(power.schedulePowerEvent(800000099.75, kDaemon, "wake"));
    auto events = power.scheduledPowerEvents();
    ASSERT_TRUE(events && events->size() == 1u);
    EXPECT_EQ(events->front().time, 800000099.0);
    // Scheduling the same event again adds nothing; cancelling with the date as given removes it.
    ASSERT_TRUE(power.schedulePowerEvent(800000099.25, kDaemon, "wake"));
    EXPECT_EQ(power.scheduledPowerEvents()->size(), 1u);
    power.cancelPowerEvent(800000099.75, kDaemon, "wake");
    EXPECT_TRUE(power.scheduledPowerEvents()->empty());
}

TEST_F(LinuxPowerManagementTest, UnreadableRegistryIsSetAsideByTheNextChange)
{
    LinuxPowerManagement power(m_files);
    ASSERT_TRUE(test::writeFile(registryHostPath(), "<plist><array><dict>"));
    EXPECT_FALSE(power.scheduledPowerEvents());
    power.cancelPowerEvent(800000100, kDaemon, "wake");
    EXPECT_EQ(test::readFile(registryHostPath()), "<plist><array><dict>");

    ASSERT_TRUE(power.schedulePowerEvent(800000100, kDaemon, "wake"));
    auto events = power.scheduledPowerEvents();
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), 1u);
    EXPECT_EQ(test::readFile(hostPath(LinuxPowerManagement::kBrokenRegistryPath)), "<plist><array><dict>");
}

TEST_F(LinuxPowerManagementTest, MalformedEntriesOfOthersSurviveChanges)
{
    // An entry without a date and one that is no dictionary: listed as far as they go, never lost.
    LinuxPowerManagement power(m_files);
    ASSERT_TRUE(test::writeFile(registryHostPath(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
        "<dict><key>scheduledby</key><string>com.example.odd</string><key>eventtype</key><string>wake</string></dict>"
        "<string>stray</string></array></plist>"));
    auto events = power.scheduledPowerEvents();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_FALSE(events->front().time);
    EXPECT_EQ(events->front().scheduledBy, "com.example.odd");

    ASSERT_TRUE(power.schedulePowerEvent(800000100, kDaemon, "wake"));
    power.cancelPowerEvent(800000100, kDaemon, "wake");
    const std::string after = test::readFile(registryHostPath());
    EXPECT_NE(after.find("com.example.odd"), std::string::npos);
    EXPECT_NE(after.find("stray"), std::string::npos);
}

TEST_F(LinuxPowerManagementTest, RegistryThatCannotBeWrittenRefusesTheEvent)
{
    // A directory where the registry's directory belongs cannot hold it.
    std::filesystem::remove_all(hostPath("/var/run/tidewatch"));
    std::filesystem::create_directories(hostPath("/var/run"));
    ASSERT_TRUE(test::writeFile(hostPath("/var/run/tidewatch"), "not a directory"));
    LinuxPowerManagement power(m_files);
    EXPECT_FALSE(power.schedulePowerEvent(800000100, kDaemon, "wake"));
}

} // namespace
} // namespace tw
