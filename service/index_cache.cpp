#include "service/index_cache.h"

#include "service/memory_release.h"

#include <algorithm>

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

// After a read that held this much, the allocator gives its free pages back to the system.
constexpr std::size_t kTrimAfterBytes = 8 * 1024 * 1024;

} // namespace

// One read's share of the cache's size bound, reserved a quarter mebibyte at a time so the reader
// seldom takes the lock; all of it goes back when the read ends (the kept index is then charged as
// stored).
class IndexCache::ReadAllowance final : public MemoryAllowance {
public:
    explicit ReadAllowance(IndexCache& cache)
        : m_cache(cache)
    {
    }
    ~ReadAllowance() override { m_cache.giveBack(m_granted); }
    ReadAllowance(const ReadAllowance&) = delete;
    ReadAllowance& operator=(const ReadAllowance&) = delete;

    bool take(std::size_t bytes) override
    {
        constexpr std::size_t kGrant = 256 * 1024;
        if (bytes > m_left) {
            const std::size_t need = bytes - m_left;
            std::size_t grant = std::max(need, kGrant);
            if (!m_cache.reserve(grant)) {
                grant = need;
                if (!m_cache.reserve(grant))
                    return false;
            }
            m_granted += grant;
            m_left += grant;
        }
        m_left -= bytes;
        return true;
    }

    std::size_t granted() const { return m_granted; }

private:
    IndexCache& m_cache;
    std::size_t m_granted { 0 };
    std::size_t m_left { 0 };
};

IndexCache::IndexCache(Reader reader, CacheSettings settings, Clock clock)
    : m_reader(std::move(reader))
    , m_settings(settings)
    , m_clock(std::move(clock))
{
    m_settings.readers = std::max<std::size_t>(m_settings.readers, 1);
    m_settings.readersPerRequest = std::max<std::size_t>(m_settings.readersPerRequest, 1);
    m_requesters.emplace(0, Requester {});
}

IndexCache::~IndexCache()
{
    stop();
    std::unique_lock lock(m_mutex);
    m_readEnded.wait(lock, [this] { return m_running == 0; });
}

void IndexCache::stop()
{
    std::vector<JobPointer> abandoned;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& [id, requester] : m_requesters) {
            for (auto& job : requester.queue) {
                if (!job->started) {
                    job->started = true; // answered here, once, however many queues hold it
                    --m_untakenJobs;
                    abandoned.push_back(job);
                    if (auto entry = m_entries.find(job->key); entry != m_entries.end() && entry->second.job == job)
                        m_entries.erase(entry);
                }
            }
            requester.queue.clear();
        }
    }
    for (auto& job : abandoned)
        job->promise.set_value(unavailable());
}

IndexCache::Share::Share(IndexCache& cache)
    : m_cache(cache)
    , m_id(cache.addRequester())
{
}

IndexCache::Share::~Share()
{
    m_cache.removeRequester(m_id);
}

std::shared_future<IndexPointer> IndexCache::Share::lookup(const std::string& repositoryURL, const std::string& releaseAddress)
{
    return m_cache.lookup(m_id, repositoryURL, releaseAddress);
}

std::shared_future<IndexPointer> IndexCache::lookup(const std::string& repositoryURL, const std::string& releaseAddress)
{
    return lookup(0, repositoryURL, releaseAddress);
}

std::uint64_t IndexCache::addRequester()
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextRequester++;
    m_requesters.emplace(id, Requester {});
    return id;
}

void IndexCache::removeRequester(std::uint64_t id)
{
    std::vector<JobPointer> dropped;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_requesters.find(id);
        if (found == m_requesters.end())
            return;
        for (auto& job : found->second.queue) {
            if (job->started || --job->waiters > 0)
                continue;
            // Nobody waits for this read any more: it is not made, and a later lookup asks afresh.
            job->started = true;
            --m_untakenJobs;
            dropped.push_back(job);
            if (auto entry = m_entries.find(job->key); entry != m_entries.end() && entry->second.job == job)
                m_entries.erase(entry);
        }
        m_requesters.erase(found);
    }
    for (auto& job : dropped)
        job->promise.set_value(unavailable());
}

