/*
 * Keeps repository indexes and reading claims in Redis, under keys made of a prefix and a digest
 * name. find sends three commands, for the length, the time left and the first 64 KiB, and the
 * last one's callback decides the outcome, reads the rest of a longer value and decodes it; each
 * outcome goes through Finding::finish, which counts it and calls done. Claims are keys set only
 * when absent, holding a token, extended or deleted by scripts that compare the token first. store
 * writes the encoded index with an expiry, then ends the claim.
 */
#include "service/shared_index_cache.h"

#include "service/index_codec.h"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>

#include <array>

namespace tw::service {

namespace {

// Distinct prefixes keep index keys and claim keys apart for the same name.
constexpr std::string_view kIndexPrefix = "tidewatch:index:";
constexpr std::string_view kClaimPrefix = "tidewatch:claim:";
// Read with the first look: most indexes are smaller, so one round trip finds them.
constexpr std::size_t kFirstBytes = 64 * 1024;
// A claim is extended or ended only while it is still this instance's (it may have run out and been
// taken since).
constexpr std::string_view kExtendClaim
    = "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('pexpire', KEYS[1], ARGV[2]) end return 0";
constexpr std::string_view kEndClaim = "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('del', KEYS[1]) end return 0";

std::string indexKey(const std::string& name)
{
    return std::string(kIndexPrefix) + name;
}

std::string claimKey(const std::string& name)
{
    return std::string(kClaimPrefix) + name;
}

// A view over the reply's bytes, used only inside the callback that received it, where it is
// copied or appended at once.
std::string_view text(const redisReply& reply)
{
    return std::string_view(reply.str, reply.len);
}

} // namespace

// State of one lookup, shared by the command callbacks through a shared_ptr so it lives until the
// last of them runs. millisecondsLeft starts at -2, PTTL's answer for a missing key, so a PTTL
// reply that is not an integer reads as missing.
struct SharedIndexCache::Finding {
    std::string key;
    std::size_t maxPackages;
    MemoryAllowance* allowance;
    std::function<void(Lookup)> done;
    bool unreachable { false };
    bool wrongType { false };
    long long length { 0 };
    long long millisecondsLeft { -2 };
    std::string value;

    void finish(SharedIndexCache& cache, Lookup lookup)
    {
        // Each outcome has its own counter; any outcome not listed counts as unreachable.
        auto& counter = lookup.outcome == Outcome::Found ? cache.m_counters.found
            : lookup.outcome == Outcome::Missing         ? cache.m_counters.missing
            : lookup.outcome == Outcome::Refused         ? cache.m_counters.refused
                                                         : cache.m_counters.unreachable;
        ++counter;
        done(std::move(lookup));
    }
};

std::string SharedIndexCache::nameFor(const std::string& repositoryURL, const std::string& releaseAddress)
{
    // The two texts cannot hold a line break that means anything in an address; it keeps them apart.
    const std::string both = repositoryURL + '\n' + releaseAddress;
    // Each digest byte is written as two lowercase hex digits, high half first, so a byte 0xa7
    // gives "a7" and a SHA-256 name is 64 characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(both.data(), both.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned int i = 0; i < length; ++i) {
        name.push_back(kHex[digest[i] >> 4]);
        name.push_back(kHex[digest[i] & 15]);
    }
    return name;
}

void SharedIndexCache::find(const std::string& name, std::size_t maxPackages, MemoryAllowance* allowance, std::function<void(Lookup)> done)
{
    auto finding = std::make_shared<Finding>(Finding { indexKey(name), maxPackages, allowance, std::move(done) });
    // The length first, so that a value too large is never read; then what time is left; then the
    // first part of the value. One round trip for the three.
    m_redis.command({ "STRLEN", finding->key }, [finding](const redisReply* reply) {
        // These callbacks only set flags; the GETRANGE callback reads them and decides.
        if (!reply)
            finding->unreachable = true;
        else if (reply->type == REDIS_REPLY_INTEGER)
            finding->length = reply->integer;
        else
            finding->wrongType = true;
    });
    m_redis.command({ "PTTL", finding->key }, [finding](const redisReply* reply) {
        if (!reply)
            finding->unreachable = true;
        else if (reply->type == REDIS_REPLY_INTEGER)
            finding->millisecondsLeft = reply->integer;
    });
    // GETRANGE's end is inclusive, so 0 to 65535 asks for exactly kFirstBytes bytes.
    const std::string last = std::to_string(kFirstBytes - 1);
    m_redis.command({ "GETRANGE", finding->key, "0", last }, [this, finding](const redisReply* reply) {
        if (!reply || finding->unreachable)
            return finding->finish(*this, { Outcome::Unreachable });
        // Refused on a wrong type, a non-string reply, a negative length or a length over
        // kMaxValueBytes, so a value too large is never fetched past the first range.
        if (finding->wrongType || reply->type != REDIS_REPLY_STRING || finding->length < 0
            || static_cast<unsigned long long>(finding->length) > kMaxValueBytes)
            return finding->finish(*this, { Outcome::Refused });
        // STRLEN gives 0 and PTTL -2 for a key that does not exist, and either one makes it
        // missing.
        if (finding->length == 0 || finding->millisecondsLeft == -2)
            return finding->finish(*this, { Outcome::Missing });
        finding->value.assign(text(*reply));
        // Reads on only when the value is longer than what came and what came filled the whole
        // first range; a length of 100000 gives 65536 bytes now and the rest from readRest.
        if (static_cast<std::size_t>(finding->length) > finding->value.size() && finding->value.size() == kFirstBytes)
            return readRest(finding);
        decode(finding);
    });
}

