// Reading an APT Packages index: the highest version each package is offered in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw::service {

// Package name to the highest version seen, by Debian's ordering.
using PackageVersions = std::unordered_map<std::string, std::string>;

// Keeps version for name when it is newer than what versions already holds.
void offerVersion(PackageVersions& versions, std::string_view name, std::string_view version);

// Rough memory a set of versions takes, for the cache's size bound.
std::size_t footprint(const PackageVersions& versions);

// Parses Packages stanzas from text fed in pieces of any size. Only "Package" and "Version" count
// (field names in any case); continuation lines, comments and other fields are skipped; a stanza
// without both fields offers nothing.
class PackagesParser {
public:
    explicit PackagesParser(PackageVersions& into)
        : m_into(into)
    {
    }

    void feed(std::string_view text);
    // The text ended: a last stanza without a blank line after it still counts.
    void finish();

private:
    void line(std::string_view text);
    void endStanza();

    PackageVersions& m_into;
    std::string m_partialLine;
    bool m_skippingLongLine { false };
    std::string m_package;
    std::string m_version;
};

} // namespace tw::service
