// Reading what a repository offers: its Packages indexes, found the way APT lays repositories out.
#pragma once

#include "service/fetcher.h"
#include "service/packages_index.h"
#include "service/release_file.h"
#include "service/repository_layout.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tw::service {

struct RepositoryIndex {
    bool available { false }; // some index of the repository was read
    PackageVersions versions;
};

struct ReadLimits {
    std::size_t maxReleaseBytes { 1024 * 1024 };
    std::size_t maxIndexBytes { 64 * 1024 * 1024 };      // one Packages file as fetched
    std::size_t maxIndexTextBytes { 256 * 1024 * 1024 }; // one Packages file decompressed
    std::size_t maxIndexes { 16 };                       // Packages files of one repository
    // Names one repository may offer: the largest repositories hold some tens of thousands.
    std::size_t maxPackages { 200000 };
};

// Flat repositories: directory/Packages.gz, else directory/Packages. "dists" repositories: the Release
// file, then the Packages indexes it lists. Plain and gzip indexes alike, told apart by their bytes.
// An index that fails is left out; a repository of which no index could be read is not available.
// What is kept is charged to allowance (when given); a repository beyond maxPackages or its allowance
// is not available either, and what was read of it is let go at once.
//
// The reading goes one file at a time, so that whoever fetches (a blocking fetcher, an event loop)
// drives it: next() names the file to fetch, its body goes to take(), its end to ended().
class RepositoryReading {
public:
    RepositoryReading(const std::string& repositoryURL, const std::string& releaseAddress, const ReadLimits& limits = {},
        MemoryAllowance* allowance = nullptr);
    ~RepositoryReading();
    RepositoryReading(const RepositoryReading&) = delete;
    RepositoryReading& operator=(const RepositoryReading&) = delete;

    struct File {
        std::string url;
        std::size_t maxBytes;
    };
    // The file to fetch now; nullopt once the reading is over and result() holds what was read.
    std::optional<File> next();
    // Body bytes of the file being fetched; false when they cannot be taken (the fetch should stop).
    bool take(std::string_view bytes);
    // The fetch of the file named by next() ended; fetched: its whole body came with a success status.
    void ended(bool fetched);
    RepositoryIndex result();

private:
    class IndexText;
    enum class Stage { Release, Indexes, Done };

    void startIndexes();
    void finishIndex(bool read);

    ReadLimits m_limits;
    MemoryAllowance* m_allowance;
    Stage m_stage { Stage::Done };
    std::optional<RepositoryLayout> m_layout;
    std::size_t m_candidate { 0 }; // Release candidate being fetched
    std::string m_releaseText;
    std::string m_directory; // the Release file's, where the indexes it lists lie
    std::vector<IndexAlternatives> m_indexes;
    std::size_t m_index { 0 };       // index being read
    std::size_t m_alternative { 0 }; // its address being fetched
    PackageVersions m_found;         // the index being read
    std::unique_ptr<IndexText> m_text;
    RepositoryIndex m_result;
};

// The whole reading with a blocking fetcher.
RepositoryIndex readRepository(const std::string& repositoryURL, const std::string& releaseAddress, Fetcher& fetcher,
    const ReadLimits& limits = {}, MemoryAllowance* allowance = nullptr);

} // namespace tw::service
