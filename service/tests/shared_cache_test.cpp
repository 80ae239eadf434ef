// Instances sharing their indexes through a Redis server of the test's own: read once for all of
// them, and answered right whatever becomes of Redis.
#include "daemon/auto_updater.h"
#include "daemon/request_body.h"
#include "service/index_codec.h"
#include "service/shared_index_cache.h"
#include "shared/digest.h"
#include "redis_support.h"
#include "running_service.h"
#include "test_support.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tw::service {
namespace {

using test::RedisServer;

// The device's one package is newer in its one repository, which was read.
constexpr const char* kOneUpdate = R"({"updateCount":1,"repositoriesChecked":1,"repositoriesUnreadable":[],"updates":[{"bundle":"com.example.tweak","version":"1.0","available":"2.0"}]})";

// Polls for a condition, with a bound that only keeps a broken service from hanging the test.
bool eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + tw::test::kHangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SharedCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test::findProgram("redis-server").empty())
            GTEST_SKIP() << "redis-server is not installed (scripts/install-deps installs it)";
    }

    // A flat repository at path offering the device's one package newer.
    std::pair<std::string, std::string> repository(const std::string& path)
    {
        m_repositories.put(path + "Packages", "Package: com.example.tweak\nVersion: 2.0\n");
        return { m_repositories.url(path), m_repositories.url(path + "Release") };
    }

    // The device's answer from an instance: its one package against one repository.
    std::string check(std::uint16_t port, const std::pair<std::string, std::string>& repository)
    {
        const std::string identifier = MD5String("shared");
        const auto json = checkRequestJSON(identifier, { { "com.example.tweak", "1.0" } }, { { repository.first, repository.second } }, false);
        const RequestKeySalts salts { names::kDefaultServiceKeySalt1, names::kDefaultServiceKeySalt2 };
        return test::httpsRequest(port, "POST", "/checkUpdatesV2.php?key=" + requestKey(salts, identifier), *autoUpdater::gzipDeflate(*json)).body;
    }

    static std::string health(std::uint16_t port) { return test::httpsRequest(port, "GET", "/health").body; }

    // A number that /health reports.
    static long counter(std::uint16_t port, const std::string& name)
    {
        const std::string body = health(port);
        const auto at = body.find("\"" + name + "\":");
        return at == std::string::npos ? -1 : std::atol(body.c_str() + at + name.size() + 3);
    }

    // A Redis that answers is never given up for being slow, however busy the machine: only the
    // test of a silent one waits for the instance's own short time-out. Nor is a held read, or an
    // instance waiting for another's, cut short by the reading's own time limits.
    static ServiceOptions sharing(const std::string& redisURL, std::chrono::milliseconds timeout = tw::test::kHangGuard)
    {
        ServiceOptions options = test::testOptions();
        options.fetch.repositoryBudget = options.endpoint.answerWithin = 2 * tw::test::kHangGuard;
        std::string error;
        options.redis = parseRedisAddress(redisURL, error);
        options.redis->timeout = timeout;
        return options;
    }

    static std::string keyOf(const std::pair<std::string, std::string>& repository)
    {
        return "tidewatch:index:" + SharedIndexCache::nameFor(repository.first, repository.second);
    }

    test::RepositoryServer m_repositories;
};

TEST_F(SharedCacheTest, InstancesReadEachRepositoryOnceBetweenThem)
{
    RedisServer redis;
    test::RunningService first(sharing(redis.url()));
    test::RunningService second(sharing(redis.url()));

    // One after the other: the second instance finds what the first read.
    const auto shared = repository("/shared/");
    EXPECT_EQ(check(first.port(), shared), kOneUpdate);
    EXPECT_EQ(check(second.port(), shared), kOneUpdate);
    EXPECT_EQ(m_repositories.hits("/shared/Packages.gz"), 1);
    EXPECT_EQ(m_repositories.hits("/shared/Packages"), 1);

    // At once: while the first reads, the second waits for what it shares instead of reading too.
    const auto slow = repository("/slow/");
    m_repositories.hold("/slow/Packages.gz");
    std::string firstAnswer, secondAnswer;
    std::thread firstDevice([&] { firstAnswer = check(first.port(), slow); });
    ASSERT_TRUE(eventually([&] { return m_repositories.hits("/slow/Packages.gz") == 1; }));
    std::thread secondDevice([&] { secondAnswer = check(second.port(), slow); });
    EXPECT_TRUE(eventually([&] { return health(second.port()).find(R"("waitingForOthers":1)") != std::string::npos; }));
    m_repositories.release();
    firstDevice.join();
    secondDevice.join();
    EXPECT_EQ(firstAnswer, kOneUpdate);
    EXPECT_EQ(secondAnswer, kOneUpdate);
    EXPECT_EQ(m_repositories.hits("/slow/Packages.gz"), 1);
    EXPECT_EQ(m_repositories.hits("/slow/Packages"), 1);
}

