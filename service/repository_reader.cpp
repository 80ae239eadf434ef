#include "service/repository_reader.h"

#include "service/gzip_stream.h"
#include "service/release_file.h"
#include "service/repository_layout.h"

#include <algorithm>
#include <memory>

namespace tw::service {

namespace {

// Feeds a Packages file to the parser, inflating it first when it starts with the gzip magic bytes
// (servers name plain files ".gz" and the other way round often enough).
class IndexText {
public:
    IndexText(PackageVersions& into, std::size_t maxTextBytes, PackagesBound bound)
        : m_parser(into, bound)
        , m_maxTextBytes(maxTextBytes)
    {
    }

    bool feed(std::string_view bytes)
    {
        if (m_decided)
            return take(bytes);
        m_head.append(bytes);
        if (m_head.size() < 2)
            return true;
        m_decided = true;
        if (m_head[0] == '\x1f' && m_head[1] == '\x8b')
            m_inflater = std::make_unique<GzipInflater>(m_maxTextBytes);
        const std::string head = std::move(m_head);
        m_head.clear();
        return take(head);
    }

    bool finish()
    {
        if (!m_decided && !take(m_head))
            return false;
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

enum class IndexReading { Read, Failed, OverBound };

// Reads the first of the alternatives that can be read whole into versions.
IndexReading readIndex(const IndexAlternatives& alternatives, Fetcher& fetcher, const ReadLimits& limits, MemoryAllowance* allowance,
    PackageVersions& versions)
{
    for (const auto& url : alternatives) {
        PackageVersions found;
        const PackagesBound bound { limits.maxPackages, allowance, &versions };
        IndexText text(found, limits.maxIndexTextBytes, bound);
        const bool read = fetcher.fetch(url, limits.maxIndexBytes, [&](std::string_view bytes) { return text.feed(bytes); }) && text.finish();
        if (text.overBound())
            return IndexReading::OverBound;
        if (!read)
            continue;
        if (versions.empty())
            versions.swap(found);
        for (auto& [name, version] : found)
            offerVersion(versions, name, version);
        if (versions.size() > limits.maxPackages)
            return IndexReading::OverBound;
        return IndexReading::Read;
    }
    return IndexReading::Failed;
}

std::string directoryOf(const std::string& url)
{
    return url.substr(0, url.rfind('/') + 1);
}

std::optional<std::string> fetchText(const std::string& url, std::size_t maxBytes, Fetcher& fetcher)
{
    std::string text;
    const bool fetched = fetcher.fetch(url, maxBytes, [&](std::string_view bytes) {
        text.append(bytes);
        return true;
    });
    if (!fetched)
        return std::nullopt;
    return text;
}

} // namespace

RepositoryIndex readRepository(const std::string& repositoryURL, const std::string& releaseAddress, Fetcher& fetcher, const ReadLimits& limits,
    MemoryAllowance* allowance)
{
    RepositoryIndex index;
    const auto layout = repositoryLayout(repositoryURL, releaseAddress);
    if (!layout)
        return index;

    if (layout->flat) {
        const auto reading = readIndex({ layout->directory + "Packages.gz", layout->directory + "Packages" }, fetcher, limits, allowance, index.versions);
        if (reading != IndexReading::Read)
            return {};
        index.available = true;
        return index;
    }

    // The first Release that can be fetched names the indexes; without any, the usual paths are tried
    // beside the Release address as sent.
    ReleaseFile release;
    std::string directory = directoryOf(layout->releaseCandidates.front());
    for (const auto& candidate : layout->releaseCandidates) {
        if (auto text = fetchText(candidate, limits.maxReleaseBytes, fetcher)) {
            release = parseRelease(*text);
            directory = directoryOf(candidate);
            break;
        }
    }
    for (auto alternatives : packagesIndexes(release, limits.maxIndexes)) {
        for (auto& path : alternatives)
            path.insert(0, directory);
        const auto reading = readIndex(alternatives, fetcher, limits, allowance, index.versions);
        if (reading == IndexReading::OverBound)
            return {};
        index.available = reading == IndexReading::Read || index.available;
    }
    index.versions.rehash(0); // the buckets the names need, no more
    return index;
}

} // namespace tw::service
