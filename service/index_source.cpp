/*
 * Turns index reads handed over from any thread into tasks on one event loop, where each read is
 * kept in a map by id and moves from begin to look, then claimOrWait or wait, then fetch and step,
 * and finally finish, which calls its done. With a reachable shared cache, a read first looks
 * there, then claims the repository so that only one instance reads it while the others poll for
 * what it stores. Callbacks find their read again by id, so a read that finish or stop has already
 * removed is ignored. The fetching and waiting counts are atomics so that health() can read them
 * from any thread.
 */
#include "service/index_source.h"

#include <openssl/rand.h>

#include <array>

namespace tw::service {

namespace {

// A claim is short and renewed while its read goes on, so one left by an instance that died lapses
// soon and another instance reads the repository.
constexpr std::chrono::milliseconds kClaimLasts { 3000 };
constexpr std::chrono::milliseconds kClaimRenewedEvery { 1000 };

// Fills at most 32 random bytes and writes each as two hex digits, so 16 bytes give 32 characters;
// the result makes this process's claim tokens differ from other processes' tokens.
std::string randomHex(std::size_t bytes)
{
    std::array<unsigned char, 32> random {};
    bytes = std::min(bytes, random.size());
    RAND_bytes(random.data(), static_cast<int>(bytes));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        text.push_back(kHex[random[i] >> 4]);
        text.push_back(kHex[random[i] & 15]);
    }
    return text;
}

} // namespace

// State of one read, owned by m_reads from begin until finish or stop; callbacks reach it only by
// id.
struct IndexSource::Read {
    // Zero until begin gives it the next number from m_nextRead.
    std::uint64_t id;
    std::string url;
    std::string release;
    MemoryAllowance* allowance;
    IndexCache::ReadDone done;
    std::string name;  // in the shared cache
    std::string token; // of this read's claim, once taken
    std::chrono::steady_clock::time_point waitUntil;
    // One timer serves both phases: fetch drops the look timer before it sets up claim renewal.
    std::unique_ptr<LoopTimer> timer; // the next look while waiting; the claim's renewal while reading
    bool waiting { false };
    std::unique_ptr<RepositoryReading> reading;
    // The fetcher gets this for every file, so it bounds the whole repository read, not each file.
    std::chrono::steady_clock::time_point deadline;
};

// The fetcher and the Redis objects are built inside the loop, on whose thread all their use
// happens.
IndexSource::IndexSource(EventLoop& loop, SourceSettings settings)
    : m_loop(loop)
    , m_settings(std::move(settings))
    , m_claimPrefix(randomHex(16) + ":")
{
    m_loop.run([this] {
        m_fetcher = std::make_unique<CurlFetcher>(m_loop, m_settings.fetch);
        if (m_settings.redis) {
            m_redis = std::make_unique<RedisConnection>(m_loop, *m_settings.redis);
            m_shared = std::make_unique<SharedIndexCache>(*m_redis);
        }
    });
}

// stop() comes first, so every pending read is answered before the objects it uses are destroyed.
IndexSource::~IndexSource()
{
    stop();
    m_loop.run([this] {
        // The connection first: what waits on it is answered while the rest still stands.
        m_redis.reset();
        m_shared.reset();
        m_fetcher.reset();
    });
}

void IndexSource::read(const std::string& repositoryURL, const std::string& releaseAddress, MemoryAllowance& allowance, IndexCache::ReadDone done)
{
    auto read = std::make_unique<Read>(Read { 0, repositoryURL, releaseAddress, &allowance, std::move(done) });
    if (m_stopped) {
        read->done(RepositoryIndex {}, std::nullopt);
        return;
    }
    // Ownership rides through the posted task as a raw pointer; if the loop refuses the task, the
    // pointer is taken back and the read is answered unavailable here.
    auto* handed = read.release();
    if (!m_loop.post([this, handed] { begin(std::unique_ptr<Read>(handed)); })) {
        std::unique_ptr<Read> back(handed);
        back->done(RepositoryIndex {}, std::nullopt);
    }
}

