#include "service/index_cache.h"

namespace tw::service {

namespace {

IndexPointer unavailable()
{
    static const IndexPointer index = std::make_shared<const RepositoryIndex>();
    return index;
}

std::shared_future<IndexPointer> readyFuture(IndexPointer index)
{
    std::promise<IndexPointer> promise;
    promise.set_value(std::move(index));
    return promise.get_future().share();
}

} // namespace

IndexCache::IndexCache(Reader reader, CacheSettings settings, Clock clock)
    : m_reader(std::move(reader))
    , m_settings(settings)
    , m_clock(std::move(clock))
{
    for (std::size_t i = 0; i < std::max<std::size_t>(m_settings.readers, 1); ++i)
        m_threads.emplace_back([this] { runReader(); });
}

IndexCache::~IndexCache()
{
    std::deque<Job> abandoned;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        abandoned.swap(m_jobs);
    }
    m_jobAdded.notify_all();
    for (auto& job : abandoned)
        job.promise.set_value(unavailable());
    for (auto& thread : m_threads)
        thread.join();
}

std::shared_future<IndexPointer> IndexCache::lookup(const std::string& repositoryURL, const std::string& releaseAddress)
{
    // The two texts cannot hold a line break that means anything in an address; it keeps keys apart.
    std::string key = repositoryURL + '\n' + releaseAddress;
    std::lock_guard lock(m_mutex);
    if (auto found = m_entries.find(key); found != m_entries.end()) {
        Entry& entry = found->second;
        if (!entry.ready)
            return entry.index; // its read is under way: wait for the same one
        if (m_clock() < entry.freshUntil) {
            m_recency.splice(m_recency.begin(), m_recency, entry.recency);
            return entry.index;
        }
        erase(found);
    }
    if (m_stopping || m_jobs.size() >= m_settings.maxQueued)
        return readyFuture(unavailable());

    Job job { key, repositoryURL, releaseAddress, {} };
    auto index = job.promise.get_future().share();
    m_entries.emplace(key, Entry { index });
    m_jobs.push_back(std::move(job));
    m_jobAdded.notify_one();
    return index;
}

void IndexCache::runReader()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_jobAdded.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        IndexPointer index;
        try {
            index = std::make_shared<const RepositoryIndex>(m_reader(job.repositoryURL, job.releaseAddress, m_stopping));
        } catch (...) {
            index = unavailable();
        }
        // Stored first, so whoever got the index sees the cache already holding it.
        store(job.key, index);
        job.promise.set_value(index);
    }
}

void IndexCache::store(const std::string& key, const IndexPointer& index)
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return;
    Entry& entry = found->second;
    const auto now = m_clock();
    entry.ready = true;
    entry.freshUntil = now + (index->available ? m_settings.freshFor : m_settings.failureFreshFor);
    entry.bytes = footprint(index->versions) + key.size();
    m_recency.push_front(key);
    entry.recency = m_recency.begin();
    m_bytes += entry.bytes;

    // Over the bound, the least recently used go first; stale ones go too while we are at it.
    while (m_bytes > m_settings.maxBytes && !m_recency.empty())
        erase(m_entries.find(m_recency.back()));
    for (auto it = m_recency.begin(); it != m_recency.end();) {
        auto stale = m_entries.find(*it++);
        if (stale->second.freshUntil <= now)
            erase(stale);
    }
}

void IndexCache::erase(std::unordered_map<std::string, Entry>::iterator entry)
{
    if (entry->second.ready) {
        m_bytes -= entry->second.bytes;
        m_recency.erase(entry->second.recency);
    }
    m_entries.erase(entry);
}

std::size_t IndexCache::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::size_t IndexCache::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace tw::service
