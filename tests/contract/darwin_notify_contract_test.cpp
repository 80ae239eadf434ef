// The Darwin notify center's contract, held by the fake and the host center alike; and the host's
// power-state source, logind's PrepareForSleep on the system bus.
#include "contract/center_harness.h"
#include "shared/names.h"

#include <systemd/sd-bus.h>

namespace tw::test {
namespace {

// Each test runs once per harness type, so the fake and the host notify center are held to the
// same expectations.
template<typename Harness>
class DarwinNotifyContract : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()) << "no private session bus"; }
    DarwinNotify& darwin() { return darwinOf(m); }
    // Each call uses a new name, sentinel.0 then sentinel.1, so an earlier sentinel's observer
    // cannot stop this run; false when runUntilStopped gives up before it arrives.
    bool deliverAll()
    {
        const std::string sentinel = "sentinel." + std::to_string(m_sentinels++);
        darwin().observe(sentinel, [this] { m.loop.stop(); });
        darwin().post(sentinel);
        return runUntilStopped(m.loop, m.clock);
    }
    Harness m;
    int m_sentinels = 0;
};

using Centers = ::testing::Types<FakeCenters, LinuxCenters>;
TYPED_TEST_SUITE(DarwinNotifyContract, Centers, HarnessName);

TYPED_TEST(DarwinNotifyContract, DeliversEveryPostOfTheExactNameOnTheLoop)
{
    int power = 0;
    int preferences = 0;
    int second = 0;
    this->darwin().observe(names::kPowerStateNotification, [&] { ++power; });
    this->darwin().observe(names::kPreferencesChanged, [&] { ++preferences; });
    this->darwin().observe(names::kPreferencesChanged, [&] { ++second; });
    // Names other than the two observed ones, one of them with a quote character, must reach no
    // observer.
    for (const char* name : { "com.apple.powermanagement", "com.apple.powermanagement.systempowerstate.x",
             "com.quillmoor.tidewatch", "it's" })
        this->darwin().post(name);
    this->darwin().post(names::kPowerStateNotification);
    this->darwin().post(names::kPowerStateNotification);
    this->darwin().post(names::kPreferencesChanged);
    EXPECT_EQ(power, 0) << "delivery waits for the loop";
    ASSERT_TRUE(this->deliverAll());
    // Two posts of one name deliver twice, and both observers of one name get each post.
    EXPECT_EQ(power, 2);
    EXPECT_EQ(preferences, 1);
    EXPECT_EQ(second, 1);
}

// A stand-in system bus where this test plays logind.
class LinuxPowerStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m.ready()) << "no private session bus";
        ASSERT_FALSE(systemBus.address().empty());
        darwin = std::make_unique<LinuxDarwinNotify>(m.loop, *m.bus, systemBus.address());
        ASSERT_GE(sd_bus_new(&logind), 0);
        ASSERT_GE(sd_bus_set_address(logind, systemBus.address().c_str()), 0);
        // The connection must register with the bus before it can request a name.
        ASSERT_GE(sd_bus_set_bus_client(logind, 1), 0);
        ASSERT_GE(sd_bus_start(logind), 0);
        ASSERT_GE(sd_bus_request_name(logind, dbus::kLogindName, 0), 0);
    }
    void TearDown() override { sd_bus_flush_close_unref(logind); }
    void prepareForSleep(sd_bus* sender, bool goingToSleep)
    {
        ASSERT_GE(sd_bus_emit_signal(sender, dbus::kLogindPath, dbus::kLogindManagerInterface,
                      dbus::kPrepareForSleepMember, "b", static_cast<int>(goingToSleep)), 0);
        // Flushing sends the signal now instead of leaving it queued on the connection.
        sd_bus_flush(sender);
    }

    LinuxCenters m;
    PrivateBus systemBus;
    std::unique_ptr<LinuxDarwinNotify> darwin;
    sd_bus* logind = nullptr;
};

TEST_F(LinuxPowerStateTest, ResumeFromSleepIsThePowerStateNotification)
{
    int power = 0;
    darwin->observe(names::kPowerStateNotification, [&] {
        ++power;
        m.loop.stop();
    });

    // Someone else claiming logind's signal is ignored; so is the signal before sleep.
    sd_bus* impostor = nullptr;
    ASSERT_GE(sd_bus_new(&impostor), 0);
    sd_bus_set_address(impostor, systemBus.address().c_str());
    sd_bus_set_bus_client(impostor, 1);
    ASSERT_GE(sd_bus_start(impostor), 0);
    // The impostor owns no logind name and the next signal announces sleep, so of the three only
    // the last may count.
    prepareForSleep(impostor, false);
    prepareForSleep(logind, true);
    prepareForSleep(logind, false);
    ASSERT_TRUE(runUntilStopped(m.loop, m.clock));
    EXPECT_EQ(power, 1);
    // Time for a stray second delivery, which must not come.
    m.loop.scheduleTimer(m.clock.now() + 0.2, 0, [&] { m.loop.stop(); });
    m.loop.run();
    EXPECT_EQ(power, 1);
    sd_bus_flush_close_unref(impostor);
}

TEST(LinuxDarwinNotifyTest, WithoutASystemBusPostsStillDeliverThePowerState)
{
    LinuxCenters m; // its notifier looks for a system bus that is not there
    ASSERT_TRUE(m.ready());
    int power = 0;
    m.darwin->observe(names::kPowerStateNotification, [&] {
        ++power;
        m.loop.stop();
    });
    m.darwin->post(names::kPowerStateNotification);
    ASSERT_TRUE(runUntilStopped(m.loop, m.clock));
    EXPECT_EQ(power, 1);
}

} // namespace
} // namespace tw::test
