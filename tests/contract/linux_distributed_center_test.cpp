// What only the host center meets: other connections on the bus, lossy corners of D-Bus, and
// hostile or foreign senders.
#include "contract/center_harness.h"
#include "shared/names.h"

#include <systemd/sd-bus.h>

namespace tw::test {
namespace {

// Uses two connections on one loop: m's center receives, and otherCenter posts as a separate bus
// client. Probe posts are collected into received, and a Sentinel post stops the loop, which is
// what deliverAll waits for.
class LinuxDistributedCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ready() is false when no private bus could be started; the whole suite then fails at
        // setup.
        ASSERT_TRUE(m.ready()) << "no private session bus";
        // Another process on the bus, as the pane or the companion would be.
        other = LinuxBus::openSession(m.loop);
        ASSERT_TRUE(other);
        otherCenter = std::make_unique<LinuxDistributedCenter>(m.loop, *other);
        // The vector's address serves only as the observer token for the Probe subscription.
        m.center->addObserver(&received, "Probe", "o", [this](const DistributedNotification& n) { received.push_back(n); });
        m.center->addObserver(&m, "Sentinel", "o", [this](const auto&) { m.loop.stop(); });
    }
    // Everything the other connection sent before reaches us before its sentinel.
    bool deliverAll()
    {
        otherCenter->post("Sentinel", "o", {});
        // Returns false if the sentinel never arrives within the hang guard.
        return runUntilStopped(m.loop, m.clock);
    }
    // Builds a Posted signal by hand on the other connection, bypassing the center's own encoding,
    // so tests can send bodies of any shape or type.
    void sendRaw(const char* signature, const std::function<void(sd_bus_message*)>& appendBody)
    {
        sd_bus_message* message = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(other->bus(), &message, dbus::kDistributedCenterPath,
                      dbus::kDistributedCenterInterface, dbus::kPostedMember), 0);
        appendBody(message);
        // Checks that the test's own append calls produced the intended signature, so a dropped
        // signal is not just a mistake in the sender.
        EXPECT_TRUE(sd_bus_message_has_signature(message, signature)) << signature;
        EXPECT_GE(sd_bus_send(other->bus(), message, nullptr), 0);
        // The test's reference is released once the message has been handed to the bus.
        sd_bus_message_unref(message);
    }

    LinuxCenters m;
    std::unique_ptr<LinuxBus> other;
    std::unique_ptr<LinuxDistributedCenter> otherCenter;
    std::vector<DistributedNotification> received;
};

TEST_F(LinuxDistributedCenterTest, PostsOfAnotherConnectionArrive)
{
    otherCenter->post("Probe", "o", PlistValue::Dict { { "k", "v" } });
    ASSERT_TRUE(deliverAll());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(*received[0].userInfo.find("k")->string(), "v");
}

TEST_F(LinuxDistributedCenterTest, DateArrivesAsRealSecondsAndEmptyOrNonDictionaryUserInfoAsNone)
{
    // The null value under "gone" is absent from the expected result below, so null entries are
    // dropped; the date must arrive as the plain number 1234.5.
    otherCenter->post("Probe", "o", PlistValue::Dict { { "when", PlistValue::Date { 1234.5 } }, { "gone", PlistValue() } });
    // An empty dict and a bare string both arrive as a null userInfo.
    otherCenter->post("Probe", "o", PlistValue::Dict {});
    otherCenter->post("Probe", "o", PlistValue("not a dictionary"));
    ASSERT_TRUE(deliverAll());
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(received[0].userInfo == PlistValue(PlistValue::Dict { { "when", 1234.5 } }));
    EXPECT_TRUE(received[1].userInfo.isNull());
    EXPECT_TRUE(received[2].userInfo.isNull());
}

