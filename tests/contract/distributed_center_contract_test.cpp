// The distributed center's contract, held by the fake and the host center alike.
#include "contract/center_harness.h"
#include "shared/names.h"

#include <cstdint>
#include <limits>

namespace tw::test {
namespace {

template<typename Harness>
class DistributedCenterContract : public ::testing::Test {
protected:
    // Every test is failed in SetUp before its body runs when the harness is not ready. The
    // message gives a missing private session bus as the cause.
    void SetUp() override { ASSERT_TRUE(m.ready()) << "no private session bus"; }
    // The center under test is reached through centerOf on this fixture's harness. Each typed
    // instantiation uses the harness of its own type.
    DistributedCenter& center() { return centerOf(m); }

    // Posts a last notification that stops the loop when it arrives: everything posted before it
    // by this process has been delivered by then.
    bool deliverAll()
    {
        // Each call uses a fresh sentinel name from the counter, such as "Sentinel 0" and then
        // "Sentinel 1". A sentinel from an earlier call can then never match this call's observer.
        const std::string sentinel = "Sentinel " + std::to_string(m_sentinels++);
        // The counter's address serves as the sentinel's observer key. No test passes that
        // address, so the removal below drops only sentinel subscriptions.
        center().addObserver(&m_sentinels, sentinel, "test", [this](const auto&) { m.loop.stop(); });
        center().post(sentinel, "test", {});
        // The result is whatever runUntilStopped reports for the run that the sentinel's handler
        // stops.
        const bool delivered = runUntilStopped(m.loop, m.clock);
        // The sentinel subscription is removed whatever the result, so no later call finds it
        // still registered.
        center().removeObserver(&m_sentinels);
        return delivered;
    }

    Harness m;
    int m_sentinels = 0;
};

using Centers = ::testing::Types<FakeCenters, LinuxCenters>;
// HarnessName supplies the printed name of each instantiation, FakeCenters and LinuxCenters.
TYPED_TEST_SUITE(DistributedCenterContract, Centers, HarnessName);

// A notification reaches an observer only when both its name and its object equal the subscribed
// pair exactly. Each subscription below gets a matching post, so each must fire once, and every
// other post must reach nobody.
TYPED_TEST(DistributedCenterContract, DeliversOnlyTheExactNameAndObject)
{
    const std::string object = names::kCommandObject;
    std::vector<DistributedNotification> commands;
    std::vector<DistributedNotification> others;
    std::vector<DistributedNotification> quoted;
    int daemonObject = 0;
    // The name holds quotes, a backslash, an asterisk and a fragment shaped like a rule argument.
    // Each must match only itself literally and never act as pattern syntax.
    const std::string oddName = "it's a \\ 'quoted' * name, arg0='x'";
    const std::string longObject = object + std::string(2000, '.'); // longer than a bus rule may be
    int longObserver = 0;
    // The counter's own address is its observer key. The same pattern is used for commands,
    // others, quoted and daemonObject, so removing one never touches another.
    this->center().addObserver(&longObserver, names::kLoadSettings, longObject, [&](const auto&) { ++longObserver; });
    this->center().addObserver(&commands, names::kLoadSettings, object, [&](const auto& n) { commands.push_back(n); });
    this->center().addObserver(&others, names::kLoadSettings, "other.object", [&](const auto& n) { others.push_back(n); });
    this->center().addObserver(&quoted, oddName, object, [&](const auto& n) { quoted.push_back(n); });
    this->center().addObserver(&daemonObject, names::kShowNotification, names::kDaemonIdentifier, [&](const auto&) { ++daemonObject; });

    // Each pair must miss every subscription. The misses are objects with an extra or missing
    // trailing character, an empty object, a swapped object, near-miss spellings of a subscribed
    // name, and "it", the start of oddName. None of these may reach an observer through prefix,
    // case-insensitive or wildcard matching.
    const std::pair<std::string, std::string> misses[] = {
        { names::kLoadSettings, names::kDaemonIdentifier },
        { names::kLoadSettings, object + ".x" },
        { names::kLoadSettings, "" },
        { "load settings", object },
        { "Load Settings ", object },
        { "Load", object },
        { "it", object },
        { oddName, "other.object" },
        { names::kShowNotification, object },
        { names::kLoadSettings, longObject + "." },
        { names::kLoadSettings, longObject.substr(0, longObject.size() - 1) },
    };
    for (const auto& [name, postedObject] : misses)
        this->center().post(name, postedObject, {});
    // The five hits are posted after all the misses, one for each subscription. Each observer
    // should therefore count exactly one when delivery ends.
    this->center().post(names::kLoadSettings, object, {});
    this->center().post(names::kLoadSettings, "other.object", {});
    this->center().post(oddName, object, {});
    this->center().post(names::kShowNotification, names::kDaemonIdentifier, {});
    this->center().post(names::kLoadSettings, longObject, {});
    // deliverAll posts its sentinel last, so every post above has been delivered or dropped by the
    // time it returns true.
    ASSERT_TRUE(this->deliverAll());

    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, names::kLoadSettings);
    EXPECT_EQ(commands[0].object, object);
    // A post with an empty {} userInfo arrives as a null value, not as an empty dictionary.
    EXPECT_TRUE(commands[0].userInfo.isNull());
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].object, "other.object");
    ASSERT_EQ(quoted.size(), 1u);
    EXPECT_EQ(quoted[0].name, oddName);
    EXPECT_EQ(daemonObject, 1);
    EXPECT_EQ(longObserver, 1);
}

