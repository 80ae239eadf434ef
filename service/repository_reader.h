// Reading what a repository offers: its Packages indexes, found the way APT lays repositories out.
#pragma once

#include "service/fetcher.h"
#include "service/packages_index.h"

#include <cstddef>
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
RepositoryIndex readRepository(const std::string& repositoryURL, const std::string& releaseAddress, Fetcher& fetcher,
    const ReadLimits& limits = {}, MemoryAllowance* allowance = nullptr);

} // namespace tw::service