// Uses D-Bus types the center never sends itself. Each must map to the nearest plist kind, and any
// that cannot map are left out of the dictionary.
TEST_F(LinuxDistributedCenterTest, ForeignValueTypesAreTakenAsTheNearestKind)
{
    sendRaw("ssa{sv}", [](sd_bus_message* message) {
        sd_bus_message_append(message, "ss", "Probe", "o");
        sd_bus_message_open_container(message, 'a', "{sv}");
        sd_bus_message_append(message, "{sv}", "int32", "i", -5);
        // 4000000000 is beyond the int32 range, so it is expected as an int64.
        sd_bus_message_append(message, "{sv}", "uint32", "u", 4000000000u);
        sd_bus_message_append(message, "{sv}", "byte", "y", 200);
        // UINT64_MAX does not fit an int64, so it is expected as a double, which rounds it to
        // 2^64.
        sd_bus_message_append(message, "{sv}", "uint64 big", "t", UINT64_MAX);
        sd_bus_message_append(message, "{sv}", "path", "o", "/a/b");
        sd_bus_message_append(message, "{sv}", "texts", "as", 2, "x", "y");
        sd_bus_message_append(message, "{sv}", "map", "a{si}", 1, "k", 3);
        // The struct and the int-keyed map are absent from the expected dict: entries with no
        // plist counterpart are dropped rather than failing the whole post.
        sd_bus_message_append(message, "{sv}", "struct", "(ii)", 1, 2);
        sd_bus_message_append(message, "{sv}", "int keys", "a{is}", 1, 7, "seven");
        sd_bus_message_append(message, "{sv}", "wrapped", "v", "s", "inside");
        sd_bus_message_close_container(message);
    });
    ASSERT_TRUE(deliverAll());
    ASSERT_EQ(received.size(), 1u);
    using Dict = PlistValue::Dict;
    using Array = PlistValue::Array;
    const PlistValue expected(Dict {
        { "int32", -5 },
        { "uint32", std::int64_t { 4000000000 } },
        { "byte", 200 },
        { "uint64 big", static_cast<double>(UINT64_MAX) },
        { "path", "/a/b" },
        { "texts", Array { "x", "y" } },
        { "map", Dict { { "k", 3 } } },
        { "wrapped", "inside" },
    });
    EXPECT_TRUE(received[0].userInfo == expected);
}

TEST_F(LinuxDistributedCenterTest, SignalsOfAnotherShapeAreDropped)
{
    // Four malformed bodies: a name alone, name and object without userInfo, string-valued
    // userInfo, and a well-formed body with an extra trailing string.
    sendRaw("s", [](sd_bus_message* message) { sd_bus_message_append(message, "s", "Probe"); });
    sendRaw("ss", [](sd_bus_message* message) { sd_bus_message_append(message, "ss", "Probe", "o"); });
    sendRaw("ssa{ss}", [](sd_bus_message* message) { sd_bus_message_append(message, "ssa{ss}", "Probe", "o", 1, "k", "v"); });
    sendRaw("ssa{sv}s", [](sd_bus_message* message) {
        sd_bus_message_append(message, "ssa{sv}s", "Probe", "o", 0, "tail");
    });
    otherCenter->post("Probe", "o", {});
    ASSERT_TRUE(deliverAll());
    // The single well-formed post arrives, so none of the four malformed signals was delivered as
    // a post.
    EXPECT_EQ(received.size(), 1u) << "only the well-formed post";
}

TEST_F(LinuxDistributedCenterTest, TextThatCannotTravelIsNotSentRatherThanAltered)
{
    using Dict = PlistValue::Dict;
    // Every refused case must make postSignal return false and put nothing on the bus: an embedded
    // NUL in a value, bytes that are not valid UTF-8, a NUL in a key, a NUL in the name, and
    // excessive nesting.
    EXPECT_FALSE(otherCenter->postSignal("Probe", "o", Dict { { "k", std::string("a\0b", 3) } }));
    EXPECT_FALSE(otherCenter->postSignal("Probe", "o", Dict { { "k", "\xff\xfe" } }));
    EXPECT_FALSE(otherCenter->postSignal("Probe", "o", Dict { { std::string("k\0", 2), 1 } }));
    // The explicit length of 7 keeps the NUL and the character after it inside the name.
    EXPECT_FALSE(otherCenter->postSignal(std::string("Probe\0x", 7), "o", {}));
    PlistValue deep = 1;
    // Wraps the value 40 times, so the leaf sits under 40 nested dicts.
    for (int i = 0; i < 40; ++i)
        deep = Dict { { "d", deep } };
    EXPECT_FALSE(otherCenter->postSignal("Probe", "o", deep));
    // A later valid post still succeeds, and only it arrives, so the refusals sent nothing partial
    // and left the connection usable.
    EXPECT_TRUE(otherCenter->postSignal("Probe", "o", Dict { { "k", "fine" } }));
    ASSERT_TRUE(deliverAll());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(*received[0].userInfo.find("k")->string(), "fine");
}

} // namespace
} // namespace tw::test