TYPED_TEST(DistributedCenterContract, UserInfoRoundTripsEveryValueKind)
{
    using Dict = PlistValue::Dict;
    using Array = PlistValue::Array;
    using Data = PlistValue::Data;
    // One entry covers each value kind: booleans, zero, both int64 extremes, a small and a huge
    // real, non-ASCII text, binary data, nested arrays and dictionaries, empty values, and an
    // empty key. The data string is built with an explicit length of 4 because it begins with a
    // NUL byte, which would end a plain C-string construction at once.
    const Dict sent {
        { "true", true },
        { "false", false },
        { "zero", 0 },
        { "int64 max", std::numeric_limits<std::int64_t>::max() },
        { "int64 min", std::numeric_limits<std::int64_t>::min() },
        { "real", 0.25 },
        { "huge real", -1e300 },
        { "text", "Grüße ✓" },
        { "empty text", "" },
        { "data", Data { std::string("\0\x01\xff\x7f", 4) } },
        { "empty data", Data {} },
        { "array", Array { 1, "two", true, 3.5, Array { "nested" }, Dict { { "in", 1 } } } },
        { "empty array", Array {} },
        { "dict", Dict { { "inner", Dict { { "deep", 7 }, { "text", "x" } } } } },
        { names::kDndEnabled, 1 },
        { "", "empty key" },
    };
    std::vector<PlistValue> received;
    this->center().addObserver(&received, names::kCheckDND, names::kCommandObject,
        [&](const DistributedNotification& n) { received.push_back(n.userInfo); });
    // The same pair is posted twice, first with the full dictionary and then with no userInfo.
    // received therefore holds them in that order.
    this->center().post(names::kCheckDND, names::kCommandObject, PlistValue(sent));
    this->center().post(names::kCheckDND, names::kCommandObject, PlistValue());
    ASSERT_TRUE(this->deliverAll());

    ASSERT_EQ(received.size(), 2u);
    ASSERT_TRUE(received[0].isDict());
    // Every key sent is looked up and compared by value. The size check after the loop then rules
    // out extra keys in what arrived.
    for (const auto& [key, value] : sent) {
        const PlistValue* got = received[0].find(key);
        ASSERT_NE(got, nullptr) << key;
        EXPECT_TRUE(*got == value) << key;
    }
    EXPECT_EQ(received[0].dict()->size(), sent.size());
    EXPECT_TRUE(received[1].isNull()) << "no userInfo arrives as none";
}

