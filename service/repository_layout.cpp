/*
 * Splits a Release address into the repository's directory and the path that follows, and decides
 * from that path whether the repository is flat or "dists". For a dists repository it lists up to
 * three Release addresses: the one sent, then ones with a known component name cut off the suite's
 * end, repeating while a name matches.
 */
#include "service/repository_layout.h"

#include <array>

namespace tw::service {

namespace {

constexpr std::string_view kRelease = "Release";
constexpr std::string_view kDists = "dists/";
constexpr std::string_view kSlashRelease = "/Release";
constexpr std::string_view kSlashDists = "/dists/";
constexpr std::size_t kMaxReleaseCandidates = 3;
constexpr std::array<std::string_view, 6> kComponentNames { "non-free-firmware", "non-free", "contrib", "universe", "multiverse", "restricted" };

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string_view> strippedComponent(std::string_view suite)
{
    // The first matching name in array order wins; requiring the suite to be longer than the name
    // keeps it from being cut to nothing. "stablecontrib" gives "stable".
    for (auto name : kComponentNames) {
        if (suite.size() > name.size() && endsWith(suite, name))
            return suite.substr(0, suite.size() - name.size());
    }
    return std::nullopt;
}

std::string releaseAddressOf(const std::string& directory, std::string_view suite)
{
    std::string address = directory;
    address.append(kDists).append(suite).append(kSlashRelease);
    return address;
}

} // namespace

std::optional<RepositoryLayout> repositoryLayout(std::string_view repositoryURL, std::string_view releaseAddress)
{
    // A bare "Release" leaves no directory and is refused.
    if (!endsWith(releaseAddress, kRelease) || releaseAddress.size() == kRelease.size())
        return std::nullopt;

    // The part of the Release address after the repository address says which layout it is: "Release"
    // for a flat repository, "dists/SUITE/Release" otherwise. The address may lack the "/" between them.
    std::string directory;
    std::string_view rest;
    // With repository address R and Release address R + "/dists/stable/Release", directory is R +
    // "/" and rest is "dists/stable/Release".
    if (!repositoryURL.empty() && startsWith(releaseAddress, repositoryURL)) {
        directory.assign(repositoryURL);
        rest = releaseAddress.substr(repositoryURL.size());
        if (startsWith(rest, "/"))
            rest.remove_prefix(1);
        if (!endsWith(directory, "/"))
            directory += '/';
    } else {
        // A Release address of another origin: read it on its own.
        if (!endsWith(releaseAddress, kSlashRelease))
            return std::nullopt;
        const std::size_t dists = releaseAddress.rfind(kSlashDists);
        // "A/dists/x/Release" cuts after the slash of "/dists/", giving directory "A/" and rest
        // "dists/x/Release"; with no "/dists/", "A/Release" gives "A/" and "Release", which reads
        // as flat.
        const std::size_t cut = dists == std::string_view::npos ? releaseAddress.size() - kRelease.size() : dists + 1;
        directory.assign(releaseAddress.substr(0, cut));
        rest = releaseAddress.substr(cut);
    }

    RepositoryLayout layout;
    layout.directory = directory;
    if (rest == kRelease) {
        layout.flat = true;
        return layout;
    }
    // "dists/" SUITE "/Release", with a suite of one character at least.
    if (!startsWith(rest, kDists) || !endsWith(rest, kSlashRelease) || rest.size() <= kDists.size() + kSlashRelease.size())
        return std::nullopt;
    std::string_view suite = rest.substr(kDists.size(), rest.size() - kDists.size() - kSlashRelease.size());
    layout.releaseCandidates.push_back(releaseAddressOf(directory, suite));
    // "dists/stablecontribnon-free/Release" gives the suites "stablecontribnon-free",
    // "stablecontrib" and "stable", three in all.
    while (layout.releaseCandidates.size() < kMaxReleaseCandidates) {
        const auto shorter = strippedComponent(suite);
        if (!shorter)
            break;
        suite = *shorter;
        layout.releaseCandidates.push_back(releaseAddressOf(directory, suite));
    }
    return layout;
}

} // namespace tw::service
