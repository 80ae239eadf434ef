// The cache of repository indexes: one read per repository while fresh, however many ask at once.
#include "service/index_cache.h"
#include "service/update_counter.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>

namespace tw::service {
namespace {

using namespace std::chrono_literals;

// Reads answer from a table; each read is counted, and reads can be held until released, as the
// service's fetching would hold them while repositories answer.
class ScriptedReads {
public:
    IndexCache::Reader reader()
    {
        return [this](const std::string& url, const std::string&, MemoryAllowance& allowance, IndexCache::ReadDone done) {
            std::unique_lock lock(m_mutex);
            m_started.push_back(url);
            ++m_reads;
            if (m_hold) {
                m_held.push_back({ url, &allowance, std::move(done) });
                return;
            }
            lock.unlock();
            done(answer(url, allowance), std::nullopt);
        };
    }

    // The repositories whose reads have begun so far.
    std::vector<std::string> started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

    void hold() { m_hold = true; }
    // Ends the reads held so far, and lets later ones end at once.
    void release()
    {
        std::vector<Held> held;
        {
            std::lock_guard lock(m_mutex);
            m_hold = false;
            held.swap(m_held);
        }
        for (auto& read : held)
            read.done(answer(read.url, *read.allowance), std::nullopt);
    }
    int reads() const { return m_reads; }
    std::size_t m_versionLength { 1 };
    std::size_t m_charge { 0 }; // taken from the allowance by each read

private:
    struct Held {
        std::string url;
        MemoryAllowance* allowance;
        IndexCache::ReadDone done;
    };

    RepositoryIndex answer(const std::string& url, MemoryAllowance& allowance) const
    {
        RepositoryIndex index;
        if (m_charge > 0 && !allowance.take(m_charge))
            return index;
        index.available = url.find("down") == std::string::npos;
        if (index.available)
            index.versions = { { url + ".pkg", std::string(m_versionLength, '1') } };
        return index;
    }