std::shared_future<IndexPointer> IndexCache::lookup(std::uint64_t requesterId, const std::string& repositoryURL, const std::string& releaseAddress)
{
    // The two texts cannot hold a line break that means anything in an address; it keeps keys apart.
    std::string key = repositoryURL + '\n' + releaseAddress;
    std::unique_lock lock(m_mutex);
    auto requester = m_requesters.find(requesterId);
    if (requester == m_requesters.end())
        requester = m_requesters.find(0);
    auto& queue = requester->second.queue;
    if (auto found = m_entries.find(key); found != m_entries.end()) {
        Entry& entry = found->second;
        if (!entry.ready) {
            // Its read is to come or under way: wait for the same one, and let it count as this
            // request's too, so a request whose share is spent does not hold it back.
            const auto& job = entry.job;
            auto index = entry.index;
            if (job && !job->started && std::find(queue.begin(), queue.end(), job) == queue.end() && queue.size() < m_settings.maxQueued) {
                queue.push_back(job);
                ++job->waiters;
                lock.unlock();
                startReads();
            }
            return index;
        }
        if (m_clock() < entry.freshUntil) {
            m_recency.splice(m_recency.begin(), m_recency, entry.recency);
            return entry.index;
        }
        erase(found);
    }
    if (m_stopping || queue.size() >= m_settings.maxQueued)
        return readyFuture(unavailable());

    auto job = std::make_shared<Job>();
    job->key = key;
    job->repositoryURL = repositoryURL;
    job->releaseAddress = releaseAddress;
    job->waiters = 1;
    auto index = job->promise.get_future().share();
    m_entries.emplace(key, Entry { index, job });
    queue.push_back(std::move(job));
    ++m_untakenJobs;
    lock.unlock();
    startReads();
    return index;
}

bool IndexCache::takeJob(JobPointer& job, std::uint64_t& requesterId)
{
    // Turns go round the requesters from the one after the last served; among those with work and
    // share left, the one with the fewest reads under way goes first.
    Requester* best = nullptr;
    std::uint64_t bestId = 0;
    auto consider = [&](std::uint64_t id, Requester& requester) {
        while (!requester.queue.empty() && requester.queue.front()->started)
            requester.queue.pop_front(); // another request's share took it
        if (requester.queue.empty() || requester.running >= m_settings.readersPerRequest)
            return;
        if (!best || requester.running < best->running) {
            best = &requester;
            bestId = id;
        }
    };
    const auto split = m_requesters.upper_bound(m_lastServed);
    for (auto it = split; it != m_requesters.end(); ++it)
        consider(it->first, it->second);
    for (auto it = m_requesters.begin(); it != split; ++it)
        consider(it->first, it->second);
    if (!best)
        return false;
    job = std::move(best->queue.front());
    best->queue.pop_front();
    job->started = true;
    --m_untakenJobs;
    ++best->running;
    requesterId = bestId;
    m_lastServed = bestId;
    return true;
}

void IndexCache::startReads()
{
    for (;;) {
        JobPointer job;
        std::uint64_t requesterId = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping || m_running >= m_settings.readers || !takeJob(job, requesterId))
                return;
            ++m_running;
            job->allowance = std::make_unique<ReadAllowance>(*this);
        }
        // The reader may end the read before it returns; the job is kept alive by the call.
        try {
            m_reader(job->repositoryURL, job->releaseAddress, *job->allowance,
                [this, job, requesterId](RepositoryIndex read, std::optional<std::chrono::milliseconds> freshFor) {
                    finishRead(job, requesterId, std::move(read), freshFor);
                });
        } catch (...) {
            finishRead(job, requesterId, RepositoryIndex {}, std::nullopt);
        }
    }
}

void IndexCache::finishRead(const JobPointer& job, std::uint64_t requesterId, RepositoryIndex read, std::optional<std::chrono::milliseconds> freshFor)
{
    const std::size_t held = job->allowance ? job->allowance->granted() : 0;
    IndexPointer index = unavailable();
    try {
        if (read.available)
            index = std::make_shared<const RepositoryIndex>(std::move(read));
    } catch (...) {
    }
    job->allowance.reset(); // its reservation goes back; the kept index is charged as stored
    if (held >= kTrimAfterBytes)
        releaseFreeMemory();
    // Stored first, so whoever got the index sees the cache already holding it.
    store(job->key, index, freshFor);
    job->promise.set_value(index);
    {
        std::lock_guard lock(m_mutex);
        --m_running;
        if (auto requester = m_requesters.find(requesterId); requester != m_requesters.end())
            --requester->second.running;
    }
    m_readEnded.notify_all();
    startReads(); // the request's share has room again
}

bool IndexCache::reserve(std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    while (m_bytes + m_reserved + bytes > m_settings.maxBytes && !m_recency.empty())
        erase(m_entries.find(m_recency.back()));
    if (m_bytes + m_reserved + bytes > m_settings.maxBytes)
        return false;
    m_reserved += bytes;
    return true;
}

void IndexCache::giveBack(std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_reserved -= bytes;
}

void IndexCache::store(const std::string& key, const IndexPointer& index, std::optional<std::chrono::milliseconds> freshFor)
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return;
    Entry& entry = found->second;
    const auto now = m_clock();
    entry.ready = true;
    entry.job.reset();
    const std::chrono::milliseconds ownTime = index->available ? m_settings.freshFor : m_settings.failureFreshFor;
    entry.freshUntil = now + std::min(freshFor.value_or(ownTime), std::chrono::milliseconds(ownTime));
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
    return m_bytes + m_reserved;
}

std::size_t IndexCache::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::size_t IndexCache::readsUnderWay() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

std::size_t IndexCache::readsWaiting() const
{
    std::lock_guard lock(m_mutex);
    return m_untakenJobs;
}

} // namespace tw::service
