// The pane meets the same services in its tests (the fake pane) and in the settings host: the
// in-process notification center it observes the device's turns by, and the device it lays out by.
#include "platform/fake/fake_pane.h"
#include "settings-host/pane_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tw {
namespace {

// One side of the contract: the services as a host of the pane gives them, for a phone or a pad.
struct PaneSide {
    virtual ~PaneSide() = default;
    virtual PaneServices services() = 0;
};

struct FakeSide final : PaneSide {
    explicit FakeSide(bool pad)
    {
        if (pad)
            fake.device.becomeIPad();
    }
    PaneServices services() override { return fake.services(); }
    FakePane fake;
};

struct HostSide final : PaneSide {
    explicit HostSide(bool pad)
        : profile(*host::deviceProfileNamed(pad ? "ipad" : "iphone"))
        , host(nullptr, Platform {}, profile)
    {
    }
    PaneServices services() override { return host.services(); }
    host::DeviceProfile profile;
    host::HostPaneServices host;
};

struct Maker {
    const char* name;
    std::function<std::unique_ptr<PaneSide>(bool pad)> make;
};

void PrintTo(const Maker& maker, std::ostream* out)
{
    *out << maker.name;
}

class PaneServicesContract : public ::testing::TestWithParam<Maker> {
protected:
    std::unique_ptr<PaneSide> side = GetParam().make(false);
    NotificationCenter& center = *side->services().notificationCenter;
    std::vector<std::string> heard;
};

TEST_P(PaneServicesContract, PostsReachTheObserversOfTheirNameInTheOrderAdded)
{
    int a = 0, b = 0, c = 0;
    center.addObserver(&a, "turn", [this] { heard.push_back("a"); });
    center.addObserver(&b, "other", [this] { heard.push_back("b"); });
    center.addObserver(&c, "turn", [this] { heard.push_back("c"); });
    center.addObserver(&a, "turn", [this] { heard.push_back("a again"); });
    center.postNotificationName("turn");
    EXPECT_EQ(heard, (std::vector<std::string> { "a", "c", "a again" }));
    // Removing an observer ends every observation it has.
    center.removeObserver(&a);
    heard.clear();
    center.postNotificationName("turn");
    center.postNotificationName("nobody listens");
    EXPECT_EQ(heard, std::vector<std::string> { "c" });
}

// A handler may change the observations while a post is delivered: what it removes is not called
// any more, what it adds waits for the next post, and it may remove itself.
TEST_P(PaneServicesContract, HandlersMayChangeTheObservationsDuringAPost)
{
    int first = 0, second = 0, third = 0, late = 0;
    center.addObserver(&first, "turn", [this, &first, &second, &late] {
        heard.push_back("first");
        center.removeObserver(&first);
        center.removeObserver(&second);
        center.addObserver(&late, "turn", [this] { heard.push_back("late"); });
    });
    center.addObserver(&second, "turn", [this] { heard.push_back("second"); });
    center.addObserver(&third, "turn", [this] { heard.push_back("third"); });
    center.postNotificationName("turn");
    EXPECT_EQ(heard, (std::vector<std::string> { "first", "third" }));
    heard.clear();
    center.postNotificationName("turn");
    EXPECT_EQ(heard, (std::vector<std::string> { "third", "late" }));
}

TEST_P(PaneServicesContract, TheDeviceIsAnIPhoneOrAnIPadWithItsScreen)
{
    for (bool pad : { false, true }) {
        auto device = GetParam().make(pad);
        UIDevice& ui = *device->services().device;
        ASSERT_TRUE(ui.machine());
        EXPECT_EQ(ui.machine()->find("iPad") != std::string::npos, pad);
        EXPECT_EQ(ui.orientation(), UIDeviceOrientationPortrait);
        const CGRect screen = ui.mainScreenBounds();
        EXPECT_EQ(screen.width, pad ? 768 : 375);
        EXPECT_EQ(screen.height, pad ? 1024 : 667);
        EXPECT_FALSE(ui.systemVersion().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, PaneServicesContract,
    ::testing::Values(Maker { "FakePane", [](bool pad) { return std::unique_ptr<PaneSide>(new FakeSide(pad)); } },
        Maker { "SettingsHost", [](bool pad) { return std::unique_ptr<PaneSide>(new HostSide(pad)); } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tw
