// Where an index comes from when this instance does not hold it: the index the instances share in
// Redis (when there is one), else the repository itself, read by one instance of the cluster at a
// time while the others wait for what it shares, or, after a while, read it themselves.
// Everything runs on one event loop; reads are handed over from any thread.
#pragma once

#include "service/curl_fetcher.h"
#include "service/event_loop.h"
#include "service/index_cache.h"
#include "service/redis_connection.h"
#include "service/repository_reader.h"
#include "service/shared_index_cache.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tw::service {

struct SourceSettings {
    FetchSettings fetch;
    ReadLimits limits;
    // How long what this instance reads is shared: the cache's own times.
    std::chrono::seconds freshFor { 600 };
    std::chrono::seconds failureFreshFor { 60 };
    std::optional<RedisSettings> redis; // no shared cache without
    // While another instance reads a repository, this one looks for what it shared this often.
    std::chrono::milliseconds lookEvery { 100 };
};

class IndexSource {
public:
    // What /health reports; any thread.
    struct Health {
        std::size_t fetching;      // reads going to repositories
        std::size_t waitingShared; // reads waiting for another instance's
        bool shared;               // a shared cache is set up
        std::string connection;    // to Redis: "connecting", "connected" or "down"
        std::uint64_t found, missing, refused, unreachable, stored;
    };

    IndexSource(EventLoop& loop, SourceSettings settings);
    ~IndexSource();
    IndexSource(const IndexSource&) = delete;
    IndexSource& operator=(const IndexSource&) = delete;

    // Any thread: the cache's reader. After stop(), an unavailable index at once.
    void read(const std::string& repositoryURL, const std::string& releaseAddress, MemoryAllowance& allowance, IndexCache::ReadDone done);
    IndexCache::Reader reader()
    {
        return [this](const std::string& url, const std::string& release, MemoryAllowance& allowance, IndexCache::ReadDone done) {
            read(url, release, allowance, std::move(done));
        };
    }

    // Any thread but the loop's: ends every read under way now (each gets an unavailable index).
    void stop();

    Health health() const;

private:
    struct Read;

    void begin(std::unique_ptr<Read> read);
    void look(std::uint64_t id);
    void claimOrWait(std::uint64_t id);
    void wait(std::uint64_t id);
    void fetch(std::uint64_t id);
    void step(std::uint64_t id);
    void finish(std::uint64_t id, RepositoryIndex index, std::optional<std::chrono::milliseconds> freshFor);
    Read* find(std::uint64_t id);
    std::chrono::milliseconds sharedFor(bool available) const;

    EventLoop& m_loop;
    SourceSettings m_settings;
    std::string m_claimPrefix; // this process's, so its claims are told from the others'
    std::atomic<bool> m_stopped { false };

    // On the loop's thread.
    std::unique_ptr<CurlFetcher> m_fetcher;
    std::unique_ptr<RedisConnection> m_redis;
    std::unique_ptr<SharedIndexCache> m_shared;
    std::map<std::uint64_t, std::unique_ptr<Read>> m_reads;
    std::uint64_t m_nextRead { 1 };
    bool m_stopping { false };

    std::atomic<std::size_t> m_fetching { 0 };
    std::atomic<std::size_t> m_waiting { 0 };
};

} // namespace tw::service
