// The repository indexes that the service's instances share through Redis, and the short claims
// that let one instance at a time read a repository for all of them. Only a cache: whatever Redis
// holds is checked like a repository's answer, and whatever goes wrong is an index not found.
#pragma once

#include "service/redis_connection.h"
#include "service/repository_reader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tw::service {

class SharedIndexCache {
public:
    enum class Outcome {
        Found,
        Missing,
        Refused,    // not an index of ours: wrong form or version, cut short, too large
        Unreachable // no answer from Redis
    };
    struct Lookup {
        Outcome outcome;
        RepositoryIndex index;                             // when found
        std::optional<std::chrono::milliseconds> freshFor; // what is left of its time, when Redis knows
    };
    enum class Claim { Taken, Held, Unreachable };

    // What /health reports; read from any thread.
    struct Counters {
        std::atomic<std::uint64_t> found { 0 };
        std::atomic<std::uint64_t> missing { 0 };
        std::atomic<std::uint64_t> refused { 0 };
        std::atomic<std::uint64_t> unreachable { 0 };
        std::atomic<std::uint64_t> stored { 0 };
    };

    // The largest index value taken from Redis or put there; a repository at the name bound takes a
    // few mebibytes.
    static constexpr std::size_t kMaxValueBytes = 64 * 1024 * 1024;

    explicit SharedIndexCache(RedisConnection& redis)
        : m_redis(redis)
    {
    }

    // The name under which a repository (its address and its Release address) is shared: a digest,
    // so that no address, however long, makes a long key.
    static std::string nameFor(const std::string& repositoryURL, const std::string& releaseAddress);

    // On the loop's thread, as are the other members but counters() and reachable(). What is kept of
    // a found index (and the value while it is read) is charged to allowance.
    void find(const std::string& name, std::size_t maxPackages, MemoryAllowance* allowance, std::function<void(Lookup)> done);
    // Claims the reading of the repository for this instance for a while (token says whose claim).
    void claim(const std::string& name, const std::string& token, std::chrono::milliseconds lasting, std::function<void(Claim)> done);
    // Shares what was read for freshFor, and ends this instance's claim (when token is not empty).
    void store(const std::string& name, const std::string& token, const RepositoryIndex& index, std::chrono::milliseconds freshFor);
    // Extends this instance's claim by lasting from now, or ends it, when it is still this instance's.
    void extendClaim(const std::string& name, const std::string& token, std::chrono::milliseconds lasting);
    void endClaim(const std::string& name, const std::string& token);

    const Counters& counters() const { return m_counters; }
    bool reachable() const { return m_redis.state() != RedisConnection::State::Down; }
    std::string connectionState() const { return m_redis.stateName(); }

private:
    struct Finding;
    void readRest(const std::shared_ptr<Finding>& finding);
    void decode(const std::shared_ptr<Finding>& finding);

    RedisConnection& m_redis;
    Counters m_counters;
};

} // namespace tw::service
