/*
 * Drives the fetches of one repository read as a state machine: next() names the file to fetch,
 * take() receives its bytes, and ended() reports whether the fetch succeeded and moves on. In the
 * Release stage each candidate is tried until one is fetched, then packagesIndexes picks the
 * indexes and startIndexes prefixes them with that Release's directory. In the Indexes stage each
 * index is tried from its alternatives in turn and parsed through IndexText into m_found, and
 * finishIndex merges each index that is read into the result. readRepository runs this loop with a
 * Fetcher.
 */
#include "service/repository_reader.h"

#include "service/gzip_stream.h"

#include <algorithm>

namespace tw::service {

// Feeds a Packages file to the parser, inflating it first when it starts with the gzip magic bytes
// (servers name plain files ".gz" and the other way round often enough).
class RepositoryReading::IndexText {
public:
    IndexText(PackageVersions& into, std::size_t maxTextBytes, PackagesBound bound)
        : m_parser(into, bound)
        , m_maxTextBytes(maxTextBytes)
    {
    }

    bool feed(std::string_view bytes)
    {
        // Until two bytes have arrived the form is unknown, so a first chunk of one byte is only
        // kept.
        if (m_decided)
            return take(bytes);
        m_head.append(bytes);
        if (m_head.size() < 2)
            return true;
        m_decided = true;
        if (m_head[0] == '\x1f' && m_head[1] == '\x8b')
            m_inflater = std::make_unique<GzipInflater>(m_maxTextBytes);
        // Moving the buffered head into a local leaves m_head empty before it is fed on.
        const std::string head = std::move(m_head);
        m_head.clear();
        return take(head);
    }

    bool finish()
    {
        // A body shorter than two bytes is fed as plain text.
        if (!m_decided && !take(m_head))
            return false;
        // A gzip stream must end complete for the index to count as read.
        if (m_inflater && !m_inflater->finish())
            return false;
        m_parser.finish();
        return !m_parser.overBound();
    }

    bool overBound() const { return m_parser.overBound(); }

private:
    bool take(std::string_view bytes)
    {
        if (m_inflater) {
            return m_inflater->feed(bytes, [this](std::string_view text) { return plain(text); });
        }
        return plain(bytes);
    }

    bool plain(std::string_view text)
    {
        // Counts the text after inflation. The subtraction cannot underflow, since m_textBytes
        // never exceeds the maximum, and it avoids an overflowing sum.
        if (text.size() > m_maxTextBytes - m_textBytes)
            return false;
        m_textBytes += text.size();
        m_parser.feed(text);
        return !m_parser.overBound();
    }

