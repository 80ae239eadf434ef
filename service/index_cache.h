// Repository indexes kept between requests: read once for every device that asks for the same
// repository while it is fresh, by a fixed set of reader threads.
#pragma once

#include "service/repository_reader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tw::service {

using IndexPointer = std::shared_ptr<const RepositoryIndex>;

struct CacheSettings {
    std::chrono::seconds freshFor { 600 };       // a repository that was read
    std::chrono::seconds failureFreshFor { 60 }; // a repository that could not be read
    std::size_t maxBytes { 256 * 1024 * 1024 };  // of all indexes kept
    std::size_t readers { 8 };                   // repositories read at once
    std::size_t maxQueued { 4096 };              // repositories waiting for a reader
};

class IndexCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Reads one repository; it should end soon once stopping becomes true.
    using Reader = std::function<RepositoryIndex(const std::string& repositoryURL, const std::string& releaseAddress,
        const std::atomic<bool>& stopping)>;

    IndexCache(Reader reader, CacheSettings settings, Clock clock = std::chrono::steady_clock::now);
    // Ends the readers; lookups still waiting get an unavailable index.
    ~IndexCache();
    IndexCache(const IndexCache&) = delete;
    IndexCache& operator=(const IndexCache&) = delete;

    // The repository's index: at once when it is fresh in the cache, else when its one read ends.
    // When too many reads wait already, an unavailable index at once.
    std::shared_future<IndexPointer> lookup(const std::string& repositoryURL, const std::string& releaseAddress);

    std::size_t bytes() const;
    std::size_t entries() const;

private:
    struct Entry {
        std::shared_future<IndexPointer> index;
        bool ready { false };
        std::chrono::steady_clock::time_point freshUntil;
        std::size_t bytes { 0 };
        std::list<std::string>::iterator recency; // valid when ready
    };
    struct Job {
        std::string key;
        std::string repositoryURL;
        std::string releaseAddress;
        std::promise<IndexPointer> promise;
    };

    void runReader();
    void store(const std::string& key, const IndexPointer& index);
    void erase(std::unordered_map<std::string, Entry>::iterator entry);

    Reader m_reader;
    CacheSettings m_settings;
    Clock m_clock;
    std::atomic<bool> m_stopping { false };

    mutable std::mutex m_mutex;
    std::condition_variable m_jobAdded;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_recency; // most recently used first; ready entries only
    std::size_t m_bytes { 0 };
    std::deque<Job> m_jobs;
    std::vector<std::thread> m_threads;
};

} // namespace tw::service