    std::mutex m_mutex;
    std::atomic<int> m_reads { 0 };
    bool m_hold { false };
    std::vector<std::string> m_started;
    std::vector<Held> m_held;
};

struct ManualClock {
    std::chrono::steady_clock::time_point now {};
    IndexCache::Clock function()
    {
        return [this] { return now; };
    }
};

CacheSettings settings()
{
    CacheSettings settings;
    settings.freshFor = 600s;
    settings.failureFreshFor = 60s;
    settings.readers = 4;
    return settings;
}

TEST(IndexCacheTest, ReadsEachRepositoryOnceForEveryoneWhoAsksAtOnce)
{
    ScriptedReads reads;
    reads.hold();
    IndexCache cache(reads.reader(), settings());
    std::vector<std::shared_future<IndexPointer>> answers(16);
    std::vector<std::thread> devices;
    for (auto& answer : answers)
        devices.emplace_back([&] { answer = cache.lookup("http://r/", "http://r/Release"); });
    for (auto& device : devices)
        device.join();
    reads.release();
    for (auto& answer : answers) {
        ASSERT_TRUE(answer.get()->available);
        EXPECT_EQ(answer.get(), answers.front().get());
    }
    EXPECT_EQ(reads.reads(), 1);
}

TEST(IndexCacheTest, ReadsAgainOnceStaleAndSoonerAfterAFailure)
{
    ScriptedReads reads;
    ManualClock clock;
    IndexCache cache(reads.reader(), settings(), clock.function());
    auto lookUp = [&](const std::string& url) { return cache.lookup(url, url + "Release").get(); };

    EXPECT_TRUE(lookUp("http://up/")->available);
    EXPECT_FALSE(lookUp("http://down/")->available);
    EXPECT_EQ(reads.reads(), 2);

    clock.now += 59s;
    lookUp("http://up/");
    lookUp("http://down/");
    EXPECT_EQ(reads.reads(), 2);

    clock.now += 1s; // the failure is stale now, the index is not
    lookUp("http://up/");
    lookUp("http://down/");
    EXPECT_EQ(reads.reads(), 3);

    clock.now += 540s;
    lookUp("http://up/");
    EXPECT_EQ(reads.reads(), 4);
    EXPECT_EQ(cache.entries(), 1u); // the stale failure is swept out on the way
}

TEST(IndexCacheTest, KeepsWithinItsSizeDroppingTheLeastRecentlyUsed)
{
    ScriptedReads reads;
    reads.m_versionLength = 10000;
    auto bounded = settings();
    bounded.maxBytes = 25000; // room for two indexes
    IndexCache cache(reads.reader(), bounded);
    auto lookUp = [&](const std::string& url) { cache.lookup(url, url + "Release").get(); };
    lookUp("http://a/");
    lookUp("http://b/");
    lookUp("http://a/"); // a is now the more recent
    lookUp("http://c/"); // b goes
    EXPECT_EQ(reads.reads(), 3);
    EXPECT_LE(cache.bytes(), bounded.maxBytes);
    lookUp("http://a/");
    lookUp("http://c/");
    EXPECT_EQ(reads.reads(), 3);
    lookUp("http://b/");
    EXPECT_EQ(reads.reads(), 4);
}

TEST(IndexCacheTest, ReadsUnderWayDrawOnTheSizeBoundToo)
{
    ScriptedReads reads;
    reads.m_versionLength = 10000;
    auto bounded = settings();
    bounded.maxBytes = 25000;
    IndexCache cache(reads.reader(), bounded);
    auto lookUp = [&](const std::string& url) { return cache.lookup(url, url + "Release").get()->available; };

    reads.m_charge = 30000; // more than the whole cache: the repository cannot be read
    EXPECT_FALSE(lookUp("http://huge/"));
    EXPECT_LT(cache.bytes(), 1000u); // the failure's record only

    reads.m_charge = 10000;
    EXPECT_TRUE(lookUp("http://a/"));
    EXPECT_TRUE(lookUp("http://b/"));
    EXPECT_TRUE(lookUp("http://c/")); // room made by dropping a, the least recently used
    EXPECT_LE(cache.bytes(), bounded.maxBytes);
    EXPECT_EQ(reads.reads(), 4);
    lookUp("http://c/");
    lookUp("http://a/");
    EXPECT_EQ(reads.reads(), 5);
}

TEST(IndexCacheTest, RefusesReadsBeyondItsQueueAndAnswersWaitersWhenItStops)
{
    ScriptedReads reads;
    reads.hold();
    auto small = settings();
    small.readers = 1;
    small.maxQueued = 1;
    IndexCache cache(reads.reader(), small);
    auto reading = cache.lookup("http://a/", "http://a/Release");
    ASSERT_EQ(reads.started().size(), 1u); // the one read under way holds a: b waits in the queue, c finds it full
    auto queued = cache.lookup("http://b/", "http://b/Release");
    auto refused = cache.lookup("http://c/", "http://c/Release");
    ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(refused.get()->available);

    cache.stop(); // the queued lookup is answered at once, the read under way when it ends
    ASSERT_EQ(queued.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(queued.get()->available);
    EXPECT_NE(reading.wait_for(0s), std::future_status::ready);
    reads.release();
    ASSERT_EQ(reading.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(reading.get()->available);
    EXPECT_EQ(reads.reads(), 1);
}

TEST(IndexCacheTest, EachRequestGetsItsShareOfTheReadersAndDropsWhatItNoLongerNeeds)
{
    ScriptedReads reads;
    reads.hold();
    auto shared = settings();
    shared.readers = 4;
    shared.readersPerRequest = 2;
    IndexCache cache(reads.reader(), shared);
    std::vector<std::shared_future<IndexPointer>> hostile;
    std::shared_future<IndexPointer> good;
    {
        IndexCache::Share hostileShare(cache);
        for (const char* url : { "http://h1/", "http://h2/", "http://h3/", "http://h4/", "http://h5/", "http://h6/" })
            hostile.push_back(hostileShare.lookup(url, std::string(url) + "Release"));
        EXPECT_EQ(reads.started().size(), 2u); // two read, four wait for the share

        IndexCache::Share goodShare(cache);
        good = goodShare.lookup("http://good/", "http://good/Release");
        // A queued repository asked for by another request is read within that request's share.
        const auto alsoAsked = goodShare.lookup("http://h6/", "http://h6/Release");
        const auto started = reads.started();
        ASSERT_EQ(started.size(), 4u);
        EXPECT_NE(std::find(started.begin(), started.end(), "http://good/"), started.end());
        EXPECT_NE(std::find(started.begin(), started.end(), "http://h6/"), started.end());
    } // both requests end: what nobody waits for any more is never read
    for (std::size_t i = 2; i < 5; ++i) {
        ASSERT_EQ(hostile[i].wait_for(0s), std::future_status::ready);
        EXPECT_FALSE(hostile[i].get()->available);
    }
    reads.release();
    EXPECT_TRUE(good.get()->available);
    EXPECT_TRUE(hostile[5].get()->available);
    EXPECT_EQ(reads.reads(), 4);
    EXPECT_EQ(cache.lookup("http://h3/", "http://h3/Release").get()->available, true); // asked afresh
    EXPECT_EQ(reads.reads(), 5);
}

TEST(UpdateCounterTest, CountsWhatIsReadByTheDeadlineFromTheFirstRepositoriesEachOnce)
{
    ScriptedReads reads;
    IndexCache cache(reads.reader(), settings());
    CheckRequest request;
    request.repositories = { { "http://a/", "http://a/Release" }, { "http://a/", "http://a/Release" }, { "http://b/", "http://b/Release" },
        { "http://c/", "http://c/Release" } };
    // Each repository offers "URL.pkg" at version 1.
    request.packages = { { "http://a/.pkg", "0" }, { "http://b/.pkg", "0" }, { "http://c/.pkg", "2" }, { "http://b/.pkg", "1" } };
    CountLimits limits;
    limits.maxRepositories = 2; // a and b; c is never read
    const UpdateCount counted = countUpdates(request, cache, std::chrono::steady_clock::now() + tw::test::kHangGuard, limits);
    EXPECT_EQ(counted.updateCount, 2);
    EXPECT_EQ(counted.repositoriesChecked, 3u) << "a twice, as the request lists it, and b";
    EXPECT_EQ(counted.unreadable, std::vector<std::string> { "http://c/" });
    EXPECT_EQ(reads.reads(), 2);

    // A repository still being read when the time is up counts nothing, and is named once.
    ScriptedReads slow;
    slow.hold();
    IndexCache slowCache(slow.reader(), settings());
    const UpdateCount late = countUpdates(request, slowCache, std::chrono::steady_clock::now(), limits);
    EXPECT_EQ(late.updateCount, 0);
    EXPECT_EQ(late.repositoriesChecked, 0u);
    EXPECT_EQ(late.unreadable, (std::vector<std::string> { "http://a/", "http://b/", "http://c/" }));
    slow.release();
}

// Every counted update is named in request order while the names stay within both limits; past
// either, none is named and the count still holds.
TEST(UpdateCounterTest, NamesTheUpdatesInRequestOrderWhileWithinTheLimits)
{
    ScriptedReads reads;
    IndexCache cache(reads.reader(), settings());
    CheckRequest request;
    request.repositories = { { "http://a/", "http://a/Release" }, { "http://b/", "http://b/Release" } };
    // Each repository offers "URL.pkg" at version 1; the third is not newer, the fourth not offered.
    request.packages = { { "http://b/.pkg", "0" }, { "http://a/.pkg", "0~rc" }, { "http://a/.pkg", "1" }, { "other", "0" } };
    const std::vector<std::pair<std::string, std::string>> both { { "http://b/.pkg", "0" }, { "http://a/.pkg", "0~rc" } };
    struct Case {
        const char* what;
        std::size_t maxNamed;
        std::size_t maxNamedBytes;
        bool named;
    };
    // The two named updates take 13 + 1 + 1 and 13 + 4 + 1 bytes.
    for (const Case& c : { Case { "within both", 2, 33, true }, Case { "one too many", 1, 33, false }, Case { "one byte too many", 2, 32, false } }) {
        SCOPED_TRACE(c.what);
        CountLimits limits;
        limits.maxUpdatesNamed = c.maxNamed;
        limits.maxUpdatesNamedBytes = c.maxNamedBytes;
        const UpdateCount counted = countUpdates(request, cache, std::chrono::steady_clock::now() + tw::test::kHangGuard, limits);
        EXPECT_EQ(counted.updateCount, 2);
        EXPECT_EQ(counted.updatesNamed, c.named);
        std::vector<std::pair<std::string, std::string>> named;
        for (const auto& update : counted.updates) {
            EXPECT_EQ(update.available, "1");
            named.emplace_back(update.bundle, update.version);
        }
        EXPECT_EQ(named, c.named ? both : decltype(both) {});
    }
}

TEST(UpdateCounterTest, NamesTheUnreadableRepositoriesInRequestOrderUpToTheLimit)
{
    ScriptedReads reads; // a repository whose URL says "down" cannot be read
    IndexCache cache(reads.reader(), settings());
    CheckRequest request;
    for (const char* url : { "http://down1/", "http://up1/", "http://down2/", "http://down1/", "http://down3/", "http://up2/", "http://down4/" })
        request.repositories.emplace_back(url, std::string(url) + "Release");
    // The same URL with another Release address is another repository, named once all the same.
    request.repositories.emplace_back("http://down2/", "http://down2/dists/other/Release");
    CountLimits limits;
    limits.maxUnreadableListed = 3;
    const UpdateCount counted = countUpdates(request, cache, std::chrono::steady_clock::now() + tw::test::kHangGuard, limits);
    EXPECT_EQ(counted.repositoriesChecked, 2u);
    EXPECT_EQ(counted.unreadable, (std::vector<std::string> { "http://down1/", "http://down2/", "http://down3/" }));
}

} // namespace
} // namespace tw::service