void IndexSource::stop()
{
    // Only the first call goes on; later calls return at once.
    if (m_stopped.exchange(true))
        return;
    m_loop.run([this] {
        // begin checks this, so reads still queued on the loop are answered unavailable.
        m_stopping = true;
        m_fetcher->cancelAll();
        // Reads are moved out before any is answered, so fetch callbacks that arrive after
        // cancelAll find no read and return. Their counts are undone here because finish never
        // runs for them.
        auto reads = std::move(m_reads);
        m_reads.clear();
        for (auto& [id, read] : reads) {
            if (read->waiting)
                --m_waiting;
            if (read->reading)
                --m_fetching;
            read->done(RepositoryIndex {}, std::nullopt);
        }
    });
}

IndexSource::Health IndexSource::health() const
{
    // Without a shared cache the connection reads "off" and every counter stays zero.
    Health health { m_fetching.load(), m_waiting.load(), m_shared != nullptr, "off", 0, 0, 0, 0, 0 };
    if (m_shared) {
        const auto& counters = m_shared->counters();
        health.connection = m_shared->connectionState();
        health.found = counters.found;
        health.missing = counters.missing;
        health.refused = counters.refused;
        health.unreachable = counters.unreachable;
        health.stored = counters.stored;
    }
    return health;
}

IndexSource::Read* IndexSource::find(std::uint64_t id)
{
    const auto found = m_reads.find(id);
    return found == m_reads.end() ? nullptr : found->second.get();
}

// With the default settings this gives 600 s for an available index and 60 s for one that could
// not be read.
std::chrono::milliseconds IndexSource::sharedFor(bool available) const
{
    return available ? m_settings.freshFor : m_settings.failureFreshFor;
}

void IndexSource::begin(std::unique_ptr<Read> read)
{
    if (m_stopping) {
        read->done(RepositoryIndex {}, std::nullopt);
        return;
    }
    const std::uint64_t id = read->id = m_nextRead++;
    // However long another instance's claim is renewed, no longer than a read may take and its claim
    // outlast it.
    read->waitUntil = std::chrono::steady_clock::now() + m_settings.fetch.repositoryBudget + kClaimLasts;
    // When the cache is unreachable now, the name stays empty, so this read neither claims nor
    // stores.
    const bool shared = m_shared && m_shared->reachable();
    if (shared)
        read->name = SharedIndexCache::nameFor(read->url, read->release);
    m_reads.emplace(id, std::move(read));
    if (shared)
        look(id);
    else
        fetch(id);
}

// A Missing or Refused answer after this read has taken the claim means it must read the
// repository itself. Before that, the same answer sends it to claim the repository.
void IndexSource::look(std::uint64_t id)
{
    Read* read = find(id);
    m_shared->find(read->name, m_settings.limits.maxPackages, read->allowance, [this, id](SharedIndexCache::Lookup lookup) {
        Read* read = find(id);
        if (!read)
            return;
        const bool claimed = !read->token.empty();
        switch (lookup.outcome) {
        case SharedIndexCache::Outcome::Found: {
            if (claimed)
                m_shared->endClaim(read->name, read->token);
            // The time the other instance stored is capped by this instance's own time: a stored
            // 900 s becomes 600 s, and no stored time means 600 s.
            const auto freshFor = std::min(lookup.freshFor.value_or(sharedFor(lookup.index.available)), sharedFor(lookup.index.available));
            return finish(id, std::move(lookup.index), freshFor);
        }
        case SharedIndexCache::Outcome::Missing:
        case SharedIndexCache::Outcome::Refused:
            return claimed ? fetch(id) : claimOrWait(id);
        case SharedIndexCache::Outcome::Unreachable:
            return fetch(id);
        }
    });
}

