// Reading a repository's Release file and choosing the Packages indexes to fetch beside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::service {

struct ReleaseFile {
    std::vector<std::string> components;    // "Components", in order
    std::vector<std::string> architectures; // "Architectures", in order
    std::vector<std::string> files;         // paths of the checksum lists (SHA256, SHA1, MD5Sum), once each
};

ReleaseFile parseRelease(std::string_view text);

// One Packages index: its addresses relative to the Release file's directory, the preferred first
// (the gzip form before the plain one).
using IndexAlternatives = std::vector<std::string>;

// The Packages indexes of the listed components and architectures ("all" included). Files the Release
// lists decide; a Release that lists none gets the usual paths of its components and architectures,
// and "main" and the device architectures where it names none. At most maxIndexes.
std::vector<IndexAlternatives> packagesIndexes(const ReleaseFile& release, std::size_t maxIndexes);

} // namespace tw::service