TEST_F(SharedCacheTest, AnswersWithoutRedisAndComesBackToItByItself)
{
    RedisServer redis(false); // not running yet
    test::RunningService instance(sharing(redis.url()));
    EXPECT_EQ(check(instance.port(), repository("/before/")), kOneUpdate);
    EXPECT_NE(health(instance.port()).find(R"("state":"down")"), std::string::npos);

    redis.start();
    EXPECT_TRUE(eventually([&] { return health(instance.port()).find(R"("state":"connected")") != std::string::npos; }));
    const auto during = repository("/during/");
    EXPECT_EQ(check(instance.port(), during), kOneUpdate);
    EXPECT_TRUE(eventually([&] { return redis.command({ "EXISTS", keyOf(during) }) == "1"; }));

    redis.kill(); // gone in the middle of the service's life
    EXPECT_EQ(check(instance.port(), repository("/after/")), kOneUpdate);
}

TEST_F(SharedCacheTest, ASilentRedisIsGivenUpAfterItsTimeout)
{
    test::SilentServer silent; // takes the connection and never answers
    const std::string address = silent.url().substr(std::string("http://").size());
    test::RunningService instance(sharing("redis://" + address.substr(0, address.size() - 1), RedisSettings {}.timeout));
    EXPECT_EQ(check(instance.port(), repository("/quiet/")), kOneUpdate);
    EXPECT_NE(health(instance.port()).find(R"("unreachable":1)"), std::string::npos);
}

// What another instance could not have written, under the key where the index belongs: refused,
// read from the repository instead, and replaced by what was read. A Redis that refuses writes
// costs nothing but the sharing.
TEST_F(SharedCacheTest, RefusesWhatItCannotTrustInRedisAndPutsRightWhatItRead)
{
    RedisServer redis;
    test::RunningService instance(sharing(redis.url()));
    const std::string good = encodeIndex(RepositoryIndex { true, { { "com.example.tweak", "2.0" } } });
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> commands; // for the index key, "KEY"
    } cases[] = {
        { "cut short", { { "SET", "KEY", good.substr(0, good.size() - 2) } } },
        { "another format version", { { "SET", "KEY", std::string("TWIX\x02", 5) + good.substr(5) } } },
        { "not a string", { { "RPUSH", "KEY", good } } },
        { "larger than any index", { { "SETRANGE", "KEY", std::to_string(SharedIndexCache::kMaxValueBytes), "x" } } },
        { "a full Redis refusing writes", { { "CONFIG", "SET", "maxmemory-policy", "noeviction" }, { "CONFIG", "SET", "maxmemory", "1" } } },
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/r" + std::to_string(number++) + "/";
        const auto repo = repository(path);
        const long refusedBefore = counter(instance.port(), "refused");
        for (auto command : c.commands) {
            for (auto& argument : command)
                argument = argument == "KEY" ? keyOf(repo) : argument;
            redis.command(command);
        }
        EXPECT_EQ(check(instance.port(), repo), kOneUpdate);
        EXPECT_EQ(m_repositories.hits(path + "Packages"), 1);
        if (c.commands.front().front() == "CONFIG") {
            redis.command({ "CONFIG", "SET", "maxmemory", "0" });
            continue;
        }
        EXPECT_GT(counter(instance.port(), "refused"), refusedBefore);
        EXPECT_TRUE(eventually([&] { return decodeIndex(redis.command({ "GET", keyOf(repo) }), 10).has_value(); })); // replaced
    }
}

TEST(RedisAddressTest, TakesNumericAddressesAndUnixSocketsOnly)
{
    std::string error;
    const auto plain = parseRedisAddress("redis://127.0.0.1", error);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->address, "127.0.0.1");
    EXPECT_EQ(plain->port, 6379);
    const auto full = parseRedisAddress("redis://:s3cret@10.0.0.2:6380/2", error);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->password, "s3cret");
    EXPECT_EQ(full->port, 6380);
    EXPECT_EQ(full->database, 2);
    const auto six = parseRedisAddress("redis://[::1]:7000", error);
    ASSERT_TRUE(six);
    EXPECT_EQ(six->address, "::1");
    EXPECT_EQ(six->port, 7000);
    const auto socket = parseRedisAddress("unix:/run/redis/redis.sock?db=3", error);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->socketPath, "/run/redis/redis.sock");
    EXPECT_EQ(socket->database, 3);
    EXPECT_EQ(parseRedisAddress("unix:///run/redis.sock", error)->socketPath, "/run/redis.sock");

    for (const char* refused : { "redis://localhost", "redis://cache.example:6379", "http://10.0.0.2", "redis://10.0.0.2:0",
             "redis://10.0.0.2:99999", "redis://10.0.0.2/one", "redis://[::1", "unix:run/redis.sock", "unix:/run/r.sock?database=1" }) {
        SCOPED_TRACE(refused);
        error.clear();
        EXPECT_FALSE(parseRedisAddress(refused, error));
        EXPECT_NE(error.find(refused), std::string::npos);
    }
}

} // namespace
} // namespace tw::service