void SharedIndexCache::readRest(const std::shared_ptr<Finding>& finding)
{
    const auto length = static_cast<std::size_t>(finding->length);
    // The whole length is charged to allowance before the second read; a value that does not fit
    // is refused.
    if (finding->allowance && !finding->allowance->take(length))
        return finding->finish(*this, { Outcome::Refused });
    const std::string first = std::to_string(kFirstBytes);
    // For a length of 100000 this asks for 65536 to 99999, the remaining 34464 bytes.
    const std::string last = std::to_string(length - 1);
    m_redis.command({ "GETRANGE", finding->key, first, last }, [this, finding](const redisReply* reply) {
        if (!reply)
            return finding->finish(*this, { Outcome::Unreachable });
        if (reply->type != REDIS_REPLY_STRING)
            return finding->finish(*this, { Outcome::Refused });
        finding->value.append(text(*reply));
        decode(finding);
    });
}

void SharedIndexCache::decode(const std::shared_ptr<Finding>& finding)
{
    // The raw value is emptied right after decoding, so its bytes are not kept beside the decoded
    // index.
    auto index = decodeIndex(finding->value, finding->maxPackages, finding->allowance);
    finding->value = {};
    if (!index)
        return finding->finish(*this, { Outcome::Refused });
    std::optional<std::chrono::milliseconds> freshFor;
    // A PTTL of -1 (no expiry) or 0 leaves freshFor empty.
    if (finding->millisecondsLeft > 0)
        freshFor = std::chrono::milliseconds(finding->millisecondsLeft);
    finding->finish(*this, { Outcome::Found, std::move(*index), freshFor });
}

void SharedIndexCache::claim(const std::string& name, const std::string& token, std::chrono::milliseconds lasting, std::function<void(Claim)> done)
{
    const std::string milliseconds = std::to_string(lasting.count());
    // SET with NX answers a status when it set the key, Taken, and nil when the key already
    // exists, Held.
    m_redis.command({ "SET", claimKey(name), token, "NX", "PX", milliseconds }, [done = std::move(done)](const redisReply* reply) {
        if (reply && reply->type == REDIS_REPLY_STATUS)
            done(Claim::Taken);
        else if (reply && reply->type == REDIS_REPLY_NIL)
            done(Claim::Held);
        else
            done(Claim::Unreachable); // no answer, or an error such as a full Redis refusing writes
    });
}

void SharedIndexCache::store(const std::string& name, const std::string& token, const RepositoryIndex& index, std::chrono::milliseconds freshFor)
{
    const std::string value = encodeIndex(index);
    // The write is skipped for a value too large or a time that is not positive, since PX needs a
    // positive time; the claim is still ended.
    if (value.size() <= kMaxValueBytes && freshFor.count() > 0) {
        const std::string milliseconds = std::to_string(freshFor.count());
        m_redis.command({ "SET", indexKey(name), value, "PX", milliseconds }, [this](const redisReply* reply) {
            if (reply && reply->type == REDIS_REPLY_STATUS)
                ++m_counters.stored;
        });
    }
    // An empty token means there is no claim of this instance to end.
    if (!token.empty())
        endClaim(name, token);
}

void SharedIndexCache::extendClaim(const std::string& name, const std::string& token, std::chrono::milliseconds lasting)
{
    const std::string milliseconds = std::to_string(lasting.count());
    // The script gets the claim key as KEYS[1] and the token and milliseconds as ARGV; its reply
    // is not used.
    m_redis.command({ "EVAL", kExtendClaim, "1", claimKey(name), token, milliseconds }, [](const redisReply*) {});
}

void SharedIndexCache::endClaim(const std::string& name, const std::string& token)
{
    m_redis.command({ "EVAL", kEndClaim, "1", claimKey(name), token }, [](const redisReply*) {});
}

} // namespace tw::service