    PackagesParser m_parser;
    std::size_t m_maxTextBytes;
    std::size_t m_textBytes { 0 };
    std::string m_head;
    bool m_decided { false };
    std::unique_ptr<GzipInflater> m_inflater;
};

namespace {

std::string directoryOf(const std::string& url)
{
    // Keeps everything up to and including the last '/'; with no '/', npos + 1 wraps to 0 and the
    // result is empty.
    return url.substr(0, url.rfind('/') + 1);
}

} // namespace

RepositoryReading::RepositoryReading(const std::string& repositoryURL, const std::string& releaseAddress, const ReadLimits& limits,
    MemoryAllowance* allowance)
    : m_limits(limits)
    , m_allowance(allowance)
    , m_layout(repositoryLayout(repositoryURL, releaseAddress))
{
    if (!m_layout)
        return;
    if (m_layout->flat) {
        // A flat repository has one index, tried as gzip then plain.
        m_indexes = { { m_layout->directory + "Packages.gz", m_layout->directory + "Packages" } };
        m_stage = Stage::Indexes;
        return;
    }
    // The first Release that can be fetched names the indexes; without any, the usual paths are tried
    // beside the Release address as sent.
    m_stage = Stage::Release;
    // Set here so that the fallback paths, used when no candidate can be fetched, lie beside the
    // address as sent.
    m_directory = directoryOf(m_layout->releaseCandidates.front());
}

RepositoryReading::~RepositoryReading() = default;

std::optional<RepositoryReading::File> RepositoryReading::next()
{
    switch (m_stage) {
    case Stage::Release:
        // The same candidate is named again until ended() moves past it.
        return File { m_layout->releaseCandidates[m_candidate], m_limits.maxReleaseBytes };
    case Stage::Indexes:
        if (!m_text) {
            // The index is read afresh from each of its addresses; what it may keep counts the
            // names read from the other indexes already.
            m_found.clear();
            // Created once per address; ended() resets it, so the next alternative starts over
            // with an empty m_found.
            m_text = std::make_unique<IndexText>(m_found, m_limits.maxIndexTextBytes,
                PackagesBound { m_limits.maxPackages, m_allowance, &m_result.versions });
        }
        return File { m_indexes[m_index][m_alternative], m_limits.maxIndexBytes };
    case Stage::Done:
        break;
    }
    return std::nullopt;
}

bool RepositoryReading::take(std::string_view bytes)
{
    if (m_stage == Stage::Release) {
        // m_releaseText never exceeds the maximum, so the subtraction cannot underflow.
        if (bytes.size() > m_limits.maxReleaseBytes - m_releaseText.size())
            return false;
        m_releaseText.append(bytes);
        return true;
    }
    // Bytes arriving in any other stage are refused.
    return m_stage == Stage::Indexes && m_text && m_text->feed(bytes);
}

void RepositoryReading::ended(bool fetched)
{
    if (m_stage == Stage::Release) {
        if (fetched) {
            const ReleaseFile release = parseRelease(m_releaseText);
            m_directory = directoryOf(m_layout->releaseCandidates[m_candidate]);
            m_releaseText.clear();
            m_releaseText.shrink_to_fit();
            m_indexes = packagesIndexes(release, m_limits.maxIndexes);
            startIndexes();
            return;
        }
        m_releaseText.clear();
        if (++m_candidate == m_layout->releaseCandidates.size()) {
            // An empty ReleaseFile makes packagesIndexes fall back to "main" and the device
            // architectures.
            m_indexes = packagesIndexes(ReleaseFile {}, m_limits.maxIndexes);
            startIndexes();
        }
        return;
    }
    if (m_stage != Stage::Indexes || !m_text)
        return;
    // A failed fetch skips finish(), so its partial text counts as not read.
    const bool read = fetched && m_text->finish();
    if (m_text->overBound()) {
        m_text.reset();
        m_found.clear();
        m_result = {}; // beyond the bound: nothing of it is kept
        m_stage = Stage::Done;
        return;
    }
    m_text.reset();
    // For {"x/Packages.gz", "x/Packages"}: when the gzip form fails, the plain one is tried; when
    // that fails too, finishIndex(false) moves on without keeping anything.
    if (!read && ++m_alternative < m_indexes[m_index].size())
        return; // the next address of the same index
    finishIndex(read);
}

void RepositoryReading::startIndexes()
{
    for (auto& alternatives : m_indexes) {
        for (auto& path : alternatives)
            path.insert(0, m_directory);
    }
    m_stage = m_indexes.empty() ? Stage::Done : Stage::Indexes;
}

void RepositoryReading::finishIndex(bool read)
{
    if (read) {
        auto& versions = m_result.versions;
        // The first index read is swapped in whole, which leaves m_found empty so the loop below
        // does nothing; later indexes are merged through offerVersion.
        if (versions.empty())
            versions.swap(m_found);
        for (auto& [name, version] : m_found)
            offerVersion(versions, name, version);
        m_found.clear();
        // Merged indexes over maxPackages discard the whole result.
        if (versions.size() > m_limits.maxPackages) {
            m_result = {};
            m_stage = Stage::Done;
            return;
        }
        m_result.available = true;
    }
    m_alternative = 0;
    if (++m_index == m_indexes.size())
        m_stage = Stage::Done;
}

RepositoryIndex RepositoryReading::result()
{
    // rehash(0) shrinks the bucket count to what the names need.
    m_result.versions.rehash(0); // the buckets the names need, no more
    return std::move(m_result);
}

RepositoryIndex readRepository(const std::string& repositoryURL, const std::string& releaseAddress, Fetcher& fetcher, const ReadLimits& limits,
    MemoryAllowance* allowance)
{
    RepositoryReading reading(repositoryURL, releaseAddress, limits, allowance);
    // Runs until next() returns nullopt, which happens once the stage is Done; each chunk fetched
    // goes through take().
    while (const auto file = reading.next())
        reading.ended(fetcher.fetch(file->url, file->maxBytes, [&](std::string_view bytes) { return reading.take(bytes); }));
    return reading.result();
}

} // namespace tw::service