// removeObserver with only the observer key drops both of a's names at once. b's subscription to
// the same "one"/"o" pair keeps working.
TYPED_TEST(DistributedCenterContract, RemoveObserverDropsEverySubscriptionOfThatObserverOnly)
{
    int a = 0;
    int b = 0;
    this->center().addObserver(&a, "one", "o", [&](const auto&) { ++a; });
    this->center().addObserver(&a, "two", "o", [&](const auto&) { ++a; });
    this->center().addObserver(&b, "one", "o", [&](const auto&) { ++b; });
    this->center().removeObserver(&a);
    this->center().post("one", "o", {});
    this->center().post("two", "o", {});
    ASSERT_TRUE(this->deliverAll());
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);

    // The second half checks that removal leaves no mark on the key: a fresh subscription for &a
    // receives again.
    this->center().addObserver(&a, "two", "o", [&](const auto&) { ++a; });
    this->center().post("two", "o", {});
    ASSERT_TRUE(this->deliverAll());
    EXPECT_EQ(a, 1) << "an observer removed once can subscribe again";
}

// Trace: posts go to one/o, one/p, two/o and two/p. a's one/o subscription is gone, so a stays 0.
// a's one/p and two/o each add one to aOther, giving 2. b gets one/o, giving 1. Nothing is
// subscribed to two/p.
TYPED_TEST(DistributedCenterContract, RemovingOneNameLeavesTheObserversOtherSubscriptions)
{
    int a = 0;
    int aOther = 0;
    int b = 0;
    this->center().addObserver(&a, "one", "o", [&](const auto&) { ++a; });
    this->center().addObserver(&a, "one", "p", [&](const auto&) { ++aOther; });
    this->center().addObserver(&a, "two", "o", [&](const auto&) { ++aOther; });
    this->center().addObserver(&b, "one", "o", [&](const auto&) { ++b; });
    this->center().removeObserver(&a, "one", "o");
    for (const char* name : { "one", "two" }) {
        this->center().post(name, "o", {});
        this->center().post(name, "p", {});
    }
    ASSERT_TRUE(this->deliverAll());
    EXPECT_EQ(a, 0);
    EXPECT_EQ(aOther, 2) << "the observer's other names and objects stay subscribed";
    EXPECT_EQ(b, 1) << "another observer of the same name and object keeps receiving";
}

// The post happens while the subscription exists, but removal comes before the loop runs. Whether
// to deliver is therefore decided at delivery time, not at post time.
TYPED_TEST(DistributedCenterContract, SubscriptionRemovedBeforeDeliveryReceivesNothing)
{
    int got = 0;
    this->center().addObserver(&got, "one", "o", [&](const auto&) { ++got; });
    this->center().post("one", "o", {});
    this->center().removeObserver(&got);
    ASSERT_TRUE(this->deliverAll());
    EXPECT_EQ(got, 0);
}

TYPED_TEST(DistributedCenterContract, HandlerMayResubscribeAndPost)
{
    // The re-subscription of "Enable" and "Disable": a handler removes every subscription of its
    // observer, its own included, subscribes others and posts.
    std::vector<std::string> seen;
    int observer = 0;
    // Trace: the first Enable is delivered and recorded. Its handler removes every subscription of
    // &observer, its own included, subscribes Disable, and posts Disable and then Enable. Disable
    // is recorded. The second Enable finds no subscriber, so seen ends as {Enable, Disable}.
    this->center().addObserver(&observer, names::kEnable, names::kCommandObject, [&](const auto& n) {
        seen.push_back(n.name);
        this->center().removeObserver(&observer);
        this->center().addObserver(&observer, names::kDisable, names::kCommandObject, [&](const auto& d) { seen.push_back(d.name); });
        this->center().post(names::kDisable, names::kCommandObject, {});
        this->center().post(names::kEnable, names::kCommandObject, {});
    });
    this->center().post(names::kEnable, names::kCommandObject, {});
    // The handler's posts come after the first sentinel was already posted, so they can still be
    // pending when the first deliverAll returns. The second call's sentinel follows them.
    ASSERT_TRUE(this->deliverAll());
    ASSERT_TRUE(this->deliverAll());
    EXPECT_EQ(seen, (std::vector<std::string> { names::kEnable, names::kDisable }));
}

} // namespace
} // namespace tw::test
