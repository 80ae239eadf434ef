// Where a repository's indexes lie, from the repository address and Release address a device sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::service {

struct RepositoryLayout {
    // Flat repository ("URL ./"): Packages lies in directory. Otherwise a "dists" repository whose
    // Release may lie at any of releaseCandidates, tried in order.
    bool flat { false };
    std::string directory; // ends with "/"
    std::vector<std::string> releaseCandidates;
};

// Devices append the components after "main" to the suite with no separator ("dists/stablecontrib/"),
// so besides the address sent, the suite with well-known component names cut off its end is tried.
// nullopt when the Release address does not end in "/Release".
std::optional<RepositoryLayout> repositoryLayout(std::string_view repositoryURL, std::string_view releaseAddress);

} // namespace tw::service
