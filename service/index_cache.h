// Repository indexes kept between requests: read once for every device that asks for the same
// repository while it is fresh, with a bounded number of reads under way, shared fairly between
// requests.
#pragma once

#include "service/repository_reader.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tw::service {

using IndexPointer = std::shared_ptr<const RepositoryIndex>;

struct CacheSettings {
    std::chrono::seconds freshFor { 600 };       // a repository that was read
    std::chrono::seconds failureFreshFor { 60 }; // a repository that could not be read
    std::size_t maxBytes { 256 * 1024 * 1024 };  // of all indexes kept
    std::size_t readers { 512 };                 // repositories read at once
    // One request's repositories read at once: however slow its repositories, a request holds no
    // more reads than this, and the others are left to the other requests.
    std::size_t readersPerRequest { 3 };
    std::size_t maxQueued { 4096 }; // repositories of one request waiting for their read
};

class IndexCache {
    struct Job;
    struct Requester;

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A read's end: the index, and how long it stays fresh when not the cache's own time (an index
    // another instance read has only what is left of its time).
    using ReadDone = std::function<void(RepositoryIndex index, std::optional<std::chrono::milliseconds> freshFor)>;
    // Begins reading one repository, without waiting for it; done is called once, from any thread,
    // possibly before the reader returns. What the read keeps it takes from the allowance (valid until
    // done), which draws on the cache's size bound (dropping the least recently used indexes to make
    // room), so indexes being read and indexes kept stay within it together.
    using Reader = std::function<void(const std::string& repositoryURL, const std::string& releaseAddress, MemoryAllowance& allowance,
        ReadDone done)>;

    IndexCache(Reader reader, CacheSettings settings, Clock clock = std::chrono::steady_clock::now);
    // stop(), then waits for the reads under way: the reader must end them (the service stops its
    // fetching first).
    ~IndexCache();
    IndexCache(const IndexCache&) = delete;
    IndexCache& operator=(const IndexCache&) = delete;

    // One request's lookups: at most readersPerRequest of them read at once, taking turns with the
    // other requests (the request with the fewest reads under way goes first). When it ends, the
    // reads it asked for that have not started and that no other request waits for are dropped.
    class Share {
    public:
        explicit Share(IndexCache& cache);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        std::shared_future<IndexPointer> lookup(const std::string& repositoryURL, const std::string& releaseAddress);

    private:
        IndexCache& m_cache;
        std::uint64_t m_id;
    };

    // The repository's index: at once when it is fresh in the cache, else when its one read ends.
    // When too many reads wait already, an unavailable index at once. Lookups made here share one
    // request's share of the readers.
    std::shared_future<IndexPointer> lookup(const std::string& repositoryURL, const std::string& releaseAddress);

    // Lookups still waiting for a read not begun get an unavailable index, and so do later ones
    // that the cache does not hold; reads under way end as the reader ends them.
    void stop();

    // Of the indexes kept, and reserved by the reads under way.
    std::size_t bytes() const;
    std::size_t entries() const;
    std::size_t readsUnderWay() const;
    std::size_t readsWaiting() const;

private:
    class ReadAllowance;

    struct Job {
        std::string key;
        std::string repositoryURL;
        std::string releaseAddress;
        std::promise<IndexPointer> promise;
        std::size_t waiters { 0 }; // requesters with the job in their queue
        bool started { false };
        std::unique_ptr<ReadAllowance> allowance; // while it is read
    };
    using JobPointer = std::shared_ptr<Job>;
    struct Requester {
        std::deque<JobPointer> queue;
        std::size_t running { 0 };
    };
    struct Entry {
        std::shared_future<IndexPointer> index;
        JobPointer job; // while its read is to come or under way
        bool ready { false };
        std::chrono::steady_clock::time_point freshUntil;
        std::size_t bytes { 0 };
        std::list<std::string>::iterator recency; // valid when ready
    };

    std::shared_future<IndexPointer> lookup(std::uint64_t requester, const std::string& repositoryURL, const std::string& releaseAddress);
    std::uint64_t addRequester();
    void removeRequester(std::uint64_t id);
    // The next job to read and whose share it counts against; under m_mutex.
    bool takeJob(JobPointer& job, std::uint64_t& requester);
    // Begins the reads there is room for.
    void startReads();
    void finishRead(const JobPointer& job, std::uint64_t requester, RepositoryIndex read, std::optional<std::chrono::milliseconds> freshFor);
    bool reserve(std::size_t bytes);
    void giveBack(std::size_t bytes);
    void store(const std::string& key, const IndexPointer& index, std::optional<std::chrono::milliseconds> freshFor);
    void erase(std::unordered_map<std::string, Entry>::iterator entry);

    Reader m_reader;
    CacheSettings m_settings;
    Clock m_clock;

    mutable std::mutex m_mutex;
    bool m_stopping { false };
    std::condition_variable m_readEnded;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_recency; // most recently used first; ready entries only
    std::size_t m_bytes { 0 };    // of the indexes kept
    std::size_t m_reserved { 0 }; // by the reads under way
    std::map<std::uint64_t, Requester> m_requesters; // 0: lookups made without a share
    std::uint64_t m_nextRequester { 1 };
    std::uint64_t m_lastServed { 0 }; // turns go round from the requester after this one
    std::size_t m_running { 0 };      // reads under way
    std::size_t m_untakenJobs { 0 };  // queued, not begun, not dropped
};

} // namespace tw::service