void IndexSource::claimOrWait(std::uint64_t id)
{
    Read* read = find(id);
    // The process prefix plus the read id makes the token unique to this read in the whole
    // cluster.
    const std::string token = m_claimPrefix + std::to_string(id);
    m_shared->claim(read->name, token, kClaimLasts, [this, id, token](SharedIndexCache::Claim claim) {
        Read* read = find(id);
        if (!read)
            return;
        switch (claim) {
        case SharedIndexCache::Claim::Taken:
            // Another instance may have shared the index and ended its claim between the look
            // that missed and this claim: look once more before reading.
            read->token = token;
            return look(id);
        case SharedIndexCache::Claim::Held:
            // Each look that misses leads back to claimOrWait, so a claim that lapses can be taken
            // on a later round.
            return wait(id);
        case SharedIndexCache::Claim::Unreachable:
            return fetch(id);
        }
    });
}

void IndexSource::wait(std::uint64_t id)
{
    Read* read = find(id);
    const auto now = std::chrono::steady_clock::now();
    if (now >= read->waitUntil) {
        // The instance that claimed it has taken longer than any read may: read it here.
        return fetch(id);
    }
    if (!read->waiting) {
        read->waiting = true;
        ++m_waiting;
    }
    if (!read->timer)
        read->timer = std::make_unique<LoopTimer>(m_loop, [this, id] { look(id); });
    // The next look is at now plus lookEvery, but never after waitUntil, so the last look falls
    // exactly at the limit.
    read->timer->arm(std::min(now + m_settings.lookEvery, read->waitUntil));
}

void IndexSource::fetch(std::uint64_t id)
{
    Read* read = find(id);
    // The read leaves the waiting count here; finish and stop only undo what is still marked.
    if (read->waiting) {
        read->waiting = false;
        --m_waiting;
    }
    read->timer.reset();
    // The claim lasts 3 s and is renewed every 1 s, so it stays 2 s ahead while this instance
    // reads. A claim left by an instance that died lapses within 3 s.
    if (!read->token.empty()) {
        read->timer = std::make_unique<LoopTimer>(m_loop, [this, id] {
            Read* read = find(id);
            m_shared->extendClaim(read->name, read->token, kClaimLasts);
            read->timer->arm(std::chrono::steady_clock::now() + kClaimRenewedEvery);
        });
        read->timer->arm(std::chrono::steady_clock::now() + kClaimRenewedEvery);
    }
    read->reading = std::make_unique<RepositoryReading>(read->url, read->release, m_settings.limits, read->allowance);
    read->deadline = std::chrono::steady_clock::now() + m_settings.fetch.repositoryBudget;
    ++m_fetching;
    step(id);
}

void IndexSource::step(std::uint64_t id)
{
    Read* read = find(id);
    // Each file's data goes to take(); a false return tells the fetcher to stop that file. The end
    // callback reports the outcome and asks for the next file.
    if (const auto file = read->reading->next()) {
        m_fetcher->fetch(
            file->url, file->maxBytes, read->deadline,
            [this, id](std::string_view bytes) {
                Read* read = find(id);
                return read && read->reading->take(bytes);
            },
            [this, id](bool fetched) {
                Read* read = find(id);
                // After a stop, stop() has already answered this read.
                if (!read || m_stopping)
                    return; // a stop answers it
                read->reading->ended(fetched);
                step(id);
            });
        return;
    }
    RepositoryIndex index = read->reading->result();
    --m_fetching;
    read->reading.reset();
    read->timer.reset();
    // Stored under this read's claim token, and only when the cache was reachable at begin.
    if (m_shared && !read->name.empty())
        m_shared->store(read->name, read->token, index, sharedFor(index.available));
    // No freshness is passed for an index read here.
    finish(id, std::move(index), std::nullopt);
}

void IndexSource::finish(std::uint64_t id, RepositoryIndex index, std::optional<std::chrono::milliseconds> freshFor)
{
    // A read that stop removed is not answered twice.
    auto found = m_reads.find(id);
    if (found == m_reads.end())
        return;
    auto read = std::move(found->second);
    m_reads.erase(found);
    if (read->waiting)
        --m_waiting;
    read->done(std::move(index), freshFor);
}

} // namespace tw::service
